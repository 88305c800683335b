// Conversions between the agent's narrow text, UTF-8 and UTF-16.
//
// Narrow text is Windows-1251 unless it starts with the two bytes 07 0B (Utf8Marker),
// in which case the rest is UTF-8. Only TextToUtf8 and TextToWString honour the marker.
//
// The bounded converters work on raw buffers: they know no marker, write no terminator,
// never allocate and return the number of output elements written. They stop early
// (rather than fail) when the output is full or the input ends inside a sequence.
// Lengths and capacities below 1 mean nothing to read or no room.
#pragma once
#include <cstdint>

#include "base/strings.h"

namespace adt {

// The marker of a narrow text that holds UTF-8 from its third byte on.
inline constexpr char Utf8Marker[] = "\x07\x0B";

// Each unit on its own as 1, 2 or 3 bytes (a surrogate pair gives two three-byte
// sequences); a unit is written only when all its bytes fit.
int64_t Utf16ToUtf8(const char16_t* in, int64_t count, char* out, int64_t capacity);

// Each Windows-1251 byte through the code page table, then as in Utf16ToUtf8.
int64_t Cp1251ToUtf8(const char* in, int64_t length, char* out, int64_t capacity);

// The Windows-1251 byte of a code point; U+0098 and U+FFFD give 0x98, a code point
// outside the code page gives '?'.
uint8_t UnicodeToCp1251(uint32_t codePoint);

// Lenient UTF-8 decoding (only the lead byte decides the length, overlong forms are
// accepted, a stray byte stands for itself); code points above U+FFFF become a
// surrogate pair, written whole or not at all.
int64_t Utf8ToUtf16(const char* in, int64_t length, char16_t* out, int64_t capacity);

// The same decoding, each code point through UnicodeToCp1251.
int64_t Utf8ToCp1251(const char* in, int64_t length, char* out, int64_t capacity);

// UTF-8 of a narrow text: the bytes after the marker up to the first 0 byte, or the
// Windows-1251 bytes converted. Allocates once, at the exact size.
void TextToUtf8(const String& text, String& out);

// UTF-16 of a narrow text: the bytes after the marker (up to the first 0 byte) through the
// system's UTF-8 decoder, or the Windows-1251 bytes unit for unit.
void TextToWString(const String& text, WString& out);

// UTF-16 of a 0-terminated UTF-8 text through the system's UTF-8 decoder; an empty text
// or a failed decoding gives the empty text.
void Utf8ToWString(WString& out, const char* utf8);

}  // namespace adt
