// The parameter readers: definition blocks, request values, value blocks, IN-lists, host
// conversions, date periods with exact day numbers, and numbers read without the locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/process.h"

#include "sqlgen/messages.h"
#include "tests/sqlgen/reader_fixture.h"

namespace sqlgen::test {
namespace {

class ParamReaderTest : public ReaderTest {
 protected:
  void ReadParams(SqlSearch& s, const RequestBuilder& block, bool reset = false) {
    adt::TaggedBufferReader r(block.Data().data(), block.Size());
    s.ReadParams(r, s.params, reset);
  }
  void Values(SqlSearch& s, const RequestBuilder& block) {
    OnFirstItem(RequestBuilder().Nested(15, block), [&](adt::TaggedReader& r) { s.ReadParamValues(r); });
  }
  void ValueBlock(SqlSearch& s, const RequestBuilder& block) {
    OnFirstItem(RequestBuilder().Nested(26, block), [&](adt::TaggedReader& r) { s.ReadParamValueBlock(r); });
  }
  void InList(SqlSearch& s, const RequestBuilder& block) {
    OnFirstItem(RequestBuilder().Nested(22, block), [&](adt::TaggedReader& r) { s.ReadInListConditions(r); });
  }
};

const SearchParam& Param(const SqlSearch& s, int32_t id) {
  for (const SearchParam& p : s.params)
    if (p.id == id) return p;
  ADD_FAILURE() << "no parameter " << id;
  return s.params.front();
}

void ExpectValue(const SqlValue& v, int32_t type, double number) {
  EXPECT_EQ(v.isNull, 0);
  EXPECT_EQ(v.type, type);
  EXPECT_EQ(type == SQLV_INT || type == SQLV_BOOL ? v.intValue : v.doubleValue, number);
}

TEST_F(ParamReaderTest, DefinitionBlock) {
  auto s = NewSearch();
  RequestBuilder block;
  block.Int(3, 9)  // before the first parameter: read past
      .Pair(1, 1, 7).Int(10, 1).Int(3, 405).Text(16, "b").Int(21, 4)
      .Pair(1, 2, 1).Int(10, 2).Double(11, 2.5).Text(12, "t").Double(13, 45000).Flag(14)
      .Pair(1, 3, 10).Text(12, " 12.5 ").Flag(7).Int(9, 0).Int(17, 0)
      .Pair(1, 4, 3).Text(12, "x").Int(32, 2).Int(33, 6);
  ReadParams(*s, block);
  ASSERT_EQ(s->params.size(), 4u);
  const SearchParam& b = s->params[0];
  ASSERT_EQ(b.values.size(), 1u);
  ExpectValue(b.values[0], SQLV_BOOL, 1);
  EXPECT_EQ(b.type, 405);
  EXPECT_STREQ(b.name.Text(), "b");
  EXPECT_EQ(b.mappedId, 4);
  const SearchParam& i = s->params[1];
  ASSERT_EQ(i.values.size(), 5u);
  ExpectValue(i.values[0], SQLV_INT, 2);
  ExpectValue(i.values[1], SQLV_DOUBLE, 2.5);
  EXPECT_EQ(i.values[2].type, SQLV_STRING);
  ExpectValue(i.values[3], SQLV_DATE, 45000);
  EXPECT_EQ(i.values[4].isNull, 1);
  const SearchParam& n = s->params[2];
  ASSERT_EQ(n.values.size(), 1u);
  ExpectValue(n.values[0], SQLV_DOUBLE, 12.5);
  EXPECT_EQ(n.isNull, 1);
  const SearchParam& f = s->params[3];
  EXPECT_TRUE(f.values.empty());  // bound to a field: values emptied
  EXPECT_EQ(f.tableKey, 2);
  EXPECT_EQ(f.fieldId, 6);
  for (const SearchParam& p : s->params) EXPECT_EQ(p.converted, 1);

  // Without reset a parameter read again keeps its values; with reset it starts over.
  ReadParams(*s, RequestBuilder().Pair(1, 2, 1).Int(10, 3));
  EXPECT_EQ(s->params[1].values.size(), 6u);
  ReadParams(*s, RequestBuilder().Pair(1, 2, 1).Int(10, 3), true);
  EXPECT_EQ(s->params[1].values.size(), 1u);
}

// Numbers of request texts: '.' is the decimal point whatever the locale; everything that is
// not wholly a finite decimal number is refused.
TEST_F(ParamReaderTest, NumbersAreDecimalAndLocaleFree) {
  struct Good {
    const char* text;
    double value;
  } good[] = {{"12.5", 12.5}, {" -3e2 ", -300}, {"+.5", 0.5}, {"", 0}, {"1e-5", 1e-5}, {"7", 7}};
  for (const Good& g : good) {
    auto s = NewSearch();
    ReadParams(*s, RequestBuilder().Pair(1, 1, 2).Text(12, g.text));
    ASSERT_EQ(s->params[0].values.size(), 1u) << g.text;
    ExpectValue(s->params[0].values[0], SQLV_DOUBLE, g.value);
  }
  for (const char* bad : {"nan", "NAN", "inf", "-Infinity", "0x1A", "0x1p3", "1,5", "12abc", "1e999", "abc", "-", "."}) {
    auto s = NewSearch();
    EXPECT_EQ(Thrown([&] { ReadParams(*s, RequestBuilder().Pair(1, 3, 5).Text(12, bad)); }),
              "Недопустимое число в значении параметра (id: 3): \""_w1251 + std::string(bad) + "\"")
        << bad;
    EXPECT_EQ(Thrown([&] { Values(*s, RequestBuilder().Int(1, 3).Text(6, bad)); }),
              "Недопустимое число в значении параметра (id: 3): \""_w1251 + std::string(bad) + "\"")
        << bad;
  }
}

// A locale whose decimal separator is a comma: one the system has, else one built from the C
// library's locale sources into the test's temporary folder. False when neither can be had.
bool UseCommaDecimalLocale() {
  auto comma = [](const char* name) { return std::setlocale(LC_NUMERIC, name) && *std::localeconv()->decimal_point == ','; };
  for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "Russian_Russia.1251"})
    if (comma(name)) return true;
  const std::string dir = ::testing::TempDir() + "qvx_locales";
  if (!std::ifstream(dir + "/ru_RU.UTF-8/LC_NUMERIC")) {
    const std::string command = "mkdir -p " + dir + " && localedef -i ru_RU -f UTF-8 " + dir + "/ru_RU.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
  }
  plat::SetEnvironmentWide("LOCPATH", std::u16string(dir.begin(), dir.end()));
  return comma("ru_RU.UTF-8");
}

