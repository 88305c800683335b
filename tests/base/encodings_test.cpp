/*
 * Runs the converters between code page 1251, UTF-8 and UTF-16 over tables of input, output
 * capacity and expected output. The bounded converters write into guarded buffers, where a byte or
 * unit written past the reported count shows. The tests of String and WString results also cover
 * the marker that tells UTF-8 text from code page text, the shared empty text and conversion in
 * place. Two decoders are kept apart: Utf8ToUtf16 is lenient, while the system decoder behind
 * Utf8ToWString puts U+FFFD in place of invalid bytes.
 */
#include "base/encodings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "platform/cp1251.h"
#include "platform/text.h"

namespace adt {
namespace {

// Output buffers are prefilled with this byte so that writes past the reported count show.
constexpr char kGuard = char(0xCC);
// The same guard for UTF-16 output.
constexpr char16_t kGuard16 = 0xCCCC;

// Takes ints so that bytes from 0x80 up can be listed without a cast each, and 0 bytes are kept.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(char(b));
  return s;
}

std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  // The unsigned type matters: a negative char would be widened to eight hex digits and cut off by
  // the four-byte buffer.
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

std::string Hex(const std::u16string& s) {
  std::string out;
  char buf[8];
  for (char16_t c : s) {
    std::snprintf(buf, sizeof buf, "%04X ", unsigned(c));
    out += buf;
  }
  return out;
}

// Built from the length, so that 0 units inside the text are compared too.
std::u16string Wide(const WString& w) { return std::u16string(w.Text(), size_t(w.Length())); }

// Runs a bounded narrow-output converter and checks it wrote exactly what it reports.
template <typename In, typename Fn>
std::string RunNarrow(Fn fn, const In& in, int64_t capacity) {
  // Eight bytes more than the converter is told about, so that an overrun hits guard bytes instead
  // of foreign memory.
  std::vector<char> out(size_t(capacity) + 8, kGuard);
  const int64_t n = fn(in.data(), int64_t(in.size()), out.data(), capacity);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, capacity);
  // The check starts at the count, not at the capacity, so half a character left in the unused
  // room fails as well.
  for (size_t i = size_t(n); i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << "written past the count at " << i;
  return std::string(out.data(), size_t(n));
}

// ---------------------------------------------------------------------------------------------

TEST(Cp1251ToUtf8, Table) {
  // For "A" and 0xB8 with capacity 2, the A takes one byte and the next character needs two, so
  // the result is "A" with one byte unused.
  struct Case {
    std::string in;
    int64_t capacity;
    std::string out;
  } cases[] = {
      {"Az09", 16, "Az09"},
      {B({0xB8}), 16, B({0xD1, 0x91})},                // ё
      {B({0x88}), 16, B({0xE2, 0x82, 0xAC})},          // euro sign
      {B({0x98}), 16, B({0xC2, 0x98})},                // undefined in the code page: U+0098
      {B({0xA0}), 16, B({0xC2, 0xA0})},
      {B({0xB9}), 16, B({0xE2, 0x84, 0x96})},          // №
      {"Ёжик"_w1251, 16, "Ёжик"},
      {std::string("a\0b", 3), 16, std::string("a\0b", 3)},  // a 0 byte is converted too
      {"", 16, ""},
      // A character is written whole or not at all, and conversion stops there.
      {"A" + B({0xB8}), 2, "A"},
      {B({0x88}), 2, ""},
      {B({0x88}) + "A", 2, ""},
      {"A" + B({0x88}), 4, "A" + B({0xE2, 0x82, 0xAC})},
      {"AB", 1, "A"},
      {"AB", 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Hex(RunNarrow(Cp1251ToUtf8, c.in, c.capacity)), Hex(c.out)) << Hex(c.in) << " capacity " << c.capacity;
}

TEST(Utf16ToUtf8, Table) {
  // The cases sit on the edges of the sequence lengths: 0x7F takes one byte, 0x80 and 0x7FF two,
  // 0x800 and 0xFFFF three. The unit 0xD83D, half of a pair, becomes ED A0 BD by itself.
  struct Case {
    std::u16string in;
    int64_t capacity;
    std::string out;
  } cases[] = {
      {u"A", 8, "A"},
      {std::u16string(1, 0x7F), 8, B({0x7F})},
      {std::u16string(1, 0x80), 8, B({0xC2, 0x80})},
      {std::u16string(1, 0x7FF), 8, B({0xDF, 0xBF})},
      {std::u16string(1, 0x800), 8, B({0xE0, 0xA0, 0x80})},
      {std::u16string(1, 0xFFFF), 8, B({0xEF, 0xBF, 0xBF})},
      {u"Ёж", 8, "Ёж"},
      // Each unit on its own: a surrogate pair gives two three-byte sequences.
      {u"\U0001F600", 8, B({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
      {std::u16string(u"a\0b", 3), 8, std::string("a\0b", 3)},
      {u"", 8, ""},
      {u"\u20AC", 2, ""},
      {u"A\u20AC", 3, "A"},
      {u"A\u20ACB", 4, "A" + B({0xE2, 0x82, 0xAC})},
      {u"\u20ACA", 2, ""},  // stops at the first unit that does not fit
      {u"\U0001F600", 4, B({0xED, 0xA0, 0xBD})},
      {u"AB", 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Hex(RunNarrow(Utf16ToUtf8, c.in, c.capacity)), Hex(c.out)) << Hex(c.in) << " capacity " << c.capacity;
}

TEST(UnicodeToCp1251, Table) {
  // A code point without a byte gives '?'. 0x100A8 would look like 0xA8 if it were cut to 16 bits,
  // so the full value has to be compared.
  struct Case {
    uint32_t cp;
    uint8_t byte;
  } cases[] = {
      {0x0000, 0x00}, {0x0041, 0x41}, {0x007F, 0x7F}, {0x0401, 0xA8}, {0x0451, 0xB8}, {0x0410, 0xC0},
      {0x042F, 0xDF}, {0x0430, 0xE0}, {0x044F, 0xFF}, {0x2116, 0xB9}, {0x20AC, 0x88}, {0x0490, 0xA5},
      {0x0491, 0xB4}, {0x0098, 0x98}, {0xFFFD, 0x98}, {0x00A0, 0xA0}, {0x00BB, 0xBB}, {0x0402, 0x80},
      {0x045F, 0x9F}, {0x00A1, '?'},  {0x4E00, '?'},  {0x0080, '?'},  {0x0400, '?'},  {0x0450, '?'},
      {0x1F600, '?'}, {0x110000, '?'}, {0x100A8, '?'},  // no truncation to 16 bits
  };
  for (const Case& c : cases) EXPECT_EQ(UnicodeToCp1251(c.cp), c.byte) << std::hex << c.cp;
  // The 64 Russian letters from U+0410 to U+044F lie in one run and map to 0xC0 to 0xFF by a fixed
  // offset.
  for (uint32_t cp = 0x0410; cp <= 0x044F; ++cp) EXPECT_EQ(UnicodeToCp1251(cp), cp - 0x0410 + 0xC0);
  // The code page is a bijection over all 256 bytes once 0x98 stands for U+0098.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(UnicodeToCp1251(plat::Cp1251ToCodePoint(uint8_t(b))), b);
}

TEST(Utf8ToUtf16, Table) {
  // In the C3 29 case the low six bits of 0x29 are used unchecked: 3 * 64 + 0x29 = 0xE9. C1 81
  // likewise gives 64 + 1 = 0x41, the letter A.
  struct Case {
    std::string in;
    int64_t capacity;
    std::u16string out;
  } cases[] = {
      {"Az", 8, u"Az"},
      {"Ёж€", 8, u"Ёж€"},
      {B({0xF0, 0x9F, 0x98, 0x80}), 8, u"\U0001F600"},
      {B({0xF0, 0x9F, 0x98, 0x80}), 2, u"\U0001F600"},
      {B({0xF0, 0x9F, 0x98, 0x80}), 1, u""},  // a pair is written whole or not at all
      {"A" + B({0xF0, 0x9F, 0x98, 0x80}) + "B", 2, u"A"},
      {"ABC", 2, u"AB"},
      {"AB", 0, u""},
      {std::string("a\0b", 3), 8, std::u16string(u"a\0b", 3)},
      // The input ending inside a sequence stops the conversion.
      {B({0xD0}), 8, u""},
      {"A" + B({0xE2, 0x82}), 8, u"A"},
      {B({0xF0, 0x9F, 0x98}), 8, u""},
      // Lenient decoding: stray bytes stand for themselves, overlong forms and encoded
      // surrogates are accepted, continuation bytes are not checked.
      {B({0x80, 0xBF}), 8, std::u16string{0x80, 0xBF}},
      {B({0xF8, 0xFF}), 8, std::u16string{0xF8, 0xFF}},
      {B({0xC0, 0x80}), 8, std::u16string(1, 0)},
      {B({0xC1, 0x81}), 8, u"A"},
      {B({0xE0, 0x80, 0x80}), 8, std::u16string(1, 0)},
      {B({0xED, 0xA0, 0x80}), 8, std::u16string(1, 0xD800)},
      {B({0xC3, 0x29}) + "x", 8, u"\u00E9x"},  // 0x29 taken as the continuation byte
      {B({0xF4, 0x8F, 0xBF, 0xBF}), 8, u"\U0010FFFF"},
  };
  for (const Case& c : cases) {
    // The capacity counts UTF-16 units, and the four extra ones catch a surrogate pair written
    // across the end.
    std::vector<char16_t> out(size_t(c.capacity) + 4, kGuard16);
    const int64_t n = Utf8ToUtf16(c.in.data(), int64_t(c.in.size()), out.data(), c.capacity);
    ASSERT_GE(n, 0);
    EXPECT_EQ(Hex(std::u16string(out.data(), size_t(n))), Hex(c.out)) << Hex(c.in) << " capacity " << c.capacity;
    for (size_t i = size_t(n); i < out.size(); ++i) EXPECT_EQ(out[i], kGuard16) << Hex(c.in);
  }
}

TEST(Utf8ToCp1251, Table) {
  // A code point beyond the code page becomes a single '?', even one that UTF-16 would need two
  // units for. U+FFFD and U+0098 both end up as 0x98, so that byte does not tell which one was
  // read.
  struct Case {
    std::string in;
    int64_t capacity;
    std::string out;
  } cases[] = {
      {"Az", 8, "Az"},
      {"Ёлка №5 €", 16, "Ёлка №5 €"_w1251},
      {B({0xF0, 0x9F, 0x98, 0x80}), 8, "?"},
      {B({0xD0}), 8, ""},
      {"A" + B({0xD0}), 8, "A"},
      {B({0xEF, 0xBF, 0xBD}), 8, B({0x98})},  // U+FFFD
      {B({0xC2, 0x98}), 8, B({0x98})},
      {B({0xC2, 0xA1}), 8, "?"},
      {B({0x80}), 8, "?"},  // a stray byte is the code point 0x80, not in the code page
      {B({0xC1, 0x81}), 8, "A"},
      {"жук", 2, "жу"_w1251},
      {"AB", 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Hex(RunNarrow(Utf8ToCp1251, c.in, c.capacity)), Hex(c.out)) << Hex(c.in) << " capacity " << c.capacity;
}

TEST(Cp1251Utf8, AllBytesRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  // No byte of the code page needs more than three bytes in UTF-8, so 256 * 3 = 768 fits in 1024
  // and nothing is cut off.
  const std::string utf8 = RunNarrow(Cp1251ToUtf8, all, 1024);
  EXPECT_EQ(RunNarrow(Utf8ToCp1251, utf8, 1024), all);
  // And every byte's UTF-16 unit is the table's code point.
  std::vector<char16_t> units(256);
  // Each byte must give exactly one unit; otherwise the index in the loop below would no longer
  // match the byte.
  ASSERT_EQ(Utf8ToUtf16(utf8.data(), int64_t(utf8.size()), units.data(), 256), 256);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(units[size_t(b)], plat::Cp1251ToCodePoint(uint8_t(b))) << b;
}

// ---------------------------------------------------------------------------------------------

String Narrow(const std::string& s) {
  String out;
  // The length is passed on so that 0 bytes inside the text are kept.
  out.Assign(s.data(), int64_t(s.size()));
  return out;
}

const std::string kMarker = Utf8Marker;

TEST(TextToUtf8, Table) {
  // Marked text loses its marker and is copied up to the first 0 byte without being checked.
  // Unmarked text is converted from the code page over its full length, so "a\0b" keeps all three
  // bytes.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {kMarker + "Ёж" + B({0xF0, 0x9F, 0x98, 0x80}), "Ёж" + B({0xF0, 0x9F, 0x98, 0x80})},  // bytes unchanged
      {kMarker + B({0xFF, 0x80}), B({0xFF, 0x80})},                                        // even when invalid
      {kMarker + std::string("ab\0cd", 5), "ab"},                                          // up to the first 0
      {"Ёжик"_w1251, "Ёжик"},
      {B({0x98, 0x88}), B({0xC2, 0x98, 0xE2, 0x82, 0xAC})},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {B({0x07}), B({0x07})},
      {B({0x07, 0x0C, 0xC0}), B({0x07, 0x0C, 0xD0, 0x90})},  // not the marker
      {B({0x0B, 0x07, 0xC0}), B({0x0B, 0x07, 0xD0, 0x90})},
  };
  for (const Case& c : cases) {
    // Starts with a text of its own, which the result must replace and not extend.
    String out("old");
    TextToUtf8(Narrow(c.in), out);
    EXPECT_EQ(Hex(std::string(out.Text(), size_t(out.Length()))), Hex(c.out)) << Hex(c.in);
    EXPECT_EQ(out.Text()[out.Length()], 0);
  }
}

TEST(TextToUtf8, EmptyResultsAreTheSharedEmptyText) {
  const String empty;
  // The third input has a 0 byte right after the marker, so the text ends there and counts as
  // empty although its length is not 0.
  for (const std::string& in : {std::string(), kMarker, kMarker + std::string("\0x", 2)}) {
    String out("old");
    TextToUtf8(Narrow(in), out);
    // Equal pointers show that an empty result holds the common empty text and not a block of its
    // own.
    EXPECT_EQ(out.Text(), empty.Text()) << Hex(in);
  }
}

TEST(TextToUtf8, InPlace) {
  String text("Ёж"_w1251);
  // A second holder of the same block. The conversion must write its four bytes elsewhere, since
  // writing in place would change this string too.
  const String other = text;
  TextToUtf8(text, text);
  EXPECT_EQ(std::string(text.Text()), "Ёж");
  EXPECT_EQ(std::string(other.Text()), "Ёж"_w1251);  // the shared block was not touched
  // Dropping the marker moves the start of the text, which is the other way that source and target
  // can get in each other's way.
  String marked = Narrow(kMarker + "ok");
  TextToUtf8(marked, marked);
  EXPECT_EQ(std::string(marked.Text()), "ok");
}

TEST(TextToWString, Table) {
  // A stray 0xFF in marked text becomes U+FFFD here, while TextToUtf8 passes such bytes through:
  // this conversion has to decode them.
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {B({0x07}), std::u16string(1, 0x07)},  // one byte: never the marker
      {B({0x07, 0x0C}), std::u16string{0x07, 0x0C}},
      {"Ёжик"_w1251, u"Ёжик"},
      {B({0x98, 0x88, 0xB9}), u"\u0098\u20AC\u2116"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {kMarker + "Ёж", u"Ёж"},
      {kMarker + B({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
      {kMarker + "A" + B({0xFF}) + "B", u"A\uFFFDB"},
      {kMarker + std::string("ab\0cd", 5), u"ab"},
  };
  for (const Case& c : cases) {
    WString out;
    TextToWString(Narrow(c.in), out);
    EXPECT_EQ(Hex(Wide(out)), Hex(c.out)) << Hex(c.in);
    EXPECT_EQ(out.Text()[out.Length()], 0);
  }
}

TEST(TextToWString, EmptyResultsAreTheSharedEmptyText) {
  const WString empty;
  for (const std::string& in : {std::string(), kMarker, kMarker + std::string("\0x", 2)}) {
    WString out;
    // Gives the target a text first, so that the empty result has something to replace.
    TextToWString(Narrow("x"), out);
    TextToWString(Narrow(in), out);
    EXPECT_EQ(out.Text(), empty.Text()) << Hex(in);
  }
}

// The system's UTF-8 decoder behind Utf8ToWString and marked TextToWString. The cases hold
// in both builds: the POSIX decoder and MultiByteToWideChar give the same units.
TEST(Utf8ToWString, SystemDecoderTable) {
  // In D0 D0 90 the first lead byte has no continuation and gives one U+FFFD, and decoding resumes
  // at the second, which yields U+0410. E2 82 before A is a single cut sequence and so gives one
  // U+FFFD, not two.
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"Az", u"Az"},
      {"Ёж€", u"Ёж€"},
      {B({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
      {B({0xEF, 0xBF, 0xBF}), u"\uFFFF"},
      {B({0xF4, 0x8F, 0xBF, 0xBF}), u"\U0010FFFF"},
      {B({0xEE, 0x80, 0x80}), u"\uE000"},
      // Every maximal invalid subpart becomes one U+FFFD.
      {B({0x80}), u"\uFFFD"},
      {"A" + B({0x80, 0xBF}) + "B", u"A\uFFFD\uFFFDB"},
      {B({0xC0, 0x80}), u"\uFFFD\uFFFD"},
      {B({0xC1, 0xBF}), u"\uFFFD\uFFFD"},
      {B({0xF5}) + "A", u"\uFFFDA"},
      {B({0xFF}), u"\uFFFD"},
      {B({0xE2, 0x82}), u"\uFFFD"},
      {B({0xE2, 0x82}) + "A", u"\uFFFDA"},
      {B({0xE2}) + "AB", u"\uFFFDAB"},
      {B({0xF0, 0x9F, 0x98}) + "A", u"\uFFFDA"},
      {B({0xD0, 0xD0, 0x90}), u"\uFFFD\u0410"},
  };
  for (const Case& c : cases) {
    WString out;
    // The input is read up to its terminating 0, so the table has no case with a 0 byte inside.
    Utf8ToWString(out, c.in.c_str());
    EXPECT_EQ(Hex(Wide(out)), Hex(c.out)) << Hex(c.in);
    EXPECT_EQ(out.Text()[out.Length()], 0);
    // The marked narrow text takes the same road.
    WString marked;
    TextToWString(Narrow(kMarker + c.in), marked);
    EXPECT_EQ(Hex(Wide(marked)), Hex(c.out)) << Hex(c.in);
  }
}

TEST(Utf8ToWString, EmptyInputGivesTheSharedEmptyText) {
  const WString empty;
  WString out;
  // Fills the target first, so that the empty input has to clear it. A null pointer is treated in
  // the same way as "".
  Utf8ToWString(out, "x");
  Utf8ToWString(out, "");
  EXPECT_EQ(out.Text(), empty.Text());
  Utf8ToWString(out, nullptr);
  EXPECT_EQ(out.Text(), empty.Text());
}

TEST(SystemUtf8Decoder, MeasuresThenFillsAndRefusesShortOutput) {
  const std::string in = std::string("a\0", 2) + B({0xF0, 0x9F, 0x98, 0x80, 0xFF});
  // Without an output buffer the call returns the number of units needed: a, the 0, two for the
  // surrogate pair and one U+FFFD for 0xFF make 5.
  ASSERT_EQ(plat::DecodeUtf8ToUtf16(in.data(), in.size(), nullptr, 0), 5u);
  char16_t out[8];
  ASSERT_EQ(plat::DecodeUtf8ToUtf16(in.data(), in.size(), out, 8), 5u);
  EXPECT_EQ(Hex(std::u16string(out, 5)), Hex(std::u16string{u'a', 0, 0xD83D, 0xDE00, 0xFFFD}));
  // One unit short gives 0 and not a partial count. Empty input gives 0 as well, so a caller has
  // to tell the two apart by the input length.
  EXPECT_EQ(plat::DecodeUtf8ToUtf16(in.data(), in.size(), out, 4), 0u);
  EXPECT_EQ(plat::DecodeUtf8ToUtf16(in.data(), 0, out, 8), 0u);
}

}  // namespace
}  // namespace adt
