#include "base/encodings.h"

#include <cstring>
#include <utility>

#include "platform/cp1251.h"
#include "platform/text.h"

namespace adt {

namespace {

bool HasUtf8Marker(const String& text) noexcept {
  return text.Length() >= 2 && text.Text()[0] == Utf8Marker[0] && text.Text()[1] == Utf8Marker[1];
}

// Bytes of a code point up to 0xFFFF in UTF-8.
inline int Utf8Width(uint32_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

// Writes a code point up to 0xFFFF as 1-3 bytes (room checked by the caller).
inline char* PutUtf8(char* out, uint32_t unit) {
  if (unit < 0x80) {
    *out++ = char(unit);
  } else if (unit < 0x800) {
    *out++ = char(0xC0 | (unit >> 6));
    *out++ = char(0x80 | (unit & 0x3F));
  } else {
    *out++ = char(0xE0 | (unit >> 12));
    *out++ = char(0x80 | ((unit >> 6) & 0x3F));
    *out++ = char(0x80 | (unit & 0x3F));
  }
  return out;
}

// Decodes the sequence at p (left > 0 bytes): sets cp and returns its length, or 0 when
// the input ends inside it. Only the lead byte decides the length.
inline int DecodeLenient(const uint8_t* p, int64_t left, uint32_t& cp) {
  const uint8_t lead = p[0];
  int length;
  if ((lead & 0xC0) != 0xC0 || lead >= 0xF8) {
    cp = lead;  // ASCII, a stray continuation byte or F8-FF: stands for itself
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else {
    length = 4;
    cp = lead & 0x07;
  }
  if (left < length) return 0;
  for (int i = 1; i < length; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return length;
}

// Refuses a unit count that a text block cannot record.
inline void CheckUnits(size_t units) {
  CheckTextLength(units > size_t(kMaxTextLength) ? kMaxTextLength + 1 : int64_t(units));
}

// The system decoder's UTF-16 of n bytes, measured first; the empty text when it yields nothing.
void DecodeUtf8(const char* p, size_t n, WString& out) {
  const size_t units = n ? plat::DecodeUtf8ToUtf16(p, n, nullptr, 0) : 0;
  if (units == 0) {
    out = WString();
    return;
  }
  CheckUnits(units);
  WString result;
  if (plat::DecodeUtf8ToUtf16(p, n, result.Allocate(int64_t(units)), units) != units) {
    out = WString();
    return;
  }
  out = std::move(result);
}

}  // namespace

int64_t Utf16ToUtf8(const char16_t* in, int64_t count, char* out, int64_t capacity) {
  int64_t written = 0;
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t unit = in[i];
    const int width = Utf8Width(unit);
    if (capacity - written < width) break;
    PutUtf8(out + written, unit);
    written += width;
  }
  return written;
}

int64_t Cp1251ToUtf8(const char* in, int64_t length, char* out, int64_t capacity) {
  int64_t written = 0;
  for (int64_t i = 0; i < length; ++i) {
    const uint32_t unit = plat::Cp1251ToCodePoint(uint8_t(in[i]));
    const int width = Utf8Width(unit);
    if (capacity - written < width) break;
    PutUtf8(out + written, unit);
    written += width;
  }
  return written;
}

uint8_t UnicodeToCp1251(uint32_t codePoint) { return plat::CodePointToCp1251(codePoint); }

int64_t Utf8ToUtf16(const char* in, int64_t length, char16_t* out, int64_t capacity) {
  const auto* p = reinterpret_cast<const uint8_t*>(in);
  int64_t written = 0;
  for (int64_t i = 0; i < length;) {
    uint32_t cp;
    const int n = DecodeLenient(p + i, length - i, cp);
    if (n == 0) break;
    if (cp > 0xFFFF) {
      if (capacity - written < 2) break;
      const uint32_t v = cp - 0x10000;
      out[written++] = char16_t(0xD800 + (v >> 10));
      out[written++] = char16_t(0xDC00 + (v & 0x3FF));
    } else {
      if (capacity - written < 1) break;
      out[written++] = char16_t(cp);
    }
    i += n;
  }
  return written;
}

int64_t Utf8ToCp1251(const char* in, int64_t length, char* out, int64_t capacity) {
  const auto* p = reinterpret_cast<const uint8_t*>(in);
  int64_t written = 0;
  for (int64_t i = 0; i < length && written < capacity;) {
    uint32_t cp;
    const int n = DecodeLenient(p + i, length - i, cp);
    if (n == 0) break;
    out[written++] = char(UnicodeToCp1251(cp));
    i += n;
  }
  return written;
}

void TextToUtf8(const String& text, String& out) {
  const String source = text;  // holds the input should out be the same handle
  const char* p = source.Text();
  const int64_t length = source.Length();
  if (HasUtf8Marker(source)) {
    const char* body = p + 2;
    const void* zero = std::memchr(body, 0, size_t(length - 2));
    out.Assign(body, zero ? static_cast<const char*>(zero) - body : length - 2);
    return;
  }
  int64_t size = 0;
  for (int64_t i = 0; i < length; ++i) size += Utf8Width(plat::Cp1251ToCodePoint(uint8_t(p[i])));
  if (size == 0) {
    out = String();
    return;
  }
  CheckTextLength(size);
  Cp1251ToUtf8(p, length, out.Allocate(size), size);
}

void TextToWString(const String& text, WString& out) {
  const char* p = text.Text();
  const int64_t length = text.Length();
  if (HasUtf8Marker(text)) {
    const char* body = p + 2;
    const void* zero = std::memchr(body, 0, size_t(length - 2));
    DecodeUtf8(body, zero ? size_t(static_cast<const char*>(zero) - body) : size_t(length - 2), out);
    return;
  }
  if (length == 0) {
    out = WString();
    return;
  }
  WString result;
  char16_t* units = result.Allocate(length);
  for (int64_t i = 0; i < length; ++i) units[i] = char16_t(plat::Cp1251ToCodePoint(uint8_t(p[i])));
  out = std::move(result);
}

void Utf8ToWString(WString& out, const char* utf8) { DecodeUtf8(utf8, utf8 ? std::strlen(utf8) : 0, out); }

}  // namespace adt