TEST_F(ParamReaderTest, NumbersIgnoreTheLocale) {
  if (!UseCommaDecimalLocale()) GTEST_SKIP() << "no locale with a decimal comma here";
  ASSERT_EQ(std::strtod("12.5", nullptr), 12);  // what the C library now reads
  auto s = NewSearch();
  ReadParams(*s, RequestBuilder().Pair(1, 1, 2).Text(12, "12.5").Pair(1, 2, 10));
  Values(*s, RequestBuilder().Int(1, 2).Text(6, "-0.25"));
  std::setlocale(LC_NUMERIC, "C");
  ExpectValue(s->params[0].values[0], SQLV_DOUBLE, 12.5);
  ExpectValue(s->params[1].values[0], SQLV_DOUBLE, -0.25);
  EXPECT_NE(Thrown([&] { ReadParams(*NewSearch(), RequestBuilder().Pair(1, 1, 2).Text(12, "12,5")); }), "");
}

TEST_F(ParamReaderTest, RequestValues) {
  host_.shift = 0.5;
  auto s = NewSearch();
  ReadParams(*s, RequestBuilder().Pair(1, 1, 2).Int(3, 7).Pair(1, 2, 7).Pair(1, 5, 4).Pair(1, 6, 3));
  RequestBuilder values;
  values.Int(1, 1).Flag(2).Int(3, 4).Double(4, 1.25).Double(5, 45000).Text(6, "2.5").Text(6, "")
      .Int(1, 2).Int(3, 1)
      .Int(1, 3).Wide(11, u"Юя").Wide(11, u"").Double(8, 100).Double(9, 200)
      .Int(1, 4).Text(6, "x").Flag(7)
      .Int(1, 5).Int(12, 3)   // a date function: the host's day, as a date
      .Int(1, 6).Int(12, 3);  // data type 3: no value at all
  Values(*s, values);
  const SearchParam& a = Param(*s, 1);
  ASSERT_EQ(a.values.size(), 6u);
  EXPECT_EQ(a.values[0].isNull, 1);
  ExpectValue(a.values[1], SQLV_INT, 4);
  ExpectValue(a.values[2], SQLV_DOUBLE, 1.25);
  ExpectValue(a.values[3], SQLV_DATE, 45000.5);  // through toServerTimeByFormat
  ExpectValue(a.values[4], SQLV_DOUBLE, 2.5);
  EXPECT_EQ(a.values[5].type, SQLV_DOUBLE);  // an empty number text without the Oracle rule is 0
  ExpectValue(Param(*s, 2).values[0], SQLV_BOOL, 1);
  const SearchParam& w = Param(*s, 3);
  ASSERT_EQ(w.values.size(), 4u);
  EXPECT_EQ(w.values[0].type, SQLV_WSTRING);
  EXPECT_EQ(w.values[0].wideText.Length(), 2);
  EXPECT_EQ(w.values[0].wideText.Text()[0], u'Ю');
  EXPECT_EQ(w.values[1].type, SQLV_WSTRING);
  EXPECT_EQ(w.values[1].isNull, 0);
  EXPECT_EQ(w.isPeriod, 1);
  ExpectValue(w.values[3], SQLV_DATE, 200.5);
  EXPECT_TRUE(Param(*s, 4).values.empty());
  EXPECT_EQ(Param(*s, 4).isNull, 1);
  ASSERT_EQ(Param(*s, 5).values.size(), 1u);
  ExpectValue(Param(*s, 5).values[0], SQLV_DATE, 45003);
  EXPECT_EQ(Param(*s, 5).dateFunction, 0);
  EXPECT_TRUE(Param(*s, 6).values.empty());

  // Empty texts are NULL where the dialect says so.
  auto oracle = NewSearch();
  oracle->dialect.flags |= DF_EMPTY_STRING_IS_NULL;
  Values(*oracle, RequestBuilder().Int(1, 1).Text(6, "").Wide(11, u"").Text(6, "s"));
  ASSERT_EQ(oracle->params[0].values.size(), 3u);
  EXPECT_EQ(oracle->params[0].values[0].isNull, 1);
  EXPECT_EQ(oracle->params[0].values[1].isNull, 1);
  EXPECT_EQ(oracle->params[0].values[2].type, SQLV_STRING);

  // A constant through the host.
  host_.constants[8] = {SqlValue::Int(42)};
  Values(*s, RequestBuilder().Int(1, 9).Int(13, 8));
  ASSERT_EQ(s->params.back().values.size(), 1u);
  ExpectValue(s->params.back().values[0], SQLV_INT, 42);

  EXPECT_EQ(Thrown([&] { Values(*s, RequestBuilder().Int(1, 1).Bytes(11, "abc", 3)); }),
            "Invalid tag size(11) [need:4, but:3]");
}

