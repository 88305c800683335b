/*
 * Checks the reference-counted strings, the growing StringBuilder, number formatting, StringView
 * and the Windows-1251 literals. Sharing is observed through text pointers and reference counts,
 * and growth through exact capacities: a first small block of 128 bytes, later 2 * (length +
 * added) + 2. FormatDouble is compared with a slower rendering kept here, and the integer appends
 * with snprintf. Random inputs come from fixed seeds, so a failing value turns up again on the
 * next run.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"

namespace adt {
namespace {

// Copies by Length, not up to the first 0 byte, so a stray zero inside the result would show up in
// a comparison.
std::string Fmt(double v) {
  StringBuilder b;
  FormatDouble(b, v);
  return std::string(b.Data(), size_t(b.Length()));
}

TEST(String, EmptyValuesShareTheStaticTextAndCountIt) {
  String probe;
  // The count is measured rather than assumed, as other handles to the empty text may exist; the
  // four strings below must add exactly 4 and give them back.
  const int32_t base = probe.RefCount();
  {
    String a(nullptr), b(""), c;
    c.Assign("xyz", 0);
    String d("q");
    // d first owns a block of its own and must let go of it to return to the shared empty text.
    d.AssignText("");
    EXPECT_EQ(a.Text(), probe.Text());
    EXPECT_EQ(b.Text(), probe.Text());
    EXPECT_EQ(c.Text(), probe.Text());
    EXPECT_EQ(d.Text(), probe.Text());
    EXPECT_EQ(probe.RefCount(), base + 4);
  }
  EXPECT_EQ(probe.RefCount(), base);
  EXPECT_GE(base, 10000);
}

TEST(String, CopiesShareAndWritersUnshare) {
  String a("abcdef");
  String b = a;
  EXPECT_EQ(a.Text(), b.Text());
  EXPECT_EQ(a.RefCount(), 2);
  // Writing to a shared text gives b its own block first, so a keeps all six letters and its count
  // falls back to 1.
  b.SetLength(3);
  EXPECT_NE(a.Text(), b.Text());
  EXPECT_STREQ(a.Text(), "abcdef");
  EXPECT_STREQ(b.Text(), "abc");
  EXPECT_EQ(a.RefCount(), 1);

  const char* before = a.Text();
  a.SetLength(3);  // unshared: resized in place (the block may move, the text stays)
  EXPECT_EQ(a.Length(), 3);
  EXPECT_EQ(a.Text()[3], 0);
  EXPECT_EQ(std::string(a.Text()), "abc");
  (void)before;

  String empty, e2 = empty;
  empty.MakeUnique();  // a shared empty text stays the shared empty text
  EXPECT_EQ(empty.Text(), e2.Text());
}

TEST(String, AssignFromOwnTextIsSafe) {
  String s("hello world");
  s.Assign(s.Text() + 6, 5);  // sole holder: the old block is freed only after the copy
  EXPECT_STREQ(s.Text(), "world");
  // Here the source is the whole own text, not a part of it.
  s.AssignText(s.Text());
  EXPECT_STREQ(s.Text(), "world");
}

TEST(String, EmbeddedZerosCountInTheLength) {
  String s;
  s.Assign("a\0b", 3);
  EXPECT_EQ(s.Length(), 3);
  // Compares four bytes, so the terminator behind the b is checked too.
  EXPECT_EQ(std::memcmp(s.Text(), "a\0b", 4), 0);
}

// Cut to 32 bits, a length of 2^32 + 5 would pass as 5. The exception must also come before any
// change, so the old text and the empty builder are checked afterwards.
TEST(String, LengthsBeyond32BitsThrowInsteadOfBeingCut) {
  String s("keep");
  static const char byte = 'x';
  // The view is never read: the length is refused first.
  StringView huge(&byte, (uint64_t(1) << 32) + 5);
  EXPECT_THROW(s.AssignView(huge), Exception);
  EXPECT_STREQ(s.Text(), "keep");
  StringBuilder b;
  EXPECT_THROW(b.AppendView(huge), Exception);
  EXPECT_EQ(b.Length(), 0);
}

TEST(WString, SameRulesInSixteenBitUnits) {
  WString w;
  // Length counts char16_t units, not bytes, and the returned pointer is writable for that many
  // units.
  char16_t* p = w.SetLength(2);
  p[0] = u'Ж';
  p[1] = u'x';
  WString copy = w;
  EXPECT_EQ(copy.RefCount(), 2);
  copy.SetLength(1);
  EXPECT_EQ(w.Length(), 2);
  EXPECT_EQ(copy.Text()[0], u'Ж');
  EXPECT_EQ(copy.Text()[1], 0);
}

TEST(StringBuilder, GrowthAndTermination) {
  StringBuilder b;
  EXPECT_TRUE(b.IsShared());
  // Zero and negative lengths are ignored before any block is taken, so the builder still points
  // at the shared empty text.
  b.Append("x", 0).Append("x", -4);
  EXPECT_TRUE(b.IsShared());
  EXPECT_STREQ(b.Data(), "");
  b.AppendChar('a');
  EXPECT_EQ(b.Capacity(), 128);
  for (int i = 1; i < 127; ++i) b.AppendChar('a');
  EXPECT_EQ(b.Capacity(), 128);  // 127 bytes and the 0 byte fill the first block
  b.AppendChar('b');
  // The 128th byte grows the block to 2 * (127 + 1) + 2 = 258, written here from the old length.
  EXPECT_EQ(b.Capacity(), 2 * 127 + 4);
  EXPECT_EQ(b.Data()[128], 0);
  StringBuilder c;
  c.Append("12345", 5);
  EXPECT_EQ(c.Capacity(), 128);
  std::string big(200, 'z');
  c.Append(big.data(), int64_t(big.size()));
  // The rule counts the added bytes as well: 2 * (5 + 200) + 2 = 412.
  EXPECT_EQ(c.Capacity(), 2 * (5 + 200) + 2);
}

// Every short length the appends copy themselves, from sources at every alignment, against
// the same bytes kept in a std::string; the text stays terminated behind each piece.
TEST(StringBuilder, ShortAppendsOfEveryLength) {
  std::string source;
  // Neighbouring bytes differ, so a copy shifted by one place cannot pass. The furthest read ends
  // at 8 + 70 + 70 = 148, within the 200 bytes.
  for (int i = 0; i < 200; ++i) source.push_back(char('!' + i % 90));
  StringBuilder b;
  std::string expected;
  for (size_t n = 1; n <= 70; ++n) {
    // Nine consecutive starting points cover every offset within 8 bytes, for each length.
    for (size_t from = 0; from < 9; ++from) {
      b.Append(source.data() + from + n, int64_t(n));
      expected.append(source, from + n, n);
      ASSERT_EQ(b.Data()[b.Length()], 0) << n;
    }
  }
  EXPECT_EQ(std::string(b.Data(), size_t(b.Length())), expected);
  b.AppendBuilder(b);  // its own text, without growth once there is room
  expected += expected;
  EXPECT_EQ(std::string(b.Data(), size_t(b.Length())), expected);
}

TEST(StringBuilder, AppendingItsOwnTextAcrossGrowth) {
  StringBuilder b;
  b.AppendText("abc");
  while (b.Free() >= b.Length()) b.AppendChar('d');  // the next self-append must grow
  // The loop stops at 64 characters with 63 bytes free in the block of 128. The append then has to
  // replace the block that also holds its source, so the old bytes must remain readable until they
  // are copied.
  const std::string before(b.Data(), size_t(b.Length()));
  b.AppendBuilder(b);
  EXPECT_EQ(std::string(b.Data(), size_t(b.Length())), before + before);
}

TEST(StringBuilder, Numbers) {
  StringBuilder b;
  // The smallest int is written as a difference because 2147483648 alone does not fit an int.
  b.AppendInt(-2147483647 - 1).AppendChar(' ').AppendLong(-5).AppendChar(' ').AppendUInt(4294967295u)
      .AppendChar(' ').AppendUInt64(18446744073709551615ull);
  EXPECT_STREQ(b.Data(), "-2147483648 -5 4294967295 18446744073709551615");
}

// Pins the edges of the format: about 15 significant digits, no sign on zero or infinity, and an
// exponent only for far magnitudes. 2^63 is one past the int64_t range, so it is rounded to
// 922337203685478 and padded with four zeros instead of being printed exactly.
TEST(FormatDouble, Table) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {2.0, "2"},
      {-2.5, "-2.5"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {1e-5, "0.00001"},
      {1e-20, "0.00000000000000000001"},
      {1e20, "100000000000000000000"},
      {1.5e20, "1.5e+20"},
      {1e21, "1e+21"},
      {1e-21, "9.9999999999999991e-22"},
      {9223372036854775808.0, "9223372036854780000"},
      {1e15 + 0.3, "1000000000000000"},
      {std::numeric_limits<double>::infinity(), "Inf"},
      {-std::numeric_limits<double>::infinity(), "Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::denorm_min(), "4.9406564584124654e-324"},
      {-123456789.0, "-123456789"},
      {0.5, "0.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fmt(c.value), c.text) << c.text;
}

// The former rendering, digit by digit with printf for the far ranges: the reference every
// faster form must match byte for byte.
std::string ReferenceFormat(double value) {
  // Entry k holds 10^(k - 5), hence the + 5 where it is indexed.
  static const double kPow10[] = {
      1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28,
      1e29, 1e30, 1e31, 1e32, 1e33, 1e34, 1e35};
  auto printf17g = [](double v) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return std::string(buffer, size_t(n));
  };
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int e = int((bits >> 52) & 0x7FF);
  const uint64_t m = bits & ((uint64_t(1) << 52) - 1);
  // The sign bit is in neither e nor m, so -0.0 gives "0" here, and -infinity gives "Inf" below.
  if (e == 0 && m == 0) return "0";
  if (e == 0x7FF) return m == 0 ? "Inf" : "NaN";
  // Subnormal numbers have no implicit leading bit, so the estimate from the exponent would not
  // hold for them.
  if (e == 0) return printf17g(value);
  // 19728 / 65536 approximates log10(2), which turns the binary exponent into a decimal one. For
  // 123.456 the binary exponent is 6, and (6 * 19728 >> 16) + 1 = 2. The result can be one less
  // than the number of digits before the point.
  const int estimate = ((e - 1023) * 19728 >> 16) + 1;
  // These limits also keep the table index 15 - estimate + 5 within 0 to 40, the whole of kPow10.
  if (estimate > 20 || estimate < -20) return printf17g(value);
  int64_t mantissa;
  int exponent = 0;
  // The range is tested before the cast, because converting a double outside int64_t is undefined.
  // Whole numbers within it skip the rounding and keep all their digits.
  const bool whole = value >= -9223372036854775808.0 && value < 9223372036854775808.0 &&
                     double(int64_t(value)) == value;
  if (whole) {
    mantissa = int64_t(value);
  } else {
    exponent = estimate - 15;
    // Scales to a 15 or 16 digit integer, rounded half away from zero. 123.456 has estimate 2 and
    // exponent -13, so it becomes 1234560000000000; dropping ten zeros leaves 123456 with exponent
    // -3.
    const double scaled = value * kPow10[15 - estimate + 5];
    mantissa = int64_t(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
    // Zero must not reach the loops below, since 0 % 10 is 0 and they would never end.
    if (mantissa == 0) {
      exponent = 0;
    } else if (exponent != 0) {
      while (mantissa % 100000000 == 0) mantissa /= 100000000, exponent += 8;
      while (mantissa % 10 == 0) mantissa /= 10, exponent += 1;
    }
  }
  if (mantissa == 0) return "0";
  std::string digits;
  // Negating as unsigned also works for the smallest int64_t, whose magnitude does not fit the
  // signed type.
  for (uint64_t v = mantissa < 0 ? 0 - uint64_t(mantissa) : uint64_t(mantissa); v; v /= 10)
    digits.insert(digits.begin(), char('0' + v % 10));
  const int count = int(digits.size());
  std::string out = mantissa < 0 ? "-" : "";
  if (exponent >= 0) return out + digits + std::string(size_t(exponent), '0');
  // The point falls inside the digits: 123456 with exponent -3 has 6 - 3 = 3 digits before it,
  // giving 123.456.
  if (-exponent < count) return out + digits.substr(0, size_t(count + exponent)) + "." + digits.substr(size_t(count + exponent));
  // The point falls before all digits: 1 with exponent -5 needs 5 - 1 = 4 zeros, giving 0.00001.
  return out + "0." + std::string(size_t(-exponent - count), '0') + digits;
}

TEST(FormatDouble, MatchesTheReferenceOverManyValues) {
  std::mt19937_64 random(20261217);
  std::vector<double> values;
  for (int i = 0; i < 100000; ++i) {
    const uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);                                           // any bit pattern
    values.push_back(double(int64_t(random()) >> (random() % 64)));  // whole numbers of every size
    values.push_back(double(int64_t(random() % 2000001) - 1000000) / std::pow(10.0, double(random() % 22)));
    // Binary scales from -70 to 69 cross both limits where the rendering changes to printf.
    values.push_back(std::ldexp(double(random() % 1000000), int(random() % 140) - 70));
  }
  // Powers of ten and their neighbours are where the digit count, and so the estimate, is most
  // easily off by one.
  for (double p = 1; p < 1e22; p *= 10) values.insert(values.end(), {p, -p, p - 1, p + 1, 1 / p, -1 / p});
  // The first literal rounds to 2^63, just outside int64_t, while the second is the smallest value
  // inside it.
  values.insert(values.end(), {9223372036854775807.0, -9223372036854775808.0, 1e35, 1e-35, 0.1 + 0.2});
  // On failure the value is printed in hexadecimal, which identifies the double exactly.
  for (double v : values) ASSERT_EQ(Fmt(v), ReferenceFormat(v)) << std::hexfloat << v;
}

TEST(StringBuilder, NumbersMatchPrintf) {
  std::mt19937_64 random(7);
  std::vector<uint64_t> values = {0, 1, 9, 10, 99, 100, 2147483647, 2147483648u, 4294967295u, 4294967296u,
                                  9223372036854775807u, 9223372036854775808u, 18446744073709551615u};
  // The random shift spreads the values over all bit lengths; unshifted ones would nearly all have
  // 19 or 20 digits.
  for (int i = 0; i < 20000; ++i) values.push_back(random() >> (random() % 64));
  for (uint64_t v : values) {
    char expected[64];
    StringBuilder b;
    // The 32-bit appends get the low half of each value: 4294967295 is tested as -1 here and
    // 4294967296 as 0.
    b.AppendInt(int32_t(uint32_t(v)));
    std::snprintf(expected, sizeof expected, "%d", int32_t(uint32_t(v)));
    ASSERT_STREQ(b.Data(), expected);
    b.Clear();
    b.AppendUInt(uint32_t(v));
    std::snprintf(expected, sizeof expected, "%u", uint32_t(v));
    ASSERT_STREQ(b.Data(), expected);
    b.Clear();
    b.AppendUInt64(v);
    std::snprintf(expected, sizeof expected, "%" PRIu64, v);
    ASSERT_STREQ(b.Data(), expected);
  }
}

// An append of exactly the free bytes stays in the block; one byte more grows by the rule.
TEST(StringBuilder, FillsTheBlockBeforeGrowing) {
  StringBuilder b;
  b.Append("12345", 5);
  // 128 bytes less 5 of text and 1 for the terminator.
  ASSERT_EQ(b.Free(), 122);
  const std::string fill(122, 'f');
  b.Append(fill.data(), int64_t(fill.size()));
  EXPECT_EQ(b.Capacity(), 128);
  EXPECT_EQ(b.Free(), 0);
  EXPECT_EQ(b.Data()[127], 0);
  b.AppendText("g");
  EXPECT_EQ(b.Capacity(), 2 * (127 + 1) + 2);
  EXPECT_EQ(std::string(b.Data()), "12345" + fill + "g");
  // Null and empty texts add nothing.
  b.AppendText(nullptr).AppendText("");
  EXPECT_EQ(b.Length(), 128);
  String s("tail");
  b.AppendString(s).AppendString(String()).AppendView(StringView("!"));
  EXPECT_EQ(std::string(b.Data() + 128), "tail!");
}

// Reserved room is taken at once and kept by the appends that fill it; a reserve within the
// free room changes nothing, and the text stays as it was.
TEST(StringBuilder, ReserveMakesRoomOnce) {
  StringBuilder b;
  b.Reserve(0);
  EXPECT_TRUE(b.IsShared());
  b.AppendText("ab");
  b.Reserve(500);
  // Exactly the requested room, where an append of 500 bytes would have grown the block to 2 * (2
  // + 500) + 2.
  EXPECT_EQ(b.Free(), 500);
  EXPECT_EQ(std::string(b.Data()), "ab");
  const char* block = b.Data();
  b.Reserve(10);
  const std::string fill(500, 'f');
  b.Append(fill.data(), int64_t(fill.size()));
  // An unchanged pointer shows that neither the smaller reserve nor the filling append moved the
  // block.
  EXPECT_EQ(b.Data(), block);
  EXPECT_EQ(b.Free(), 0);
  EXPECT_EQ(std::string(b.Data()), "ab" + fill);
}

// Text written in place behind the text: the block grows as an append of the room would grow
// it, only what Extend adds counts, and the text stays terminated; pieces of random lengths
// give what appends of them give.
TEST(StringBuilder, TailWrittenInPlaceMatchesAppends) {
  StringBuilder b;
  char* p = b.Tail(3);
  EXPECT_FALSE(b.IsShared());
  EXPECT_EQ(b.Capacity(), 128);  // as the first append of 3 bytes
  std::memcpy(p, "abc", 3);
  // Only two of the three written bytes are taken, so the terminator has to overwrite the c.
  b.Extend(2);
  EXPECT_EQ(std::string(b.Data()), "ab");
  EXPECT_EQ(b.Free(), 125);
  b.Extend(0);
  EXPECT_EQ(b.Length(), 2);

  std::mt19937 random(17);
  StringBuilder inPlace, appended;
  std::string expected;
  for (int i = 0; i < 400; ++i) {
    const size_t room = random() % 300;
    const size_t used = room ? random() % (room + 1) : 0;
    std::string piece(used, char('a' + i % 26));
    const int64_t capacityBefore = inPlace.Capacity();
    const int32_t freeBefore = inPlace.Free();
    char* tail = inPlace.Tail(int64_t(room));
    // Room that is already free must not cause growth.
    if (int64_t(room) <= freeBefore) {
      EXPECT_EQ(inPlace.Capacity(), capacityBefore);
    }
    EXPECT_GE(inPlace.Free(), int32_t(room));
    std::memcpy(tail, piece.data(), used);
    inPlace.Extend(int64_t(used));
    appended.Append(piece.data(), int64_t(used));
    expected += piece;
    ASSERT_EQ(inPlace.Length(), int32_t(expected.size()));
    // Reading up to the first 0 byte checks the terminator along with the text.
    ASSERT_EQ(std::string(inPlace.Data()), expected);
  }
  EXPECT_EQ(std::string(appended.Data()), expected);
}

// Copies of one text released on many threads at once, among empty handles taken and dropped
// there too: the count of the shared block comes back exactly.
TEST(String, CountsStayExactAcrossThreads) {
  const String shared("shared text");
  String emptyFromHere;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&shared, &emptyFromHere] {
      // Each round copies, moves and clears handles, so the count of the shared block rises and
      // falls on eight threads at once. One lost update would leave the final count different from
      // 1.
      for (int i = 0; i < 20000; ++i) {
        String a = shared, b, c = emptyFromHere;
        b = a;
        c = std::move(b);
        a = String();
      }
    });
  for (std::thread& t : threads) t.join();
  // Read only after the joins, when shared is the sole remaining holder.
  EXPECT_EQ(shared.RefCount(), 1);
  String moved(std::move(emptyFromHere));  // an empty handle made here, its copies dropped elsewhere
  EXPECT_TRUE(moved.IsEmpty());
}

TEST(StringView, TrimSkipStartsWith) {
  EXPECT_TRUE(StringView(" \t ").Trim().IsEmpty());
  StringView v(" a b  ");
  v.Trim();
  EXPECT_EQ(std::string(v.Data(), v.Length()), "a b");
  StringView t("a\t");
  EXPECT_EQ(t.Trim().Length(), 2u);  // a trailing tab stays

  const char* text = "   ";
  StringView blanks(text);
  blanks.Trim();
  // Trimming blanks alone leaves the pointer at the end of the text, whereas skipping the whole
  // text, below, leaves it null.
  EXPECT_EQ(blanks.Data(), text + 3);
  EXPECT_EQ(blanks.Length(), 0u);

  StringView s("abc");
  s.Skip(3);
  EXPECT_EQ(s.Data(), nullptr);
  EXPECT_EQ(s.Length(), 0u);
  StringView w("abcdef");
  EXPECT_TRUE(w.StartsWith(""));
  EXPECT_TRUE(w.StartsWith("abc"));
  // A prefix longer than the text must be refused, not compared past the end.
  EXPECT_FALSE(w.StartsWith("abcdefg"));
  EXPECT_FALSE(w.StartsWith("abd"));
}

// In Windows-1251 ё and Ё lie 0x10 apart, unlike the 0x20 between я and Я, so one fixed offset
// cannot fold both pairs. Folding joins cases only: е and ё stay different. A null text equals an
// empty one.
TEST(StringView, EqualsNoCaseFoldsWindows1251) {
  EXPECT_TRUE(StringView("ёлка Ель"_w1251).EqualsNoCase("ЁЛКА ЕЛЬ"_w1251));
  EXPECT_TRUE(StringView("Qvx.Conf").EqualsNoCase("QVX.CONF"));
  EXPECT_FALSE(StringView("abc").EqualsNoCase("abcd"));
  EXPECT_FALSE(StringView("ель"_w1251).EqualsNoCase("ёль"_w1251));
  EXPECT_TRUE(StringView("").EqualsNoCase(nullptr));
  EXPECT_FALSE(StringView("a").EqualsNoCase(nullptr));
}

TEST(Cp1251Literal, GoldenBytes) {
  const char* text = "Ёж ёлка Я я № €"_w1251;
  const unsigned char expected[] = {0xA8, 0xE6, 0x20, 0xB8, 0xEB, 0xEA, 0xE0, 0x20, 0xDF,
                                    0x20, 0xFF, 0x20, 0xB9, 0x20, 0x88, 0x00};
  // The size includes the final 0x00, so the literal must be one byte per character and end right
  // after the last one.
  EXPECT_EQ(std::memcmp(text, expected, sizeof expected), 0);
}

}  // namespace
}  // namespace adt
