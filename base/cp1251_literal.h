// Windows-1251 texts written as readable Russian in UTF-8 sources.
//
//   const char* m = "Файл не найден"_w1251;
//
// The literal is converted while compiling; the program holds only the Windows-1251
// bytes, 0-terminated, in static storage. A character outside the code page does not compile.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/cp1251.h"

namespace adt::literal {

template <size_t N>
struct Utf8Source {
  char bytes[N]{};
  consteval Utf8Source(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) bytes[i] = s[i];
  }
};

// Decodes one UTF-8 sequence at i; returns its code point and moves i past it. Only ever
// evaluated while compiling (from the consteval encoders below); it is constexpr, not
// consteval, because clang 14 rejects a consteval call whose argument is the caller's local.
constexpr uint32_t DecodeAt(const char* s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t lead = b(i);
  if (lead < 0x80) { ++i; return lead; }
  if ((lead & 0xE0) == 0xC0) { uint32_t cp = ((lead & 0x1F) << 6) | (b(i + 1) & 0x3F); i += 2; return cp; }
  if ((lead & 0xF0) == 0xE0) {
    uint32_t cp = ((lead & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    i += 3;
    return cp;
  }
  throw "a Windows-1251 literal holds a character outside the code page";
}

template <Utf8Source S>
consteval size_t EncodedLength() {
  size_t n = 0;
  for (size_t i = 0; i + 1 < sizeof(S.bytes);) { DecodeAt(S.bytes, i); ++n; }
  return n;
}

template <Utf8Source S>
consteval std::array<char, EncodedLength<S>() + 1> Encode() {
  std::array<char, EncodedLength<S>() + 1> out{};
  size_t n = 0;
  for (size_t i = 0; i + 1 < sizeof(S.bytes);) {
    uint32_t cp = DecodeAt(S.bytes, i);
    uint8_t byte = plat::CodePointToCp1251(cp);
    if (byte == '?' && cp != '?') throw "a Windows-1251 literal holds a character outside the code page";
    out[n++] = static_cast<char>(byte);
  }
  out[n] = 0;
  return out;
}

template <Utf8Source S>
inline constexpr auto kEncoded = Encode<S>();

}  // namespace adt::literal

namespace adt::literals {
// "Текст"_w1251: the text's Windows-1251 bytes.
template <adt::literal::Utf8Source S>
constexpr const char* operator""_w1251() { return adt::literal::kEncoded<S>.data(); }
}  // namespace adt::literals

using namespace adt::literals;

namespace adt::literal {
// The conversion runs while compiling, with GCC and with clang.
static_assert(kEncoded<"Ёж!">[0] == '\xA8' && kEncoded<"Ёж!">[1] == '\xE6' && kEncoded<"Ёж!">[2] == '!' &&
              kEncoded<"Ёж!">[3] == 0);
}  // namespace adt::literal
