// Stored procedure searches: the call in each dialect's style, its arguments bound or inline,
// the select list from the procedure's result table, and the definition faults. PostgreSQL, H2
// and Firebird also run the calls (engines_procedures.cpp); Oracle and SQL Server have these
// golden texts only.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/tagged.h"
#include "tests/sqlgen/request_builder.h"
#include "tests/sqlgen/statement_fixture.h"
#include "tests/sqlgen/tag_dump.h"

namespace sqlgen {
namespace {

using namespace test;

// The result table of the procedure: every field kind the select list leaves out is there once.
constexpr double kResult = 900;
constexpr double kOracleResult = 901;
constexpr double kKeyedResult = 902;  // its own key column, and no field that is read
constexpr double kOracleConnection = 950;

Content ResultTable(const char* name) {
  return Content()
      .Text(23, name)
      .Int(10, 1).Text(11, "name").Int(12, 3)
      .Int(10, 2).Text(11, "weight").Int(12, 2).Text(19, "WEIGHT_ALT")
      .Int(10, 3).Text(11, "doc").Int(12, 8)
      .Int(10, 4).Text(11, "big").Int(12, 9)
      .Int(10, 5).Text(11, "counter").Int(12, 11)
      .Int(10, 6).Text(11, "calc").Int(12, 3).Int(40, 1)
      .Int(10, 7).Text(11, "price").Int(12, 2).Nested(63, Content().Node(1, kItem).Int(2, kIPrice))
      .Int(10, 8).Text(11, "born").Int(12, 4);
}

const std::string kColumns = "SELECT  ID,name,weight,born FROM ";

class ProcedureTest : public ::testing::Test {
 protected:
  ProcedureTest() : list_(meta_) {
    PutStatementTables(meta_);
    meta_.Put(kResult, ResultTable("people_result"));
    meta_.Put(kOracleResult, ResultTable("people_result").Node(20, kOracleConnection));
    meta_.Put(kOracleConnection, Content().Int(1, 6).Text(7, "app").Text(8, "remote"));
    meta_.Put(kKeyedResult, Content().Text(23, "keyed").Int(27, 1).Int(10, 1).Text(11, "doc").Int(12, 8));
  }
  SearchBuilder Make(int32_t kind, const char* procedure = "people_of", double root = kResult) {
    SearchBuilder b(&host_, &list_, DialectByKind(kind), root);
    b.search->searchKind = SEARCH_PROCEDURE;
    b.search->procedureName = procedure;
    return b;
  }
  // The statement with its bind values spliced in, or the error text.
  static std::string Gen(SqlSearch& s) {
    if (!s.Generate()) return "error: " + std::string(s.errorText.Data());
    EXPECT_EQ(size_t(CountBindMarkers(s.sql.Data())), s.bindValues.size()) << s.sql.Data();
    return SpliceBinds(s.sql.Data(), s.bindValues);
  }
  struct Case {
    int32_t kind;
    std::string sql;
  };
  // The call of procedure written for each case's dialect after setup.
  void ExpectPerDialect(const char* procedure, const std::vector<Case>& cases,
                        const std::function<void(SearchBuilder&)>& setup = nullptr) {
    for (const Case& c : cases) {
      SearchBuilder b = Make(c.kind, procedure);
      if (setup) setup(b);
      EXPECT_EQ(Gen(*b.search), c.sql) << c.kind;
    }
  }
  FakeMetadata meta_;
  FakeHost host_;
  TableNodeInterpretatorList list_;
};

// Two bound arguments in each style (the "?" spliced with their values).
TEST_F(ProcedureTest, CallStylesPerDialect) {
  ExpectPerDialect("people_of",
                   {{8, kColumns + "people_of( 10,'x')"},
                    {10, kColumns + "people_of( 10,'x')"},
                    {0, kColumns + "people_of( 10,'x')"},
                    {7, kColumns + "people_of( 10,'x')"},
                    {6, kColumns + "Table(people_of( 10,'x'))"},
                    {2, kColumns + "Table(people_of( 10,'x'))"},
                    {3, "EXEC people_of  10,'x'"},
                    {5, "EXEC people_of  10,'x'"}},
                   [](SearchBuilder& b) {
                     b.Param(1, {SqlValue::Int(10)});
                     b.Param(2, {SqlValue::Text("x")});
                   });
  SearchBuilder b = Make(3);
  b.Param(1, {SqlValue::Int(10)});
  b.Param(2, {SqlValue::Text("x")});
  ASSERT_TRUE(b.search->Generate());
  EXPECT_EQ(b.search->sql.Data(), std::string("EXEC people_of  ?,?"));
  EXPECT_EQ(b.search->distinctResult, 1);
  EXPECT_EQ(b.search->hasOutput, 1);
  EXPECT_EQ(b.search->plainResult, 0);
}

// PostgreSQL and H2 refuse a function in FROM without its brackets; a Firebird procedure without
// arguments is called by its bare name.
TEST_F(ProcedureTest, CallWithoutArgumentsAsEachEngineNeeds) {
  ExpectPerDialect("people_all", {{8, kColumns + "people_all()"},
                                  {10, kColumns + "people_all()"},
                                  {0, kColumns + "people_all"},
                                  {6, kColumns + "Table(people_all())"},
                                  {3, "EXEC people_all "}});
}

// A definition that names the search kind and the procedure is called as read.
TEST_F(ProcedureTest, ReadDefinitionIsCalled) {
  SqlSearch s(&host_, &list_);
  s.dialect = DialectByKind(8);
  const RequestBuilder node = RequestBuilder()
                                  .Nested(2, RequestBuilder().Pair(1, 1, 0).Double(151, kResult))
                                  .Int(15, SEARCH_PROCEDURE)
                                  .Text(16, "people_all");
  adt::TaggedBufferReader r(node.Data().data(), node.Size());
  s.ReadNode(r);
  EXPECT_EQ(Gen(s), kColumns + "people_all()");
}

// Inline arguments are literals of the dialect; a NULL parameter is "null", a boolean parameter
// holding an integer is written as the dialect's word.
TEST_F(ProcedureTest, InlineArguments) {
  auto build = [&](int32_t kind) {
    SearchBuilder b = Make(kind);
    b.search->inlineValues = 1;
    b.Param(1, {SqlValue::Int(10)});
    b.Param(2, {SqlValue::Text("O'Brien")});
    b.Param(3, {SqlValue::Double(45000.5, SQLV_DATE)});
    b.Param(4, {SqlValue::Int(1)}).dataType = 7;
    b.Param(5, {}).isNull = 1;
    b.Param(6, {SqlValue::Double(2.5)});
    return b;
  };
  SearchBuilder pg = build(8);
  EXPECT_EQ(Gen(*pg.search), kColumns +
                                 "people_of( 10,'O'||''''||'Brien', to_timestamp('2023-03-15 12:00:00', "
                                 "'YYYY-MM-DD HH24:MI:SS'),TRUE, null,2.5)");
  SearchBuilder ms = build(3);
  EXPECT_EQ(Gen(*ms.search),
            "EXEC people_of  10,'O'+''''+'Brien',CONVERT(datetime, '2023-03-15 12:00:00.000', 121),1, null,2.5");
  // Where a backslash escapes, a text holding one is bound even inline.
  SearchBuilder generic = Make(7);
  generic.search->inlineValues = 1;
  generic.Param(1, {SqlValue::Text("C:\\temp\\")});
  adt::WString wide;
  wide.Assign(u"a\\b", 3);
  generic.Param(2, {SqlValue::Wide(wide)});
  generic.Param(3, {SqlValue::Text("plain")});
  ASSERT_TRUE(generic.search->Generate());
  EXPECT_EQ(generic.search->sql.Data(), kColumns + "people_of( ?,?,'plain')");
  ASSERT_EQ(generic.search->bindValues.size(), 2u);
  EXPECT_EQ(generic.search->bindValues[1].type, SQLV_WSTRING);
}

TEST_F(ProcedureTest, BoundArgumentTypes) {
  SearchBuilder b = Make(8);
  // A range passes its start.
  b.Param(1, {SqlValue::Int(3), SqlValue::Int(9)}).isPeriod = 1;
  // A NULL without a type takes the parameter's data type: 4 is a date.
  b.Param(2, {SqlValue::Null(SQLV_NONE)}).dataType = 4;
  // A value without a type is bound as a NULL, as its literal is "null".
  b.Param(3, {SqlValue()}).dataType = 1;
  b.Param(4, {SqlValue::Int(0)}).dataType = 7;
  b.Param(5, {SqlValue::Null(SQLV_NONE)}).dataType = -1;
  b.Param(6, {SqlValue::Null(SQLV_NONE)}).dataType = 13;
  SqlSearch& s = *b.search;
  EXPECT_EQ(Gen(s), kColumns + "people_of( 3,NULL,NULL,b:0,NULL,NULL)");
  ASSERT_EQ(s.bindValues.size(), 6u);
  const int32_t types[] = {SQLV_INT, SQLV_DATE, SQLV_INT, SQLV_BOOL, SQLV_DOUBLE, SQLV_WSTRING};
  const uint8_t nulls[] = {0, 1, 1, 0, 1, 1};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(s.bindValues[i].type, types[i]) << i;
    EXPECT_EQ(s.bindValues[i].isNull, nulls[i]) << i;
  }
  EXPECT_EQ(s.params[0].isPeriod, 0);
  // A second run writes the same statement.
  EXPECT_EQ(Gen(s), kColumns + "people_of( 3,NULL,NULL,b:0,NULL,NULL)");
}

TEST_F(ProcedureTest, SchemaLinkSingleColumnAndAlternativeNames) {
  SearchBuilder oracle = Make(6, "people_of", kOracleResult);
  oracle.Param(1, {SqlValue::Int(1)});
  EXPECT_EQ(Gen(*oracle.search), kColumns + "Table(APP.people_of@REMOTE( 1))");
  // A name that has its own schema and link keeps them.
  SearchBuilder own = Make(6, "pkg.people_of@db2", kOracleResult);
  EXPECT_EQ(Gen(*own.search), kColumns + "Table(pkg.people_of@db2())");

  SearchBuilder single = Make(8);
  single.search->singleColumn = 1;
  single.search->singleFieldId = 2;
  EXPECT_EQ(Gen(*single.search), "SELECT weight FROM people_of()");
  SearchBuilder transform = Make(8);
  transform.search->transformMode = 1;
  EXPECT_EQ(Gen(*transform.search), "SELECT  ID,name,WEIGHT_ALT,born FROM people_of()");
  transform.search->singleColumn = 1;
  transform.search->singleFieldId = 2;
  EXPECT_EQ(Gen(*transform.search), "SELECT WEIGHT_ALT FROM people_of()");
}

// A row limit applies to the call's rows where the dialect can limit a query; an EXEC stays as
// it is.
TEST_F(ProcedureTest, RowLimit) {
  ExpectPerDialect("people_all",
                   {{8, kColumns + "people_all() LIMIT 5"},
                    {0, "select first 5 * from (" + kColumns + "people_all) T3"},
                    {6, "select * from (" + kColumns + "Table(people_all())) where ROWNUM <= 5"},
                    {3, "EXEC people_all "}},
                   [](SearchBuilder& b) { b.search->maxRows = 5; });
}

TEST_F(ProcedureTest, DefinitionFaults) {
  SearchBuilder unnamed = Make(8, "");
  EXPECT_EQ(Gen(*unnamed.search),
            "error: " + std::string("Не задано имя сохраненной процедуры таблица:[900] узел поиска: 77"_w1251));
  const std::string count =
      "error: " + std::string("Число значений параметра в сохраненной процедуре должно равняться 1 узел поиска: 77"_w1251);
  SearchBuilder two = Make(3);
  two.Param(1, {SqlValue::Int(1), SqlValue::Int(2)});
  EXPECT_EQ(Gen(*two.search), count);
  SearchBuilder none = Make(8);
  none.Param(1, {});
  EXPECT_EQ(Gen(*none.search), count);
  SearchBuilder longRange = Make(8);
  longRange.Param(1, {SqlValue::Int(1), SqlValue::Int(2), SqlValue::Int(3), SqlValue::Int(4)}).isPeriod = 1;
  EXPECT_EQ(Gen(*longRange.search), count);
  // A result table without a column to read gives no statement.
  SearchBuilder keyed = Make(8, "people_of", kKeyedResult);
  EXPECT_EQ(Gen(*keyed.search),
            "error: " + std::string("Не заданы поля результата сохраненной процедуры таблица:[902] узел поиска: 77"_w1251));
}

}  // namespace
}  // namespace sqlgen
