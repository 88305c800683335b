// Statements that combine forms: golden texts per dialect of the combinations the engines also
// run (engines_statements.cpp, engines_union.cpp), and of those Oracle and SQL Server have
// only here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sqlgen/statement_internal.h"
#include "tests/sqlgen/statement_fixture.h"
#include "tests/sqlgen/union_parts.h"

namespace sqlgen {
namespace {

using namespace test;

class CombinedTest : public StatementGoldenTest {
 protected:
  CombinedTest() { PutTableNodes(meta_, {SkuTable()}); }
};

const std::string kPersonColumns = "T1.ID,T1.name,T1.dept_id,T1.note,T1.born,T1.weight";

// Parts over a validity-period table: each part's own root (its table 1) gets the period
// filter and reads the price from it, in every dialect; no "null as price".
TEST_F(CombinedTest, UnionPartsReadTheValidityPeriodOfTheirRoot) {
  host_.constants[-7] = {SqlValue::Double(45413, SQLV_DATE)};
  auto part = [](int32_t t, int32_t f, int32_t h) {
    const std::string T = "T" + std::to_string(t), F = "T" + std::to_string(f), H = "T" + std::to_string(h);
    return "select  " + T + ".ID," + T + ".name," + T + ".price from (SELECT   " + F + ".ID as ID," + F +
           ".name as name," + H + ".price as price FROM  item " + F + "\r\n LEFT OUTER JOIN price_hist " + H + " ON " +
           H + ".owner_id = " + F + ".ID AND " + H + ".valid_from <= d:45413 AND " + H + ".valid_to > d:45413) " + T;
  };
  for (const int32_t kind : {8, 0, 3, 6}) {
    auto b = Make(kind, kItem);
    AddUnionPart(*b.search, list_, kItem);
    AddUnionPart(*b.search, list_, kItem);
    const std::string text = Gen(*b.search);
    if (kind == 0) {
      EXPECT_EQ(text, part(3, 5, 6) + "\r\nUNION ALL\r\n" + part(8, 10, 11));
    } else {
      EXPECT_EQ(text, "(" + part(3, 5, 6) + ")\r\nUNION ALL\r\n(" + part(8, 10, 11) + ")") << kind;
    }
  }
}

// A padded sort key sorted outside its select (expression filter, the sort before the limit)
// is a named column, and the outer sort reads it; Oracle sorts inside its ROWNUM wrapper.
TEST_F(CombinedTest, PaddedSortKeyIsNamedForTheOuterSort) {
  const std::string columns = "T1.ID,T1.code,T1.grp,T1.qty,T1.label,T1.flag,T1.code AS TMPSRT1,";
  const struct {
    int32_t kind;
    bool filtered;
    std::string want;
  } cases[] = {
      {0, true,
       "select first 3  \"FILTER\".ID,\"FILTER\".code,\"FILTER\".grp,\"FILTER\".qty,\"FILTER\".label,\"FILTER\".flag,"
       "\"FILTER\".TMPSRT1W from (select  " + columns + " QMD_LPAD(T1.code,6)  AS TMPSRT1W from sku T1) \"FILTER\"  "
       "where \"FILTER\".ID > 0 order by \"FILTER\".TMPSRT1W asc"},
      {0, false, "select  first 3  " + columns + " QMD_LPAD(T1.code,6)  AS TMPSRT1W from sku T1 order by TMPSRT1W asc"},
      {8, false, "select  " + columns + "LPAD(T1.code,6, '0') AS TMPSRT1W from sku T1 order by TMPSRT1W asc LIMIT 3"},
      {3, false,
       "select  top 3  " + columns + "SPACE(6 - datalength(T1.code)) + T1.code AS TMPSRT1W from sku T1 order by "
       "TMPSRT1W asc"},
      // The rows are sorted before ROWNUM takes the first three.
      {6, false,
       "select * from (select  " + columns + "LPAD(T1.code,6) AS TMPSRT1W from sku T1 order by TMPSRT1W asc) "
       "where ROWNUM <= 3"},
      {6, true,
       "select * from (select FILTER.ID,FILTER.code,FILTER.grp,FILTER.qty,FILTER.label,FILTER.flag,FILTER.TMPSRT1W "
       "from (select  " + columns + "LPAD(T1.code,6) AS TMPSRT1W from sku T1) FILTER  where FILTER.ID > 0 order by "
       "TMPSRT1W asc) where ROWNUM <= 3"},
  };
  for (const auto& c : cases) {
    auto b = Make(c.kind, kSku);
    if (c.filtered) host_.filter = std::string(FilterAlias(b.search->dialect)) + ".ID > 0";
    b.search->filterMode = 1;
    b.search->orderInsideLimit = c.kind == 6 || !c.filtered;
    b.search->maxRows = 3;
    b.Sort(0, kSCode, true);
    EXPECT_EQ(Gen(*b.search), c.want) << c.kind << " " << c.filtered;
    host_.filter.clear();
  }
}

// DISTINCT sorted by a reference table's key selects the key.
TEST_F(CombinedTest, DistinctSelectsTheReferenceKeyItSortsBy) {
  for (const int32_t kind : {8, 10}) {
    auto b = Make(kind);
    b.Table(0, kDept, LINK_REFERENCE, kPDept);
    b.search->filterMode = 1;
    b.search->distinct = 1;
    b.Sort(1, -1, false);
    EXPECT_EQ(Gen(*b.search), "select  DISTINCT  " + kPersonColumns +
                                  ",T2.ID AS TMPT2TMPID from person T1\r\n LEFT OUTER JOIN dept T2 ON "
                                  "(T1.dept_id=T2.ID)  ORDER BY  TMPT2TMPID DESC ")
        << kind;
  }
  // An extended search selects its sort expression of the other table.
  auto e = Make(8);
  e.Extended();
  e.Table(0, kDept, LINK_REFERENCE, kPDept);
  e.Output(kPDept, {Fld(kPDept)});
  e.search->distinct = 1;
  e.search->definedSort = 1;
  e.Sort(1, -1, false);
  EXPECT_EQ(Gen(*e.search), "SELECT  DISTINCT   T1.dept_id as dept_id,T2.ID AS TMPORD2 FROM  person T1\r\n LEFT OUTER "
                            "JOIN dept T2 ON (T1.dept_id=T2.ID)  ORDER BY  T2.ID DESC ");
}

// An IN-list parameter without values matches no row: "1=0", never "in ()".
TEST_F(CombinedTest, EmptyInListMatchesNoRow) {
  for (const int32_t kind : {8, 0, 3, 6, 7, 10}) {
    auto b = Make(kind);
    b.search->conditions[1].items.push_back(Cond(Field(0, kPDept), 1, Param(1)));
    b.search->conditions[1].items.push_back(Cond(Field(0, kPName), 1, Param(2)));
    b.Param(1, {SqlValue::Int(10), SqlValue::Int(20)});
    b.Param(2, {});
    const std::string text = Gen(*b.search);
    const std::string where = " from person T1 where T1.dept_id in (10,20) AND 1=0";
    ASSERT_GE(text.size(), where.size()) << text;
    EXPECT_EQ(text.substr(text.size() - where.size()), where) << kind;
    EXPECT_EQ(b.search->bindValues.size(), 2u);
  }
}

// SQL Server takes no ORDER BY in a derived table without TOP: a wrapped hierarchy (row
// limit, expression filter) writes its path as a sort column and the wrapper sorts by it, and
// a sorted union with a row limit is sorted in the select that carries TOP.
TEST_F(CombinedTest, SqlServerSortsWhereItAcceptsAnOrder) {
  const std::string outer =
      "SELECT   T2.ID as ID,T2.parent_id as parent_id,T2.name as name,T2.pos as pos,T2.R2 as R2,T2.R2 AS TMPSRT1 "
      "FROM  RecursionEntry_600_1 T2)";
  auto tail = [](const std::string& text) { return text.substr(text.find("\r\n)\r\n") + 5); };
  auto limited = Make(3, kTree);
  BuildTreeSearch(limited);
  limited.search->maxRows = 3;
  EXPECT_EQ(tail(Gen(*limited.search)), "select top 3 * from (" + outer + " T3 order by TMPSRT1 asc");
  auto filtered = Make(3, kTree);
  BuildTreeSearch(filtered);
  host_.filter = "FILTER.ID > 1";
  EXPECT_EQ(tail(Gen(*filtered.search)), "select * from (" + outer + " FILTER  where FILTER.ID > 1 order by FILTER.TMPSRT1 asc");
  host_.filter.clear();

  auto u = Make(3);
  AddTwoPersonParts(*u.search, list_);
  u.Sort(0, kPName, false);
  u.search->maxRows = 3;
  EXPECT_EQ(Gen(*u.search),
            "select top 3  * from ((select  T3.ID,T3.name,T3.dept_id,T3.note,T3.born,T3.weight from person T3 where "
            "T3.ID < 3)\r\nUNION ALL\r\n(select  T5.ID,T5.name,T5.dept_id,T5.note,T5.born,T5.weight from person T5 "
            "where T5.ID >= 4)) T7 ORDER BY  name DESC ");
}

// The level cap is written inline, also with bound values.
TEST_F(CombinedTest, LevelCapIsWrittenInline) {
  for (const int32_t kind : {8, 0, 3, 7, 10}) {
    auto b = Make(kind, kTree);
    BuildTreeSearch(b);
    ASSERT_TRUE(b.search->Generate()) << b.search->errorText.Data();
    const std::string text = b.search->sql.Data();
    EXPECT_NE(text.find("T9.R1 < ( 100 )"), std::string::npos) << kind << ": " << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '?'), int64_t(b.search->bindValues.size())) << kind;
  }
}

}  // namespace
}  // namespace sqlgen
