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

// Empties out, reserves (n + 3) / 4 * 3 bytes and decodes: every byte outside the alphabet
// ("=", blanks, line breaks included) is skipped wherever it stands; pending bits short of a
// byte at the end are dropped.
void DecodeBase64(const char* text, uint64_t n, adt::ByteBuffer& out);

// CRC-64/WE: polynomial 0x42F0E1EBA9EA3693, not reflected, initial value and final XOR all
// ones; 0 for no bytes.
uint64_t Crc64(const uint8_t* data, size_t n) noexcept;

}  // namespace natives