TEST_F(ParamReaderTest, DatesNeedTheHost) {
  SqlSearch s(nullptr, &list_);
  EXPECT_EQ(Thrown([&] { Values(s, RequestBuilder().Int(1, 1).Double(5, 45000)); }),
            "Ошибка получения констант: host == 0 || cls == 0 || env == 0");
  // Without host a date function stays for the validation to report.
  ReadParams(s, RequestBuilder().Pair(1, 1, 4).Int(9, 2));
  EXPECT_EQ(s.params[0].dateFunction, 2);
  EXPECT_TRUE(s.params[0].values.empty());
}

TEST_F(ParamReaderTest, ValueBlock) {
  host_.shift = 1;
  auto s = NewSearch();
  RequestBuilder block;
  block.Pair(1, 1, 2).Text(12, "12.5").Int(10, 3).Double(11, 0.5)
      .Pair(1, 2, 4).Int(3, 402).Double(13, 44999.25).Flag(14)
      .Pair(1, 3, 7).Int(10, 1).Flag(7).Text(16, "n");
  ValueBlock(*s, block);
  const SearchParam& a = s->params[0];
  ASSERT_EQ(a.values.size(), 3u);
  EXPECT_EQ(a.values[0].type, SQLV_STRING);  // texts stay texts in this block
  ExpectValue(a.values[1], SQLV_INT, 3);
  ExpectValue(a.values[2], SQLV_DOUBLE, 0.5);
  // The date is converted by the host, then widened to its month; the NULL stays NULL.
  const SearchParam& d = s->params[1];
  ASSERT_EQ(d.values.size(), 4u);
  ExpectValue(d.values[0], SQLV_DATE, 44986);
  ExpectValue(d.values[1], SQLV_DATE, 45016);
  EXPECT_EQ(d.values[2].isNull, 1);
  EXPECT_EQ(d.values[2].type, SQLV_DATE);
  EXPECT_EQ(d.values[3].isNull, 1);
  EXPECT_EQ(d.isPeriod, 1);
  EXPECT_TRUE(s->params[2].values.empty());
  EXPECT_EQ(s->params[2].isNull, 1);
  EXPECT_STREQ(s->params[2].name.Text(), "n");
}

