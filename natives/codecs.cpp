/*
 * Converts between bytes and Base64 text, narrows UTF-16 units to ASCII bytes and computes a
 * 64-bit CRC. The lookup tables are built at compile time. On x86 processors with AVX2 a vector
 * loop handles the bulk of encoding, strict decoding and narrowing, reports how far it got, and a
 * scalar loop finishes from there. There are two decoders: the strict one fails on a foreign
 * character and writes into a buffer sized beforehand, while the lenient one skips such characters
 * and manages its own buffer.
 */
#include "natives/codecs.h"

#include <array>

#include "base/exceptions.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QVX_BASE64_AVX2 1
#endif

namespace natives {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot be mistaken for a decoded value, since those end at 63.
constexpr uint8_t kSkip = 0xFF;

// Built at compile time, so racing first calls share one finished table.
constexpr std::array<uint8_t, 256> DecodingTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kSkip;
  // Stops at 64 to leave out the literal's terminating null.
  for (uint8_t i = 0; i < 64; ++i) t[uint8_t(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<uint8_t, 256> kDecode = DecodingTable();

// The two characters of every 12-bit group, first character in the low byte.
constexpr std::array<uint16_t, 4096> PairTable() {
  std::array<uint16_t, 4096> t{};
  for (uint32_t i = 0; i < 4096; ++i) t[i] = uint16_t(uint8_t(kAlphabet[i >> 6]) | uint8_t(kAlphabet[i & 63]) << 8);
  return t;
}
constexpr std::array<uint16_t, 4096> kPairs = PairTable();

// Characters before the fill: at most two "=" at the end are left out.
size_t CleanLength(const char* text, size_t n) noexcept {
  // A third "=" stays in the text and makes the strict decoder fail.
  for (int k = 0; k < 2 && n > 0 && text[n - 1] == '='; ++k) --n;
  return n;
}

// Scalar steps, used for the ends of the vector loops and where the processor lacks them.
char* EncodeGroups(const uint8_t* data, size_t n, char* p) noexcept {
  // Leaves a rest of one or two bytes to the caller. "Man" is 0x4D616E, split into 0x4D6 and
  // 0x16E, which the pair table turns into "TW" and "Fu".
  for (size_t i = 0; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    const uint16_t a = kPairs[v >> 12], b = kPairs[v & 0xFFF];
    p[0] = char(a);
    p[1] = char(a >> 8);
    p[2] = char(b);
    p[3] = char(b >> 8);
    p += 4;
  }
  return p;
}

// Bits left over at the end are dropped: "TWE" holds 18 bits and gives the two bytes "Ma". On
// failure, the bytes before the bad character have already been written.
bool DecodeCleanTail(const char* text, size_t n, uint8_t* out) noexcept {
  uint32_t bits = 0;
  int pending = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t v = kDecode[uint8_t(text[i])];
    if (v == kSkip) return false;
    bits = bits << 6 | v;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      *out++ = uint8_t(bits >> pending);
    }
  }
  return true;
}

#ifdef QVX_BASE64_AVX2

bool HasAvx2() noexcept {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// 24 bytes to 32 characters a step; reads 28 bytes a step. Answers the bytes done.
__attribute__((target("avx2"))) size_t EncodeAvx2(const uint8_t* data, size_t n, char*& out) noexcept {
  // Repeats bytes so that the three bytes b0 b1 b2 become b1 b0 b2 b1; each 16-bit half then holds
  // two whole 6-bit indices.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i shifts = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '+' - 62, '/' - 63, 'A', 0, 0,  //
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '+' - 62, '/' - 63, 'A', 0, 0);
  size_t i = 0;
  char* p = out;
  // The second load starts 12 bytes in and reads 16, hence the bound of 28 although only 24 are
  // consumed.
  for (; i + 28 <= n; i += 24, p += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 12));
    __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    in = _mm256_shuffle_epi8(in, spread);
    // Four 6-bit indices in each 32-bit word, one a byte.
    const __m256i a = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)),
                                         _mm256_set1_epi32(0x04000040));
    // The multiplications act as a different shift for each 16-bit half: the high product above
    // shifts right by 10 and 6, this low product shifts left by 4 and 8.
    const __m256i b = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)),
                                         _mm256_set1_epi32(0x01000010));
    const __m256i indices = _mm256_or_si256(a, b);
    // Index ranges 0-25, 26-51, 52-61, 62, 63 each get their own offset to the character.
    __m256i range = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
    // The saturated subtraction gives 0 for indices up to 51 and 1 to 12 for 52 to 63. Indices
    // below 26 are then moved to slot 13, so 5 picks 'A' and becomes 'F', while 52 picks slot 1
    // and becomes '0'.
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i chars = _mm256_add_epi8(_mm256_shuffle_epi8(shifts, range), indices);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), chars);
  }
  out = p;
  return i;
}

