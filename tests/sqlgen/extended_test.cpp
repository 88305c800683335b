// The extended select and the ORDER BY forms: golden texts per dialect (Oracle and SQL Server
// have only these; the other engines run the same searches, engines_statements.cpp), the
// select-list position of a padded sort key, bind values in marker order, pruning to the
// requested fields and the errors of the sort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "sqlgen/condition.h"
#include "sqlgen/statement_internal.h"
#include "tests/sqlgen/statement_fixture.h"
#include "tests/sqlgen/tag_dump.h"
#include "tests/support/bound_inline.h"

namespace sqlgen {
namespace {

using namespace test;

class ExtendedTest : public ::testing::Test {
 protected:
  ExtendedTest() : list_(meta_) {
    PutStatementTables(meta_);
    PutTableNodes(meta_, {SkuTable()});
  }
  SearchBuilder Make(int32_t kind, double root = kSku) { return SearchBuilder(&host_, &list_, DialectByKind(kind), root); }
  // The statement with its bind values spliced in (each "?" takes its value, in text order).
  static std::string Gen(SqlSearch& s) {
    if (!s.Generate()) return "error: " + std::string(s.errorText.Data());
    EXPECT_EQ(size_t(CountBindMarkers(s.sql.Data(), false)), s.bindValues.size()) << s.sql.Data();
    return SpliceBinds(s.sql.Data(), s.bindValues);
  }
  FakeMetadata meta_;
  FakeHost host_;
  TableNodeInterpretatorList list_;
};


// Every "?" gets its own value where it stands. The generic dialect binds a text constant
// with a quote: the padded sort column in the select list writes the formula twice, GROUP BY
// renders it again, HAVING binds its limit after them.
TEST_F(ExtendedTest, BindValuesFollowTheirMarkers) {
  auto b = Make(7);
  BuildGroupedSku(b);
  b.search->params[0].values = {SqlValue::Text("'x")};
  b.search->fields[0].formula = {Fld(kSGroup), Op(1), ParamT(1)};
  b.search->fields[0].option = 0;
  const std::string code = "MAX(T1.code||'''x')";
  const std::string padded = "SPACE(6 - datalength(" + code + ")) + " + code;
  EXPECT_EQ(Gen(*b.search), "SELECT   T1.grp+'''x' as grp," + code + " as code,SUM(T1.qty*10.0) as qty," + padded +
                                " FROM  sku T1 GROUP BY T1.grp+'''x' HAVING SUM(T1.qty*10.0) >  36 ORDER BY   " + padded +
                                " ASC ");
  ASSERT_EQ(b.search->bindValues.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(b.search->bindValues[i].type, i == 5 ? SQLV_DOUBLE : SQLV_STRING) << i;
}

// A post-condition comparing two dates by month or quarter truncates both sides, and SQL Server
// writes the date it truncates more than once: an output field whose value is bound (function
// 36 reads its parameter as it is) binds it at every place. On every kind the statement with
// its values spliced in as literals is the one written with inline values.
TEST_F(ExtendedTest, TruncatedPostConditionBindsItsValuesWhereItWritesThem) {
  const auto build = [&](int32_t kind, int32_t modifier, uint8_t inlineValues) {
    auto b = Make(kind, kPerson);
    b.Extended();
    b.Output(engines::ids::kPBorn, {Op(36), ParamT(1)});
    b.Param(1, {SqlValue::Double(45000.5, SQLV_DATE)});
    b.Post(Cond(Field(0, engines::ids::kPBorn), 1, Field(0, engines::ids::kPBorn), 0, 0, modifier));
    b.search->inlineValues = inlineValues;
    return b;
  };
  auto issue = build(3, 4, 0);
  ASSERT_TRUE(issue.search->Generate()) << issue.search->errorText.Data();
  const std::string month = "CONVERT(datetime, CONVERT(varchar, YEAR((?)))+'-'+CONVERT(varchar, MONTH((?)))+'-01', 121)";
  EXPECT_EQ(issue.search->sql.Data(), "SELECT   ? as born FROM  person T1 WHERE " + month + " = " + month);
  EXPECT_EQ(issue.search->bindValues.size(), 5u);
  for (int32_t kind : {0, 1, 2, 3, 5, 6, 7, 8, 10}) {
    for (int32_t modifier : {4, 6}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", modifier " + std::to_string(modifier));
      auto bound = build(kind, modifier, 0);
      auto inlined = build(kind, modifier, 1);
      const std::string refusal = Thrown([&] { ASSERT_TRUE(bound.search->Generate()) << bound.search->errorText.Data(); });
      EXPECT_EQ(Thrown([&] { ASSERT_TRUE(inlined.search->Generate()); }), refusal);
      if (!refusal.empty()) continue;  // the record has no such truncation
      const std::string sql = bound.search->sql.Data();
      EXPECT_EQ(size_t(CountBindMarkers(sql)), bound.search->bindValues.size()) << sql;
      EXPECT_TRUE(inlined.search->bindValues.empty());
      EXPECT_EQ(CompareBoundWithInline(bound.search->dialect, {sql, bound.search->bindValues},
                                       {inlined.search->sql.Data(), inlined.search->bindValues}),
                "");
    }
  }
}

// Oracle and SQL Server: SUM with a plain field groups by the plain field; a post-condition on
// the aggregate becomes HAVING; without an aggregate it joins WHERE.
TEST_F(ExtendedTest, GroupByHavingAndFoldedPostConditionsPerDialect) {
  const std::string from = " FROM  person T1\r\n LEFT OUTER JOIN dept T2 ON (T1.dept_id=T2.ID)  WHERE ";
  const struct {
    int32_t kind;
    std::string grouped, folded;
  } cases[] = {
      {6,
       "SELECT   T1.dept_id as dept_id,SUM(T1.weight) as weight" + from +
           "T2.name <> 'lab' GROUP BY T1.dept_id HAVING SUM(T1.weight) > 3.0 ORDER BY   SUM(T1.weight) DESC  NULLS FIRST ",
       "SELECT   T1.dept_id as dept_id,T1.weight as weight" + from +
           "(T2.name <> 'lab') AND ((T1.weight) > 3.0) ORDER BY   T1.weight DESC  NULLS FIRST "},
      {3,
       "SELECT   T1.dept_id as dept_id,SUM(T1.weight) as weight" + from +
           "T2.name <> 'lab' GROUP BY T1.dept_id HAVING SUM(T1.weight) > 3.0 ORDER BY   case when SUM(T1.weight) is null "
           "then 1 else 0 end DESC ,SUM(T1.weight) DESC ",
       "SELECT   T1.dept_id as dept_id,T1.weight as weight" + from +
           "(T2.name <> 'lab') AND ((T1.weight) > 3.0) ORDER BY   case when T1.weight is null then 1 else 0 end DESC "
           ",T1.weight DESC "},
  };
  for (const auto& c : cases) {
    for (const int32_t aggregate : {1, 0}) {
      auto b = Make(c.kind, kPerson);
      BuildGroupedPerson(b, aggregate);
      b.search->inlineValues = 1;
      EXPECT_EQ(Gen(*b.search), aggregate ? c.grouped : c.folded) << c.kind;
    }
  }
}

// The padded sort key of a dialect that orders by select-list position only (Firebird): the
// position names the padded column, counted over the root's columns and the sort columns
// before it, in the joined and in the filtered select.
TEST_F(ExtendedTest, SortPositionNamesThePaddedColumn) {
  for (const uint8_t filtered : {0, 1}) {
    auto b = Make(0);
    b.search->filterMode = filtered;
    b.Sort(0, kSLabel, true).Sort(0, kSCode, true);
    const std::string sql = Gen(*b.search);
    EXPECT_NE(sql.find(" T1.ID,T1.code,T1.grp,T1.qty,T1.flag,T1.label,T1.code, QMD_LPAD(T1.code,6) "), std::string::npos)
        << sql;
    EXPECT_NE(sql.find(" ORDER BY  T1.label ASC ,8 ASC "), std::string::npos) << sql;
  }
}

TEST_F(ExtendedTest, SortByATableOtherThanTheRootNeedsADefinedSort) {
  auto b = Make(8, kPerson);
  b.Extended();
  b.Table(0, kDept, LINK_REFERENCE, kPDept);
  b.Output(kPName, {Fld(kPName)});
  b.Sort(1, kDName, true);
  EXPECT_EQ(Gen(*b.search),
            "error: "
            "Сортировка по полям не из корневой таблицы в расширенном поиске невозможна узел поиска: 77"_w1251);
  // With a defined sort the column is selected, grouped by when the search aggregates, and
  // ordered by.
  auto d = Make(8, kPerson);
  d.Extended();
  d.Table(0, kDept, LINK_REFERENCE, kPDept);
  d.Output(kPName, {Fld(kPName)}, 3);
  d.Output(kPDept, {Fld(kPDept)});
  d.Sort(1, kDName, true);
  d.search->definedSort = 1;
  EXPECT_EQ(Gen(*d.search),
            "SELECT   COUNT(T1.name) as name,T1.dept_id as dept_id FROM  person T1\r\n LEFT OUTER JOIN dept T2 ON "
            "(T1.dept_id=T2.ID)  GROUP BY T1.dept_id,T2.name ORDER BY  T2.name ASC ");
}

// Asking for the root's own fields drops the output field that reads the reference table,
// and with it the table, the table below it and the conditions on both; an id the root lacks
// asks for nothing.
TEST_F(ExtendedTest, RequestedFieldsPruneAnOptionalTableWithItsConditions) {
  auto build = [&](std::vector<int32_t> requested) {
    auto b = Make(8, kPerson);
    b.Extended();
    b.Table(0, kDept, LINK_REFERENCE, kPDept);
    b.Output(kPName, {Fld(kPName)});
    b.Output(kPNote, {FieldOf(1, kDName)});
    b.Table(1, kPerson, LINK_REFERENCE, kDName);  // below it, used only by a condition
    b.Where(Cond(Field(1, kDName), 1, Text("lab")));
    b.Where(Cond(Field(2, kPName), 1, Text("z"), 1));
    b.search->selectFieldIds = std::move(requested);
    b.search->inlineValues = 1;
    return Gen(*b.search);
  };
  EXPECT_EQ(build({kPName, 999}), "SELECT   T1.name as name FROM  person T1");
  const std::string all =
      "SELECT   T1.name as name,T2.name as note FROM  person T1\r\n LEFT OUTER JOIN dept T2 ON (T1.dept_id=T2.ID) "
      "\r\n LEFT OUTER JOIN person T3 ON (T2.name=T3.ID)  WHERE T2.name = 'lab' AND T3.name = 'z'";
  EXPECT_EQ(build({999}), all);
  EXPECT_EQ(build({}), all);
}

// A condition the pruning marked to drop stays dropped when it is compared with an
// expression that is not NULL.
TEST_F(ExtendedTest, PrunedConditionWithAnExpressionStaysDropped) {
  auto b = Make(8, kPerson);
  b.Table(0, kDept, LINK_REFERENCE, kPDept);
  b.Param(4, {SqlValue::Int(6)});
  SearchCondition c = Cond(Field(1, kDName), 1, Null());
  c.tokens = {ParamT(4)};
  for (const uint8_t pruned : {0, 1}) {
    c.dropMark = pruned;
    b.search->conditions[0].items = {c};
    PrepareConditions(*b.search, b.search->conditions[0], "WHERE", true);
    EXPECT_EQ(b.search->conditions[0].items.size(), pruned ? 0u : 1u);
  }
}

// A table read from an extended sub-search restricted to the fields used: the fields the
// conditions, the output formulas and a reference below it name.
TEST_F(ExtendedTest, UsedFieldsOfARestrictedSubSearch) {
  auto b = Make(8, kPerson);
  b.Extended();
  const int32_t sku = b.Table(0, kSku, LINK_REFERENCE, kPDept);
  b.Table(sku, kPerson, LINK_REFERENCE, kSGroup);
  b.search->fromSearches.push_back(std::make_unique<SqlSearch>(&host_, &list_));
  b.search->fromSearches[0]->extended = 1;
  b.Output(kPName, {FieldOf(sku, kSQty)});
  b.Where(Cond(Field(sku, kSLabel), 1, Text("a")));
  b.Post(Cond(Field(sku, kSCode), 1, Text("7")));
  SearchTable& t = b.search->tables[size_t(sku)];
  t.fromSearch = b.search->fromSearches[0].get();
  b.search->CollectUsedFields();
  EXPECT_TRUE(t.usedFieldIds.empty());  // not restricted
  t.restrictToUsed = 1;
  b.search->CollectUsedFields();
  EXPECT_EQ(t.usedFieldIds, (std::vector<int32_t>{kSLabel, kSCode, kSQty, kSGroup}));
  EXPECT_TRUE(b.search->tables[0].usedFieldIds.empty());
}

// Aggregate codes 1 to 7, the separator of STRING_AGG, and PostgreSQL's boolean MIN and MAX.
TEST_F(ExtendedTest, AggregateFunctions) {
  const struct {
    int32_t kind, field, aggregate;
    std::vector<ExpressionToken> formula;
    std::string column;
  } cases[] = {
      {8, kSQty, 1, {Fld(kSQty)}, "SUM(T1.qty) as qty"},
      {8, kSQty, 2, {}, "COUNT(*) as qty"},
      {8, kSQty, 3, {Fld(kSQty)}, "COUNT(T1.qty) as qty"},
      {8, kSQty, 4, {Fld(kSQty)}, "MIN(T1.qty) as qty"},
      {8, kSQty, 5, {Fld(kSQty)}, "MAX(T1.qty) as qty"},
      {8, kSQty, 6, {Fld(kSQty)}, "AVG(T1.qty) as qty"},
      {8, kSLabel, 7, {Fld(kSLabel)}, "STRING_AGG(T1.label,', ') as label"},
      {8, kSFlag, 4, {Fld(kSFlag)}, "bool_and(T1.flag) as flag"},
      {8, kSFlag, 5, {Fld(kSFlag)}, "bool_or(T1.flag) as flag"},
      {6, kSFlag, 5, {Fld(kSFlag)}, "MAX(T1.flag) as flag"},
      {3, kSLabel, 7, {Fld(kSLabel)}, "STRING_AGG(T1.label,', ') as label"},
  };
  for (const auto& c : cases) {
    auto b = Make(c.kind);
    b.Extended();
    b.Output(c.field, c.formula, c.aggregate);
    EXPECT_EQ(Gen(*b.search), "SELECT   " + c.column + " FROM  sku T1") << c.kind << " " << c.aggregate;
  }
  // A separator token of the formula.
  ExpressionToken separator = Op(37);
  separator.text = "; ";
  auto b = Make(8);
  b.Extended();
  b.Output(kSLabel, {Fld(kSLabel), separator}, 7);
  EXPECT_EQ(Gen(*b.search), "SELECT   STRING_AGG(T1.label,'; ') as label FROM  sku T1");
}

// TMPSRT columns for an ORDER BY outside the statement continue the numbering of the search.
TEST_F(ExtendedTest, SortColumnsForAnOuterOrderContinueTheirNumbering) {
  auto b = Make(6);
  b.Extended();
  b.Output(kSLabel, {Fld(kSLabel)});
  b.Output(kSQty, {Fld(kSQty), Op(3), ParamT(1)});
  b.Param(1, {SqlValue::Double(2)});
  b.Post(Cond(Field(0, kSLabel), 1, Param(2)));
  b.Param(2, {SqlValue::Text("a")});
  b.Sort(0, kSQty, false).Sort(0, kSCode, true);
  b.search->orderInsideLimit = 1;
  b.search->sortColumnCount = 2;
  EXPECT_EQ(Gen(*b.search),
            "SELECT   T1.label as label,T1.qty*2.0 as qty,T1.qty*2.0 AS TMPSRT3 FROM  sku T1 WHERE (T1.label) =  'a'");
  ASSERT_EQ(b.search->outerSortColumns.size(), 1u);
  EXPECT_STREQ(b.search->outerSortColumns[0].text.Text(), "TMPSRT3");
  EXPECT_EQ(b.search->sortColumnCount, 4);
}

// A sort formula that binds a value (function 36 writes its parameter where it stands), sorted
// before the row limit by an engine without NULLS FIRST/LAST: the NULL test writes the formula
// once more and binds its value there again, bound as inline; a padded key tests the unpadded
// formula.
TEST_F(ExtendedTest, EmulatedNullOrderingOfABoundSortFormula) {
  const auto build = [&](int32_t kind, int32_t field, uint8_t inlineValues) {
    auto b = Make(kind);
    b.Extended();
    b.Output(kSLabel, {Fld(kSLabel)});
    b.Output(field, {Fld(field), Op(field == kSCode ? 1 : 3), Op(36), ParamT(1)});
    b.Param(1, {field == kSCode ? SqlValue::Text("-x") : SqlValue::Double(2)});
    b.Sort(0, field, false);
    b.search->nullOrdering = 1;
    b.search->orderInsideLimit = 1;
    b.search->maxRows = 5;
    b.search->inlineValues = inlineValues;
    return b;
  };
  auto issue = build(7, kSQty, 0);
  ASSERT_TRUE(issue.search->Generate()) << issue.search->errorText.Data();
  EXPECT_EQ(issue.search->sql.Data(),
            std::string("SELECT   T1.label as label,T1.qty*? as qty,T1.qty*? AS TMPSRT1 FROM  sku T1 order by case when "
                        "T1.qty*? is null then 0 else 1 end DESC ,TMPSRT1 desc FETCH FIRST 5 ROWS ONLY"));
  EXPECT_EQ(issue.search->bindValues.size(), 3u);
  for (const int32_t kind : {0, 3, 7, 10})
    for (const int32_t field : {kSQty, kSCode}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", field " + std::to_string(field));
      auto bound = build(kind, field, 0);
      auto inlined = build(kind, field, 1);
      ASSERT_TRUE(bound.search->Generate()) << bound.search->errorText.Data();
      ASSERT_TRUE(inlined.search->Generate()) << inlined.search->errorText.Data();
      const std::string sql = bound.search->sql.Data();
      EXPECT_NE(sql.find("order by case when "), std::string::npos) << sql;
      EXPECT_EQ(size_t(CountBindMarkers(sql)), bound.search->bindValues.size()) << sql;
      EXPECT_EQ(CompareBoundWithInline(bound.search->dialect, {sql, bound.search->bindValues},
                                       {inlined.search->sql.Data(), inlined.search->bindValues}),
                "");
    }
}

}  // namespace
}  // namespace sqlgen
