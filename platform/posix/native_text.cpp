/*
 * Converts between Windows-1251 and UTF-8 with code points as the middle step. Both text
 * conversions give an empty string for a null pointer.
 */
#include "platform/posix/native_text.h"

#include "platform/cp1251.h"

namespace plat::posix {

void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    // The lead byte's top bits tell the length and each following byte carries six bits: 0x0416
    // becomes D0 96.
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string Cp1251ToUtf8(const char* text) {
  std::string out;
  for (const char* p = text; p && *p; ++p) AppendUtf8(Cp1251ToCodePoint(uint8_t(*p)), out);
  return out;
}

std::string Utf8ToCp1251(const char* text) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  while (s && *s) {
    const uint8_t lead = *s;
    uint32_t cp;
    int extra;
    if (lead < 0x80) {
      cp = lead;
      extra = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07;
      extra = 3;
    } else {
      out += '?';
      ++s;
      continue;
    }
    int i = 1;
    // The text's terminator is no continuation byte, so a sequence cut off by the end stops here
    // and nothing past the end is read.
    for (; i <= extra && (s[i] & 0xC0) == 0x80; ++i) cp = (cp << 6) | (s[i] & 0x3F);
    if (i <= extra) {  // broken sequence: one '?' for the lead byte
      out += '?';
      // Skipping just the lead byte lets a good character right after the break be read normally;
      // leftover continuation bytes become one '?' each.
      ++s;
      continue;
    }
    out += char(cp == 0xFFFD ? '?' : CodePointToCp1251(cp));
    s += extra + 1;
  }
  return out;
}

}  // namespace plat::posix