// Period widening with exact day numbers (45000 is 2023-03-15).
TEST_F(ParamReaderTest, PeriodsWithExactDayNumbers) {
  struct Case {
    int32_t type;
    double day, start, end;
  } cases[] = {
      {401, 45000.25, 45000, 45001},      {412, 45000.999999995, 45001, 45002},  // rounds to the next day
      {412, 45000.9999999, 45000, 45001},  // 8.6 ms before midnight: the same day
      {402, 45000.25, 44986, 45016},      {452, 45000, 44986, 45016},
      {403, 45000, 44927, 45291},         {411, 45056, 45017, 45107},  // May: April to June
      {411, 45000, 44927, 45016},         {411, 45291, 45200, 45291},
      {401, -5.25, -5, -4},  // before 1899-12-30 the day still ends at the next midnight
      {401, -1.999999999, 0, 1},          {402, -5, -29, 1},  // December 1899
  };
  for (const Case& c : cases) {
    SearchParam p;
    p.id = 1;
    p.type = c.type;
    p.values.push_back(SqlValue::Double(c.day, SQLV_DATE));
    NewSearch()->ApplyParamConversion(p);
    ASSERT_EQ(p.values.size(), 2u);
    EXPECT_EQ(p.values[0].doubleValue, c.start) << c.type << " " << c.day;
    EXPECT_EQ(p.values[1].doubleValue, c.end) << c.type << " " << c.day;
    EXPECT_EQ(p.isPeriod, 1);
  }
  SearchParam other;
  other.type = 405;
  other.values.push_back(SqlValue::Double(45000.25, SQLV_DATE));
  NewSearch()->ApplyParamConversion(other);
  ASSERT_EQ(other.values.size(), 1u);
  EXPECT_EQ(other.values[0].doubleValue, 45000.25);
  EXPECT_EQ(other.isPeriod, 0);

  SearchParam huge;
  huge.id = 4;
  huge.type = 402;
  huge.values.push_back(SqlValue::Double(1e300, SQLV_DATE));
  EXPECT_EQ(Thrown([&] { NewSearch()->ApplyParamConversion(huge); }),
            "Недопустимая дата в значении параметра (id: 4): \"1.0000000000000001e+300\""_w1251);
}

