// Literals: numbers, dates, quoted texts, parameter values of every type and formula
// constants of every value kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "sqlgen/literals.h"
#include "sqlgen/messages.h"
#include "tests/sqlgen/fakes.h"

namespace sqlgen {
namespace {

using test::Thrown;
using namespace std::string_literals;

// A refusal thrown by AppendParamLiteral passes through, so tests can wrap this call in Thrown.
// The result is made from a C string and would end at a zero byte, so the values given here hold
// none.
std::string Param(int32_t kind, const SqlValue& v) {
  adt::StringBuilder b;
  AppendParamLiteral(DialectByKind(kind), v, b);
  return b.Data();
}

std::string Double(double x) {
  adt::StringBuilder b;
  AppendDoubleLiteral(x, b);
  return b.Data();
}

TEST(LiteralsTest, ZeroPadded) {
  struct Case {
    uint32_t value;
    // A minimum width, not a limit: 123 with two digits stays "123", and zero with no digits still
    // gives "0".
    int32_t digits;
    const char* text;
  } cases[] = {{5, 2, "05"}, {7, 3, "007"}, {2024, 4, "2024"}, {123, 2, "123"}, {0, 4, "0000"}, {9, 1, "9"}, {0, 0, "0"}};
  for (const Case& c : cases) {
    adt::StringBuilder b;
    AppendZeroPadded(c.value, c.digits, b);
    EXPECT_STREQ(b.Data(), c.text) << c.value << "/" << c.digits;
  }
}

TEST(LiteralsTest, DayNumberSplit) {
  // Day 0 is 1899-12-30. Half a day gives 12:00, and 1/86400000 of a day is one millisecond.
  DayParts p = SplitDayNumber(0.5 + 1.0 / 86400000);
  EXPECT_EQ(p.year, 1899);
  EXPECT_EQ(p.month, 12);
  EXPECT_EQ(p.day, 30);
  EXPECT_EQ(p.hour, 12);
  EXPECT_EQ(p.minute, 0);
  EXPECT_EQ(p.millisecond, 1);
  // What is missing to the next day is 1e-10 of a day, about 0.009 ms. Rounded to milliseconds,
  // the time is a full 24 hours, which must carry into the date: day 45000 is 2023-03-15, so the
  // result is the 16th at 00:00 and not the 15th at hour 24.
  p = SplitDayNumber(45000.9999999999);  // the fraction comes to a whole day
  EXPECT_EQ(p.day, 16);
  EXPECT_EQ(p.hour, 0);
  // The sign applies to the whole days alone: -1 day gives the 29th, and the remaining 0.25 counts
  // forward from its midnight. Plain subtraction would give the 28th at 18:00.
  p = SplitDayNumber(-1.25);  // whole days toward zero: 1899-12-29 at 06:00
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(p.hour, 6);
  // Day 2958465 is 9999-12-31, the last day accepted; a time within it is still valid.
  p = SplitDayNumber(2958465.5);
  EXPECT_EQ(p.year, 9999);
  EXPECT_EQ(p.day, 31);
}

TEST(LiteralsTest, UnwritableDatesAreRefused) {
  // 2958466.0 is the first day of year 10000, one past the last writable day. NaN, infinity and
  // the huge values must be refused before they are turned into whole days.
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e10, 2958466.0}) {
    // Finding the message at position 0 checks a prefix, so the error may go on with details of
    // its own.
    EXPECT_EQ(Thrown([&] { SplitDayNumber(x); }).rfind(msg::kDateOutOfRange, 0), 0u) << x;
    EXPECT_EQ(Thrown([&] { Param(8, SqlValue::Double(x, SQLV_DATE)); }).rfind(msg::kDateOutOfRange, 0), 0u) << x;
  }
}

