// Base64 (RFC 4648 alphabet, "=" fill) and CRC-64/WE of byte runs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/containers.h"
#include "base/strings.h"

namespace natives {

// 4 * ceil(n / 3) characters with "=" fill. Throws adt::Exception
// "EncodeBase64: too big input buffer" when n or the text length is out of range.
void EncodeBase64(const uint8_t* data, uint64_t n, adt::String& out);

// The 4 * ceil(n / 3) characters of n bytes, "=" fill, into out (room for that many); answers
// the count. The caller checks the size limits.
size_t EncodeBase64Into(const uint8_t* data, size_t n, char* out) noexcept;

// The byte count of a text of n characters that holds alphabet characters only, with at most two
// "=" at its end (beforeLast and last are its last two characters, 0 where it is shorter): the
// bits of the characters before the fill, whole bytes only.
size_t CleanBase64Size(size_t n, char beforeLast, char last) noexcept;

// Decodes such a text into out (CleanBase64Size bytes of room): true when every byte
// before the fill is in the alphabet, and then out holds what DecodeBase64 gives. False as soon
// as another byte shows up (out is then partly written): DecodeBase64 has to skip it.
bool DecodeCleanBase64(const char* text, size_t n, uint8_t* out) noexcept;

// UTF-16 units to bytes for the decoders: ASCII stays, every other unit becomes 0x80, a byte
// outside the alphabet.
void NarrowToAscii(const char16_t* units, size_t n, char* out) noexcept;

// Empties out, reserves (n + 3) / 4 * 3 bytes and decodes: every byte outside the alphabet
// ("=", blanks, line breaks included) is skipped wherever it stands; pending bits short of a
// byte at the end are dropped.
void DecodeBase64(const char* text, uint64_t n, adt::ByteBuffer& out);

// CRC-64/WE: polynomial 0x42F0E1EBA9EA3693, not reflected, initial value and final XOR all
// ones; 0 for no bytes.
uint64_t Crc64(const uint8_t* data, size_t n) noexcept;

}  // namespace natives
