#include "platform/text.h"

#include <cstdint>

namespace plat {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Decodes the sequence at p (left > 0 bytes). Returns the bytes it takes and sets cp;
// an ill-formed start yields its maximal subpart (at least one byte) and cp = U+FFFD.
size_t DecodeOne(const uint8_t* p, size_t left, uint32_t& cp) {
  const uint8_t lead = p[0];
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  size_t need;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    cp = kReplacement;  // a continuation byte, C0, C1 or F5-FF
    return 1;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (i >= left || p[i] < low || p[i] > high) {
      cp = kReplacement;
      return i;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return need + 1;
}

}  // namespace

size_t DecodeUtf8ToUtf16(const char* p, size_t n, char16_t* out, size_t capacity) {
  const auto* in = reinterpret_cast<const uint8_t*>(p);
  size_t units = 0;
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    i += DecodeOne(in + i, n - i, cp);
    const size_t width = cp > 0xFFFF ? 2 : 1;
    if (out) {
      if (capacity - units < width) return 0;
      if (width == 2) {
        out[units] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
        out[units + 1] = char16_t(0xDC00 + (cp & 0x3FF));
      } else {
        out[units] = char16_t(cp);
      }
    }
    units += width;
  }
  return units;
}

}  // namespace plat