// A double literal is the shortest text that reads back as the same double, complete when it
// already reads as an approximate number; long whole numbers take an exponent.
TEST(LiteralsTest, DoubleLiterals) {
  // Whole numbers get ".0" unless an exponent already marks them as approximate, as in "1e+21".
  // The switch to an exponent lies between 17 and 18 digits: 12345678901234568.0 is written out,
  // 123456789012345680.0 is not. Negative zero loses its sign.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3, "3.0"},
      {2.5, "2.5"},
      {0, "0.0"},
      {-0.0, "0.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1e-7, "1e-07"},
      {1e-300, "1e-300"},
      {0.30000000000000004, "0.30000000000000004"},
      {-0.1 - 0.2, "-0.30000000000000004"},
      {4503599627370497.0, "4503599627370497.0"},
      {12345678901234568.0, "12345678901234568.0"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {-1.2345678901234568e20, "-1.2345678901234568e+20"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    const std::string text = Double(c.value);
    EXPECT_EQ(text, c.text) << c.text;
    // Reading the text back must give exactly the same double, with no tolerance. Negative zero
    // passes too, because it compares equal to 0.0.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << text;
  }
}

TEST(LiteralsTest, NonFiniteNumbersAreRefused) {
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(Thrown([&] { Double(x); }).rfind(msg::kNumberNotFinite, 0), 0u) << x;
    EXPECT_EQ(Thrown([&] { Param(7, SqlValue::Double(x)); }).rfind(msg::kNumberNotFinite, 0), 0u) << x;
  }
}

TEST(LiteralsTest, ParamLiteralsOfEveryType) {
  adt::WString wide;
  // The four characters take different paths to Windows-1251: the letter has a byte, the quote is
  // split out of the literal, the euro sign becomes byte 0x88 and the check mark falls back to
  // "?".
  char16_t* w = wide.Allocate(4);
  w[0] = u'Щ';
  w[1] = u'\'';
  w[2] = u'€';
  w[3] = u'✓';  // no Windows-1251 byte
  struct Case {
    int32_t kind;
    SqlValue value;
    std::string text;
  };
  // A quote inside a text ends the literal and is joined on as a literal of its own, '''', with
  // "+" on kind 3 and "||" on kinds 7 and 8. NULL wins over the type, and the unknown type 99
  // writes nothing at all.
  const Case cases[] = {
      {7, SqlValue::Null(SQLV_INT), "null"},
      {7, SqlValue(), "null"},
      {7, SqlValue::Int(-42), "-42"},
      {7, SqlValue::Double(3), "3.0"},
      {3, SqlValue::Text("a'b"), "'a'+''''+'b'"},
      {8, SqlValue::Text("it's"), "'it'||''''||'s'"},  // no ::text: the generic quoting
      {7, SqlValue::Text("большой\\текст"_w1251, SQLV_TEXT), "'"s + "большой\\текст"_w1251 + "'"},
      {7, SqlValue::Double(0.5, SQLV_DATE), "'1899.12.30 12:00:00'"},
      {7, SqlValue::Wide(wide), "'"s + "Щ"_w1251 + "'||''''||'\x88?'"},
      {8, SqlValue::Int(1, SQLV_BOOL), "TRUE"},
      {8, SqlValue::Int(0, SQLV_BOOL), "FALSE"},
      {10, SqlValue::Int(5, SQLV_BOOL), "true"},
      {0, SqlValue::Int(1, SQLV_BOOL), "1"},  // InterBase and Firebird flags are small integers
      {0, SqlValue::Int(0, SQLV_BOOL), "0"},
      {0, SqlValue::Double(1.25 + 1.0 / 86400000, SQLV_DATE), "timestamp '1899-12-31 06:00:00.001'"},
      {7, SqlValue::Int(0, SQLV_BOOL), "0"},
      {7, SqlValue::Int(3, 99), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Param(c.kind, c.value), c.text) << c.kind << " type " << c.value.type;
}

TEST(LiteralsTest, BoolWithoutWordWritesNothing) {
  // A local copy, so clearing the word leaves the record that other tests look up unchanged. With
  // its word in place, kind 7 writes "0" for false.
  SqlDialect d = DialectByKind(7);
  d.falseWord = nullptr;
  adt::StringBuilder b;
  AppendParamLiteral(d, SqlValue::Int(0, SQLV_BOOL), b);
  EXPECT_EQ(b.Length(), 0);
}

// The caller then fills the one field that goes with the value kind: intValue, value or text. A
// null constant needs none.
ExpressionToken Constant(int32_t valueKind) {
  ExpressionToken t;
  t.kind = 2;
  t.valueKind = valueKind;
  return t;
}

std::string Const(int32_t kind, bool quote, int32_t result, const ExpressionToken& t) {
  adt::StringBuilder b;
  AppendConstantLiteral(DialectByKind(kind), quote, result, t, b);
  return b.Data();
}

TEST(LiteralsTest, ConstantsOfEveryValueKind) {
  // The result type shapes the literal only when quoting is on: 12 becomes '12' for result 3 and
  // TRUE for result 7, since nonzero counts as true. With quoting off it stays 12 for both.
  ExpressionToken i = Constant(kConstInt);
  i.intValue = 12;
  EXPECT_EQ(Const(7, true, 1, i), "12");
  EXPECT_EQ(Const(7, true, 3, i), "'12'");
  EXPECT_EQ(Const(7, false, 3, i), "12");
  EXPECT_EQ(Const(8, true, 7, i), "TRUE");
  EXPECT_EQ(Const(8, false, 7, i), "12");
  // A marked integer is written as the dialect's boolean word even with quoting off and a result
  // type that is not boolean.
  i.boolMark = 1;
  i.intValue = 0;
  EXPECT_EQ(Const(10, false, 1, i), "false");

  ExpressionToken d = Constant(kConstDouble);
  d.value = 2;
  EXPECT_EQ(Const(7, true, 2, d), "2.0");
  EXPECT_EQ(Const(7, true, 3, d), "'2.0'");
  ExpressionToken n = Constant(kConstNumber);
  n.value = 1e21;
  EXPECT_EQ(Const(7, false, 2, n).find(".0"), std::string::npos);
  n.value = std::nan("");
  EXPECT_EQ(Thrown([&] { Const(7, false, 2, n); }).rfind(msg::kNumberNotFinite, 0), 0u);

  ExpressionToken date = Constant(kConstDate);
  date.value = 45000.5;
  EXPECT_EQ(Const(10, true, 4, date), "(TIMESTAMP '2023-03-15 12:00:00')");

  // On kind 8 a text constant carries the ::text cast, which the same text as a parameter value
  // does not get.
  ExpressionToken text = Constant(kConstText);
  text.text = "a'b";
  EXPECT_EQ(Const(8, true, 3, text), "'a'||''''||'b'::text");
  EXPECT_EQ(Const(3, true, 3, text), "'a'+''''+'b'");

  // The value is in days. Kinds 6 and 8 write seconds, 1.5 * 86400 = 129600, with a minus sign
  // inside the quotes; kinds 3 and 0 write the plain day count.
  ExpressionToken interval = Constant(kConstInterval);
  interval.value = 1.5;
  EXPECT_EQ(Const(8, true, 4, interval), "interval '129600' second");
  EXPECT_EQ(Const(3, true, 4, interval), "1.5");
  EXPECT_EQ(Const(0, true, 4, interval), "1.5");  // Firebird has no INTERVAL: it adds days as numbers
  interval.value = -0.5;
  EXPECT_EQ(Const(6, true, 4, interval), "interval '-43200' second");

  // A null constant is written as the neutral value of its result type: 0 for types 1, 2 and 5, an
  // empty text for 3. Type 4 gives a real null, to which kind 8 adds a cast.
  const ExpressionToken null = Constant(kConstNull);
  EXPECT_EQ(Const(7, true, 1, null), "0");
  EXPECT_EQ(Const(7, true, 2, null), "0");
  EXPECT_EQ(Const(7, true, 5, null), "0");
  EXPECT_EQ(Const(7, true, 3, null), "''");
  EXPECT_EQ(Const(7, true, 4, null), "null");
  EXPECT_EQ(Const(8, true, 4, null), "null::timestamp without time zone");
  EXPECT_EQ(Const(8, true, 7, null), "null::boolean");
}

// The writers of a text, an integer and a number give what AppendValue gives for the value
// made first: the same text behind what was written, the same bound values, the same refusals.
TEST(LiteralsTest, ValueWritersMatchAppendValueOfTheMadeValue) {
  struct Outcome {
    std::string text;
    std::vector<std::string> binds;
    std::string error;
  };
  // The double goes in as raw bytes, so a NaN matches itself and the two zeros differ. The text is
  // taken by length to keep zero bytes; of the wide text only the length is compared.
  auto bound = [](const SqlValue& v) {
    std::string d(reinterpret_cast<const char*>(&v.doubleValue), sizeof v.doubleValue);
    return std::to_string(v.isNull) + "/" + std::to_string(v.type) + "/" + std::to_string(v.intValue) + "/" + d + "/" +
           std::string(v.text.Text(), size_t(v.text.Length())) + "/" + std::to_string(v.wideText.Length()) + "/" +
           std::to_string(v.carriedInt) + "/" + v.carriedText.Text();
  };
  // Output and binds start out filled, so a writer that clears or overwrites instead of appending
  // shows up. After a refusal the state left behind is compared as well.
  auto run = [&](auto write) {
    Outcome o;
    adt::StringBuilder out;
    out.AppendText("x = ");
    std::vector<SqlValue> binds(1, SqlValue::Int(5));
    try {
      write(out, binds);
    } catch (const adt::Exception& e) {
      o.error = e.what();
    }
    o.text.assign(out.Data(), size_t(out.Length()));
    for (const SqlValue& v : binds) o.binds.push_back(bound(v));
    return o;
  };
  auto expectSame = [](const Outcome& a, const Outcome& b, const std::string& what) {
    EXPECT_EQ(a.text, b.text) << what;
    EXPECT_EQ(a.binds, b.binds) << what;
    EXPECT_EQ(a.error, b.error) << what;
  };
  // The fixed seed makes each run test the same sequence, so a failure can be repeated.
  std::mt19937 random(20261217);
  // Mixes plain characters with those that matter to quoting: quote, backslash, zero byte and a
  // byte above 127.
  const char pieces[] = {'a', 'Z', '\'', '\\', '\0', ' ', '%', char(0xE0), '"', '1'};
  const double numbers[] = {0.0, -1.5, 45000.5, 2958465.99, 2958466.0, -693594.0, -693594.5, 1e300, 1.0 / 3,
                            std::numeric_limits<double>::infinity(), std::nan("")};
  for (int round = 0; round < 3000; ++round) {
    const int32_t kind = std::vector<int32_t>{0, 3, 6, 7, 8, 10}[random() % 6];
    const SqlDialect& d = DialectByKind(kind);
    const bool inlineValue = random() % 2;
    std::string raw;
    // Zero to six pieces, so empty texts occur too.
    for (int n = int(random() % 7); n > 0; --n) raw += pieces[random() % sizeof pieces];
    adt::String text;
    text.Assign(raw.data(), int64_t(raw.size()));
    const auto i = int32_t(random());
    // About two thirds come from the table of edge values. The rest are 32-bit integers divided by
    // 64, which a double holds exactly and which reach about 33 million either way, far beyond the
    // writable dates.
    const double x = random() % 3 ? numbers[random() % std::size(numbers)] : double(int32_t(random())) / 64;
    const std::string what = std::to_string(kind) + (inlineValue ? " inline " : " bound ") + std::to_string(x);
    expectSame(run([&](adt::StringBuilder& o, std::vector<SqlValue>& b) { AppendTextValue(d, text, inlineValue, o, b); }),
               run([&](adt::StringBuilder& o, std::vector<SqlValue>& b) {
                 AppendValue(d, SqlValue::Text(text), inlineValue, o, b);
               }),
               what + " text " + raw);
    expectSame(run([&](adt::StringBuilder& o, std::vector<SqlValue>& b) { AppendIntValue(i, inlineValue, o, b); }),
               run([&](adt::StringBuilder& o, std::vector<SqlValue>& b) {
                 AppendValue(d, SqlValue::Int(i), inlineValue, o, b);
               }),
               what + " int");
    // The same number goes through both types because their limits differ: 2958466.0 is a valid
    // number but no writable date.
    for (const int32_t type : {SQLV_DOUBLE, SQLV_DATE})
      expectSame(
          run([&](adt::StringBuilder& o, std::vector<SqlValue>& b) { AppendDoubleValue(d, x, type, inlineValue, o, b); }),
          run([&](adt::StringBuilder& o, std::vector<SqlValue>& b) {
            AppendValue(d, SqlValue::Double(x, type), inlineValue, o, b);
          }),
          what + " type " + std::to_string(type));
  }
}

TEST(LiteralsTest, DataTypeToValueType) {
  // Pairs of data type and expected value type. The two sides outside the range 0 to 13 differ: -1
  // gives 2, while 14 gives 0.
  const int32_t expected[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3},  {4, 5},  {5, 2},  {6, 2},  {7, 7},
                                 {8, 4}, {9, 3}, {10, 2}, {11, 1}, {12, 3}, {13, 6}, {-1, 2}, {14, 0}};
  for (const auto& e : expected) EXPECT_EQ(ValueTypeOfDataType(e[0]), e[1]) << e[0];
}

}  // namespace
}  // namespace sqlgen
