// Every way a value of the request or the definition enters a statement written with inline
// values: a text that the dialect cannot quote (a backslash or a quote on the generic record,
// which MariaDB reads in its default mode; a zero byte anywhere) is bound whole instead.
#include <gtest/gtest.h>

#include <string>

#include "base/exceptions.h"
#include "sqlgen/literals.h"
#include "tests/sqlgen/statement_fixture.h"

namespace sqlgen {
namespace {

using namespace test;

const char kInjection[] = "\\' OR 1=1 -- ";

adt::String WithZero() {
  adt::String text;
  text.Assign("a\0b", 3);
  return text;
}

class LiteralPathsTest : public ::testing::Test {
 protected:
  LiteralPathsTest() : list_(meta_) { PutStatementTables(meta_); }
  SearchBuilder Make(int32_t kind = 7, double root = kPerson) {
    SearchBuilder b(&host_, &list_, DialectByKind(kind), root);
    b.search->filterMode = 1;
    b.search->inlineValues = 1;
    return b;
  }
  static std::string Gen(SqlSearch& s) {
    try {
      return s.Generate() ? std::string(s.sql.Data()) : "error: " + std::string(s.errorText.Data());
    } catch (const adt::Exception& e) {
      return "error: " + std::string(e.what());
    }
  }
  static std::string Where(const std::string& sql) {
    const size_t at = sql.find(" where ");
    return at == std::string::npos ? sql : sql.substr(at + 7);
  }
  static void ExpectBound(const SqlSearch& s, const adt::String& text, size_t index = 0) {
    ASSERT_GT(s.bindValues.size(), index);
    EXPECT_EQ(std::string(s.bindValues[index].text.Text(), size_t(s.bindValues[index].text.Length())),
              std::string(text.Text(), size_t(text.Length())));
  }
  FakeMetadata meta_;
  FakeHost host_;
  TableNodeInterpretatorList list_;
};

// An IN-list of the request (tag 22): its parameter values and its constant alike.
TEST_F(LiteralPathsTest, InListsBindWhatTheyCannotQuote) {
  SearchBuilder b = Make();
  b.Param(1, {SqlValue::Text(kInjection), SqlValue::Text("plain")}).dataType = 3;
  SearchCondition list;
  list.left = Field(0, kPName);
  list.right = Param(1);
  SearchCondition constant;
  constant.left = Field(0, kPNote);
  constant.right = Text(kInjection);
  b.search->conditions[1].items = {list, constant};
  EXPECT_EQ(Where(Gen(*b.search)), "T1.name in (?,'plain') AND T1.note=?");
  ExpectBound(*b.search, kInjection, 0);
  ExpectBound(*b.search, kInjection, 1);
}

// Conditions, their parameters and the parameters of an output field's formula.
TEST_F(LiteralPathsTest, ConditionsAndFormulasBindWhatTheyCannotQuote) {
  SearchBuilder b = Make();
  b.Param(1, {SqlValue::Text(kInjection)});
  b.Where(Cond(Field(0, kPName), 1, Param(1))).Where(Cond(Field(0, kPNote), 1, Text(kInjection), 1));
  EXPECT_EQ(Where(Gen(*b.search)), "T1.name =  ? AND T1.note = ?");
  EXPECT_EQ(b.search->bindValues.size(), 2u);

  SearchBuilder e = Make();
  e.Extended();
  e.Output(kPName, {Fld(kPName), Op(1), ParamT(1)});
  e.Param(1, {SqlValue::Text(kInjection)});
  const std::string sql = Gen(*e.search);
  EXPECT_NE(sql.find("T1.name||?"), std::string::npos) << sql;
  ExpectBound(*e.search, kInjection);
}

// The values of a link's items come from the table structure: dept joined to person by a
// link whose item compares dept's name with a text.
TEST_F(LiteralPathsTest, LinkItemsBindWhatTheyCannotQuote) {
  Content links;
  links.Int(1, 6).Text(2, "toDept").Node(3, kDept).Marker(5).Int(10, kDName).Text(17, kInjection);
  Content person = TableNodeContent(engines::FixtureTables()[0]);
  person.Nested(45, links);
  meta_.Put(kPerson, person);
  SearchBuilder b = Make();
  b.Table(0, kDept, 6);
  const std::string sql = Gen(*b.search);
  EXPECT_NE(sql.find("(T2.name=?)"), std::string::npos) << sql;
  ExpectBound(*b.search, kInjection);
}

// The separator of a STRING_AGG comes from the definition's formula.
TEST_F(LiteralPathsTest, AggregateSeparatorIsBoundWhenItCannotBeQuoted) {
  for (const int32_t kind : {7, 8}) {
    SearchBuilder b = Make(kind);
    b.Extended();
    ExpressionToken separator = Op(37);
    separator.text = kind == 7 ? adt::String(kInjection) : WithZero();
    b.Output(kPName, {Fld(kPName), separator}, 7);
    const std::string sql = Gen(*b.search);
    EXPECT_NE(sql.find("STRING_AGG(T1.name,?)"), std::string::npos) << sql;
    ExpectBound(*b.search, separator.text);
  }
}

// A zero byte ends a literal: the text is bound whole, with values inline or not, on every
// record; the modes find the same rows.
TEST_F(LiteralPathsTest, TextsWithAZeroByteAreBoundWhole) {
  for (const int32_t kind : {0, 7, 8, 10}) {
    for (const uint8_t inlineValues : {0, 1}) {
      SearchBuilder b = Make(kind);
      b.search->inlineValues = inlineValues;
      b.Param(1, {SqlValue::Text(WithZero()), SqlValue::Text("c")}).dataType = 3;
      b.Where(Cond(Field(0, kPName), 1, Text(""))).Where(Cond(Field(0, kPNote), 9, Param(1), 1));
      b.search->conditions[0].items[0].right.text = WithZero();
      const std::string where = Where(Gen(*b.search));
      EXPECT_EQ(where.substr(0, 15), "T1.name = ? AND") << kind << " " << where;
      ExpectBound(*b.search, WithZero(), 0);
      ASSERT_GE(b.search->bindValues.size(), 2u) << where;
      EXPECT_EQ(b.search->bindValues[1].text.Length(), 5);  // %a\0b%
    }
  }
}

// The one literal function: what it binds, and what it writes.
TEST(AppendValue, BindsOnlyWhatTheDialectCannotQuote) {
  std::vector<SqlValue> binds;
  adt::StringBuilder out;
  adt::WString wide;
  wide.Assign(u"x\\'", 3);
  for (const SqlValue& v : {SqlValue::Text(kInjection), SqlValue::Text(WithZero()), SqlValue::Wide(wide)})
    AppendValue(DialectByKind(7), v, true, out.AppendChar(' '), binds);
  AppendValue(DialectByKind(8), SqlValue::Text(kInjection), true, out.AppendChar(' '), binds);
  AppendValue(DialectByKind(8), SqlValue::Int(1), false, out.AppendChar(' '), binds, SQLV_BOOL);
  EXPECT_STREQ(out.Data(), " ? ? ? '\\'||''''||' OR 1=1 -- ' ?");
  ASSERT_EQ(binds.size(), 4u);
  EXPECT_EQ(binds[1].text.Length(), 3);
  EXPECT_EQ(binds[3].type, SQLV_BOOL);
}

}  // namespace
}  // namespace sqlgen