// A NULL among the dates of a period parameter stays NULL; it does not become 1899-12-30.
TEST_F(ParamReaderTest, NullInPeriodListStaysNull) {
  SearchParam p;
  p.type = 401;
  p.values = {SqlValue::Double(45000, SQLV_DATE), SqlValue::Null(SQLV_DATE), SqlValue::Double(45001, SQLV_DATE)};
  NewSearch()->ApplyParamConversion(p);
  ASSERT_EQ(p.values.size(), 6u);
  EXPECT_EQ(p.values[1].doubleValue, 45001);
  EXPECT_EQ(p.values[2].isNull, 1);
  EXPECT_EQ(p.values[3].isNull, 1);
  EXPECT_EQ(p.values[4].doubleValue, 45001);
  // The validation then drops the NULL pair and remembers it.
  adt::StringBuilder errors;
  p.Validate(errors, 1);
  EXPECT_EQ(p.values.size(), 4u);
  EXPECT_EQ(p.hadNulls, 1);
}

TEST_F(ParamReaderTest, InListConditions) {
  auto s = NewSearch();
  s->params.emplace_back().id = 4;
  RequestBuilder block;
  block.Text(15, "early")  // before the first field: read past
      .Int(10, 7).Int(18, 3).Text(15, "a").Text(15, "b").Flag(12)
      .Int(10, 8).Text(15, "single")
      .Int(10, 9).Int(13, 5)
      .Int(10, 10).Double(11, 2.5)
      .Int(10, 11).Flag(12)
      .Int(10, 12).Double(16, 45000);
  InList(*s, block);
  const auto& c = s->conditions[1].items;
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c[0].left.kind, OPERAND_FIELD);
  EXPECT_EQ(c[0].left.value, 0);
  EXPECT_EQ(c[0].left.fieldId, 7);
  EXPECT_EQ(c[0].right.kind, OPERAND_PARAM);
  EXPECT_EQ(c[0].right.value, 5);  // the largest id + 1
  const SearchParam& p = s->params.back();
  EXPECT_EQ(p.id, 5);
  ASSERT_EQ(p.values.size(), 3u);
  EXPECT_STREQ(p.values[0].text.Text(), "a");
  EXPECT_EQ(p.values[1].type, SQLV_STRING);
  EXPECT_EQ(p.values[2].isNull, 1);
  EXPECT_EQ(p.values[2].type, SQLV_STRING);
  EXPECT_EQ(c[1].right.kind, OPERAND_STRING);
  EXPECT_STREQ(c[1].right.text.Text(), "single");
  EXPECT_EQ(c[2].right.kind, OPERAND_INT);
  EXPECT_EQ(c[2].right.value, 5);
  EXPECT_EQ(c[3].right.kind, OPERAND_NUMBER);
  EXPECT_EQ(c[3].right.number, 2.5);
  EXPECT_EQ(c[4].right.kind, OPERAND_NULL);
  EXPECT_EQ(c[5].right.kind, OPERAND_DATE);
}

// An IN-list value keeps the type of the tag that carried it, whatever the parameter's data
// type: an integer for a text column stays the integer, a text for a number column the text.
TEST_F(ParamReaderTest, InListValueTakesTheTypeOfItsTag) {
  auto s = NewSearch();
  RequestBuilder block;
  block.Int(10, 1).Int(18, 3).Int(13, 5).Double(14, 1.5).Double(16, 45000)
      .Int(10, 2).Int(18, 2).Text(15, "x").Double(11, 2.5)
      .Int(10, 3).Int(18, 7).Int(13, 1);
  InList(*s, block);
  ASSERT_EQ(s->params.size(), 3u);
  const auto& text = s->params[0].values;
  ASSERT_EQ(text.size(), 3u);
  ExpectValue(text[0], SQLV_INT, 5);
  ExpectValue(text[1], SQLV_DOUBLE, 1.5);
  ExpectValue(text[2], SQLV_DATE, 45000);
  const auto& number = s->params[1].values;
  ASSERT_EQ(number.size(), 2u);
  EXPECT_EQ(number[0].type, SQLV_STRING);
  EXPECT_STREQ(number[0].text.Text(), "x");
  ExpectValue(number[1], SQLV_DOUBLE, 2.5);
  ExpectValue(s->params[2].values[0], SQLV_BOOL, 1);
}

}  // namespace
}  // namespace sqlgen::test
