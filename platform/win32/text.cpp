#include "platform/text.h"

#include <windows.h>

#include <climits>

namespace plat {

namespace {

// MultiByteToWideChar takes int lengths: longer texts go in pieces that end before a
// byte which cannot continue a sequence, so no piece splits one.
size_t PieceLength(const char* p, size_t n) {
  if (n <= size_t(INT_MAX)) return n;
  size_t end = size_t(INT_MAX);
  for (size_t back = 0; back <= 3; ++back)
    if ((static_cast<unsigned char>(p[end - back]) & 0xC0) != 0x80) return end - back;
  return end;  // four continuation bytes in a row: no sequence spans this point
}

}  // namespace

size_t DecodeUtf8ToUtf16(const char* p, size_t n, char16_t* out, size_t capacity) {
  size_t units = 0;
  while (n > 0) {
    const size_t piece = PieceLength(p, n);
    int got;
    if (out) {
      const size_t room = capacity - units;
      got = ::MultiByteToWideChar(CP_UTF8, 0, p, int(piece), reinterpret_cast<wchar_t*>(out + units),
                                  room > size_t(INT_MAX) ? INT_MAX : int(room));
    } else {
      got = ::MultiByteToWideChar(CP_UTF8, 0, p, int(piece), nullptr, 0);
    }
    if (got <= 0) return 0;
    units += size_t(got);
    p += piece;
    n -= piece;
  }
  return units;
}

}  // namespace plat