// 32 characters to 24 bytes a step, writing 32; stops before a character outside the alphabet
// or where out lacks the room. Answers the characters done.
__attribute__((target("avx2"))) size_t DecodeAvx2(const char* text, size_t n, uint8_t*& out, size_t room) noexcept {
  // A byte is in the alphabet when its entries in the low and high nibble tables share no bit. 'A'
  // (0x41) gives 0x11 and 0x04, which pass; '=' (0x3D) gives 0x1B and 0x02, which do not.
  const __m256i lowTable = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                            0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i highTable = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i rolls = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                         0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i words = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t i = 0;
  uint8_t* p = out;
  uint8_t* const end = out + room;
  // Each store writes 32 bytes though 24 count, so the room is checked for the full 32.
  for (; i + 32 <= n && end - p >= 32; i += 32, p += 24) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i low = _mm256_and_si256(in, nibble);
    // The block is left to the scalar tail, which meets the bad character and reports the failure.
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowTable, low), _mm256_shuffle_epi8(highTable, high))) break;
    const __m256i slash = _mm256_cmpeq_epi8(in, _mm256_set1_epi8('/'));
    // The high nibble picks the offset. '+' and '/' share nibble 2, so the -1 of the comparison
    // moves '/' to slot 1: 47 + 16 = 63, while 43 + 19 = 62.
    const __m256i values = _mm256_add_epi8(in, _mm256_shuffle_epi8(rolls, _mm256_add_epi8(slash, high)));
    // Four 6-bit values to one 24-bit word, then the three bytes of each word in order.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    // Values 19, 22, 5, 46 become 19 * 64 + 22 = 0x4D6 and 5 * 64 + 46 = 0x16E, then 0x4D6 * 4096
    // + 0x16E = 0x4D616E.
    const __m256i merged = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, gather), words);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), bytes);
  }
  out = p;
  return i;
}

// 32 units a step; answers the units done.
__attribute__((target("avx2"))) size_t NarrowAvx2(const char16_t* units, size_t n, char* out) noexcept {
  // Without this clamp the signed pack would turn units from 0x8000 up into 0, hiding them from
  // the decoder.
  const __m256i top = _mm256_set1_epi16(0x80);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i)), top);
    const __m256i b = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i + 16)), top);
    // The pack works within 128-bit lanes; the permutation puts the four quarters back in text
    // order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
  }
  return i;
}

#endif

constexpr uint64_t kCrcPolynomial = 0x42F0E1EBA9EA3693ull;

constexpr std::array<uint64_t, 256> CrcTable() {
  std::array<uint64_t, 256> t{};
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t r = i << 56;
    // Works from the top bit down, which is why Crc64 indexes the table with the top byte of its
    // register.
    for (int step = 0; step < 8; ++step) r = (r & (1ull << 63)) ? (r << 1) ^ kCrcPolynomial : r << 1;
    t[i] = r;
  }
  return t;
}
constexpr std::array<uint64_t, 256> kCrc = CrcTable();

}  // namespace

size_t EncodeBase64Into(const uint8_t* data, size_t n, char* out) noexcept {
  char* p = out;
  size_t i = 0;
#ifdef QVX_BASE64_AVX2
  if (HasAvx2()) i = EncodeAvx2(data, n, p);
#endif
  p = EncodeGroups(data + i, n - i, p);
  // Skips the whole groups just written, so at most two bytes remain. No terminator is written
  // after the text.
  i += (n - i) / 3 * 3;
  if (n - i == 1) {
    // One byte fills two characters: "M" becomes "TQ==".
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
  return size_t(p - out);
}

void NarrowToAscii(const char16_t* units, size_t n, char* out) noexcept {
  size_t i = 0;
#ifdef QVX_BASE64_AVX2
  if (HasAvx2()) i = NarrowAvx2(units, n, out);
#endif
  // 0x80 is outside the alphabet, so strict decoding of the narrowed text fails on any non-ASCII
  // unit.
  for (; i < n; ++i) out[i] = units[i] < 0x80 ? char(units[i]) : char(0x80);
}

void EncodeBase64(const uint8_t* data, uint64_t n, adt::String& out) {
  // The first test keeps n + 2 from wrapping in the second. The largest accepted n is 1610612733,
  // giving 2147483644 characters.
  if (n > 0xFFFFFFFFull || (n + 2) / 3 * 4 > 2147483647ull) throw adt::Exception("EncodeBase64: too big input buffer");
  const int64_t length = int64_t((n + 2) / 3 * 4);
  if (length == 0) {
    out = adt::String();
    return;
  }
  EncodeBase64Into(data, size_t(n), out.Allocate(length));
}

size_t CleanBase64Size(size_t n, char beforeLast, char last) noexcept {
  size_t m = n;
  // Mirrors CleanLength but needs just the last two characters. For "TWFuTQ==", 8 drops to 6, and
  // 3 + 2 * 6 / 8 = 4 bytes.
  if (m > 0 && last == '=' && --m > 0 && beforeLast == '=') --m;
  return m / 4 * 3 + (m % 4) * 6 / 8;
}

bool DecodeCleanBase64(const char* text, size_t n, uint8_t* out) noexcept {
  const size_t m = CleanLength(text, n);
  size_t i = 0;
#ifdef QVX_BASE64_AVX2
  // The room is the exact decoded size, the same that CleanBase64Size gives, so the wide stores
  // stay inside a buffer of that size.
  if (HasAvx2()) i = DecodeAvx2(text, m, out, m / 4 * 3 + (m % 4) * 6 / 8);
#endif
  return DecodeCleanTail(text + i, m - i, out);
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
    // "=" and line breaks are skipped like any foreign character, so this decoder has no failure
    // result and also reads on past a fill.
    if (v == kSkip) continue;
    // At most 12 bits are pending here, so the 24 kept are enough.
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
  // Matches what the loop would give for no data, as the start value inverted is 0.
  if (n == 0) return 0;
  uint64_t r = ~0ull;
  for (size_t i = 0; i < n; ++i) r = (r << 8) ^ kCrc[uint8_t(r >> 56) ^ data[i]];
  return ~r;
}

}  // namespace natives
