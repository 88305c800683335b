// Text conversions the operating system offers.
#pragma once
#include <cstddef>

namespace plat {

// Decodes n bytes of UTF-8 into UTF-16 the way the system does it: every maximal invalid
// subpart (a stray byte, a truncated sequence, an overlong form, an encoded surrogate,
// anything above U+10FFFF) becomes one U+FFFD, and code points above U+FFFF become
// surrogate pairs. A 0 byte is decoded like any other.
// With out null nothing is written and the number of units is returned. Otherwise the
// units are written to out and their number returned; 0 when n is 0, when capacity is too
// small for the whole text or when the system refuses the conversion.
size_t DecodeUtf8ToUtf16(const char* p, size_t n, char16_t* out, size_t capacity);

}  // namespace plat
