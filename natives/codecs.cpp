#include "natives/codecs.h"

#include <array>

#include "base/exceptions.h"

namespace natives {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kSkip = 0xFF;

// Built at compile time, so racing first calls share one finished table.
constexpr std::array<uint8_t, 256> DecodingTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kSkip;
  for (uint8_t i = 0; i < 64; ++i) t[uint8_t(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<uint8_t, 256> kDecode = DecodingTable();

constexpr uint64_t kCrcPolynomial = 0x42F0E1EBA9EA3693ull;

constexpr std::array<uint64_t, 256> CrcTable() {
  std::array<uint64_t, 256> t{};
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t r = i << 56;
    for (int step = 0; step < 8; ++step) r = (r & (1ull << 63)) ? (r << 1) ^ kCrcPolynomial : r << 1;
    t[i] = r;
  }
  return t;
}
constexpr std::array<uint64_t, 256> kCrc = CrcTable();

}  // namespace

void EncodeBase64(const uint8_t* data, uint64_t n, adt::String& out) {
  if (n > 0xFFFFFFFFull || (n + 2) / 3 * 4 > 2147483647ull) throw adt::Exception("EncodeBase64: too big input buffer");
  const int64_t length = int64_t((n + 2) / 3 * 4);
  if (length == 0) {
    out = adt::String();
    return;
  }
  char* p = out.Allocate(length);
  uint64_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t(data[i]) << 16;
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = '=';
    *p++ = '=';
  } else if (n - i == 2) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = '=';
  }
}

void DecodeBase64(const char* text, uint64_t n, adt::ByteBuffer& out) {
  out.SetSize(0);
  const uint64_t room = (n + 3) / 4 * 3;
  if (out.Capacity() < room) out.Reserve(room);
  uint8_t* p = out.Data();
  uint64_t size = 0;
  uint32_t bits = 0;
  int pending = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t v = kDecode[uint8_t(text[i])];
    if (v == kSkip) continue;
    bits = (bits << 6 | v) & 0xFFFFFF;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      if (size == out.Capacity()) {  // cannot happen with the room reserved; kept for safety
        out.SetSize(size);
        const uint64_t grown = 2 * out.Capacity() + 256;
        p = out.Reserve(grown > size + 1 ? grown : size + 1);
      }
      p[size++] = uint8_t(bits >> pending);
    }
  }
  out.SetSize(size);
}

uint64_t Crc64(const uint8_t* data, size_t n) noexcept {
  if (n == 0) return 0;
  uint64_t r = ~0ull;
  for (size_t i = 0; i < n; ++i) r = (r << 8) ^ kCrc[uint8_t(r >> 56) ^ data[i]];
  return ~r;
}

}  // namespace natives
