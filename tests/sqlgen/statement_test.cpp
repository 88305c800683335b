// The statement driver and the SELECT builders: golden texts per dialect (Oracle and SQL
// Server have only these; the other engines also run the statements, engines_statements.cpp).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "sqlgen/messages.h"
#include "sqlgen/statement_internal.h"
#include "tests/sqlgen/statement_fixture.h"
#include "tests/sqlgen/tag_dump.h"

namespace sqlgen {
namespace {

using namespace test;

class StatementTest : public StatementGoldenTest {};

const std::string kPersonColumns = "T1.ID,T1.name,T1.dept_id,T1.note,T1.born,T1.weight";

// A filtered select: reference join, a text condition, a NULL test, sort on both tables with
// NULLs as the smallest values, DISTINCT and a row limit.
void BuildFiltered(SearchBuilder& f) {
  f.Table(0, kDept, LINK_REFERENCE, kPDept);
  f.search->filterMode = 1;
  f.Where(Cond(Field(1, kDName), 1, Text("R&D 'lab'")));  // a text with a quote is bound
  f.Where(Cond(Field(0, kPNote), 1, Null(), 2));
  f.Sort(1, kDName, false).Sort(0, kPName, true);
  f.search->nullOrdering = 1;
  f.search->maxRows = 10;
  f.search->distinct = 1;
}

// Names longer than any fixed room for a line: the root's columns, a reference join and a
// condition are still written whole, the table name prefix in front of both tables.
TEST_F(StatementTest, LongNamesAreWrittenWhole) {
  using engines::ColumnType;
  const std::string root = "r" + std::string(300, 'o'), ref = "f" + std::string(300, 'e');
  const std::string link = "l" + std::string(250, 'i'), value = "v" + std::string(250, 'a');
  const std::string prefix = "schema_" + std::string(100, 's') + ".";
  PutTableNodes(meta_, {{root, {{"id", ColumnType::Int}, {link, ColumnType::Int, 1, 601}}, {}, 600, 0, {}, {}},
                        {ref, {{"id", ColumnType::Int}, {value, ColumnType::Text, 1}}, {}, 601, 0, {}, {}}});
  for (const int32_t kind : {0, 3, 6, 7, 8, 10}) {
    auto f = Make(kind, 600);
    f.Table(0, 601, LINK_REFERENCE, 1);
    f.search->filterMode = 1;
    f.search->tableNamePrefix = adt::String(prefix.c_str());
    f.Where(Cond(Field(1, 1), 1, Text("x")));
    f.Where(Cond(Field(0, 1), 3, Int(5), 1));
    EXPECT_EQ(Gen(*f.search), "select  T1.ID,T1." + link + " from " + prefix + root + " T1\r\n LEFT OUTER JOIN " +
                                  prefix + ref + " T2 ON (T1." + link + "=T2.ID)  where T2." + value + " = 'x' AND T1." +
                                  link + " > 5")
        << kind;
  }
}

// Firebird writes FIRST before DISTINCT, SQL Server TOP after it; Oracle wraps in ROWNUM.
TEST_F(StatementTest, FilteredSelectPerDialect) {
  const std::string body =
      " T1.ID,T1.dept_id,T1.note,T1.born,T1.weight,T2.name AS TMPT2TMPname,T1.name from person T1\r\n"
      " LEFT OUTER JOIN dept T2 ON (T1.dept_id=T2.ID)  where T2.name = 'R&D ''lab''' OR T1.note IS NULL ORDER BY  ";
  const std::string emulated =
      "case when T2.name is null then 0 else 1 end DESC ,TMPT2TMPname DESC ,case when T1.name is null then 0 "
      "else 1 end ASC ,T1.name ASC ";
  const std::string words = "TMPT2TMPname DESC  NULLS LAST ,T1.name ASC  NULLS FIRST ";
  const struct {
    int32_t kind;
    std::string sql;
  } cases[] = {
      {0, "select  first 10  DISTINCT " + body + emulated},
      {3, "select  DISTINCT  top 10 " + body + emulated},
      {6, "select * from (select  DISTINCT " + body + words + ") where ROWNUM <= 10"},
      {7, "select  DISTINCT " + body + emulated + " FETCH FIRST 10 ROWS ONLY"},
      {8, "select  DISTINCT " + body + words + " LIMIT 10"},
      {10, "select  DISTINCT " + body + emulated + " LIMIT 10"},
  };
  for (const auto& c : cases) {
    auto f = Make(c.kind);
    BuildFiltered(f);
    EXPECT_EQ(Gen(*f.search), c.sql) << c.kind;
    EXPECT_EQ(f.search->bindValues.size(), 1u);  // the text is bound
  }
}

// A search written again gives the same statement and values: its conditions are put back as
// the first run found them, texts included, also where that run dropped one.
TEST_F(StatementTest, WritingASearchAgainGivesTheSameStatement) {
  for (const int32_t kind : {0, 3, 6, 7, 8, 10}) {
    auto f = Make(kind);
    BuildFiltered(f);
    f.Where(Cond(Field(0, kPName), 1, Param(1), 1, 1));  // over a NULL parameter: dropped
    f.Where(Cond(Field(1, kDName), 9, Text("a_b"), 2, -1));
    f.Param(1, {SqlValue::Null(SQLV_STRING)}).isNull = 1;
    const std::string first = Gen(*f.search);
    ASSERT_EQ(first.find("error"), std::string::npos) << first;
    EXPECT_NE(first.find("_b%"), std::string::npos) << first;
    EXPECT_EQ(Gen(*f.search), first) << kind;
    EXPECT_EQ(Gen(*f.search), first) << kind;
  }
}

// A search that is generated once only keeps no copy of its conditions and writes what any
// search writes on its first run, the dropped condition and the bound texts included.
TEST_F(StatementTest, ASearchRunOnceWritesTheSameWithoutACopyOfItsConditions) {
  for (const int32_t kind : {0, 3, 6, 7, 8, 10}) {
    std::string texts[2];
    size_t binds[2] = {};
    for (const uint8_t once : {0, 1}) {
      auto f = Make(kind);
      BuildFiltered(f);
      f.Where(Cond(Field(0, kPName), 1, Param(1), 1, 1));  // over a NULL parameter: dropped
      f.Where(Cond(Field(1, kDName), 9, Text("a_b"), 2, -1));
      f.Param(1, {SqlValue::Null(SQLV_STRING)}).isNull = 1;
      f.search->runsOnce = once;
      texts[once] = Gen(*f.search);
      EXPECT_EQ(f.search->conditions[0].saved == nullptr, once == 1) << kind;
      binds[once] = f.search->bindValues.size();
    }
    EXPECT_EQ(texts[1], texts[0]) << kind;
    EXPECT_EQ(binds[1], binds[0]) << kind;
    EXPECT_NE(texts[1].find("_b%"), std::string::npos) << texts[1];
  }
}

// A joined select: the reference table is joined for the sort only, the root sort field is
// written by the sort, a key sort needs no column.
TEST_F(StatementTest, JoinedSelect) {
  const struct {
    int32_t kind;
    std::string sql;
  } cases[] = {
      {3, "select  top 5  T1.ID,T1.dept_id,T1.note,T1.born,T1.weight,T2.name AS TMPT2TMPname,T1.name from person T1 "
          "LEFT OUTER JOIN dept T2 ON (T1.dept_id=T2.ID)  ORDER BY  TMPT2TMPname DESC ,T1.name ASC ,T1.ID ASC "},
      {6, "select * from (select  T1.ID,T1.dept_id,T1.note,T1.born,T1.weight,T2.name AS TMPT2TMPname,T1.name from "
          "person T1 LEFT OUTER JOIN dept T2 ON (T1.dept_id=T2.ID)  ORDER BY  TMPT2TMPname DESC ,T1.name ASC ,T1.ID "
          "ASC ) where ROWNUM <= 5"},
  };
  for (const auto& c : cases) {
    auto j = Make(c.kind);
    j.Table(0, kDept, LINK_REFERENCE, kPDept);
    j.Sort(1, kDName, false).Sort(0, kPName, true).Sort(0, -1, true);
    j.search->maxRows = 5;
    EXPECT_EQ(Gen(*j.search), c.sql) << c.kind;
    // Generated again: the same text.
    EXPECT_EQ(Gen(*j.search), c.sql) << c.kind;
  }
}

// maxRows 0 writes no limit in any dialect; each style writes its own form.
TEST_F(StatementTest, RowLimitStyles) {
  const std::string plain = "select  " + kPersonColumns + " from person T1";
  for (int32_t kind : {0, 3, 6, 7, 8, 10}) {
    auto b = Make(kind);
    EXPECT_EQ(Gen(*b.search), plain) << kind;
  }
  const struct {
    int32_t kind;
    std::string sql;
  } cases[] = {
      {0, "select  first 7  " + kPersonColumns + " from person T1"},
      {3, "select  top 7  " + kPersonColumns + " from person T1"},
      {6, "select * from (" + plain + ") where ROWNUM <= 7"},
      {7, plain + " FETCH FIRST 7 ROWS ONLY"},
      {8, plain + " LIMIT 7"},
  };
  for (const auto& c : cases) {
    auto b = Make(c.kind);
    b.search->maxRows = 7;
    EXPECT_EQ(Gen(*b.search), c.sql) << c.kind;
  }
}

// A statement whose builder had no place for the FIRST/TOP words (UNION, procedure call,
// hierarchy) is wrapped: the limit is never dropped.
TEST_F(StatementTest, RowLimitWordsWrapStatementsThatDidNotWriteThem) {
  for (const auto& [kind, expected] : std::vector<std::pair<int32_t, std::string>>{
           {0, "select first 4 * from (select a from x union select a from y) T6"},
           {3, "select top 4 * from (select a from x union select a from y) T6"}}) {
    auto b = Make(kind);
    b.search->maxRows = 4;
    b.search->nextAlias = 5;
    b.search->sql.AppendText("select a from x union select a from y");
    b.search->ApplyRowLimit(1);
    b.search->ApplyRowLimit(2);
    EXPECT_EQ(std::string(b.search->sql.Data()), expected);
  }
}

// "recursive" once, right after WITH, whenever a recursive member exists (never after a
// comma); SQL Server's record takes no such word. Values keep the text order.
TEST_F(StatementTest, WithClauseWritesRecursiveOnceAfterWith) {
  auto build = [&](int32_t kind, bool member, bool recursive) {
    auto b = Make(kind);
    b.search->sql.AppendText("select * from W5 where x = ?");
    b.search->bindValues.push_back(SqlValue::Int(3));
    if (member) {
      b.search->withSearches.push_back(std::make_unique<SqlSearch>(&host_, &list_));
      SqlSearch& w = *b.search->withSearches.back();
      w.sql.AppendText("select ? as X");
      w.bindValues.push_back(SqlValue::Int(1));
      b.search->tables[0].withSearch = &w;
      b.search->tables[0].withNumber = 5;
      b.search->tables[0].joined = 1;
    }
    if (recursive) {
      WithEntry& e = b.search->withEntries.emplace_back();
      e.text = "R(N) AS (select ? from T union all select N+1 from R)";
      e.bindValues.push_back(SqlValue::Int(2));
    }
    b.search->AppendWithClause();
    return SpliceBinds(b.search->sql.Data(), b.search->bindValues);
  };
  const std::string member = "W5 AS (\r\n select 1 as X\r\n)\r\n";
  const std::string entry = "R(N) AS (select 2 from T union all select N+1 from R)";
  const std::string statement = "select * from W5 where x = 3";
  EXPECT_EQ(build(8, true, true), "\r\nwith recursive " + member + ",  " + entry + statement);
  EXPECT_EQ(build(0, false, true), "\r\nwith recursive  " + entry + statement);
  EXPECT_EQ(build(7, true, true), "\r\nwith recursive " + member + ",  " + entry + statement);
  EXPECT_EQ(build(3, true, true), "\r\nwith " + member + ",  " + entry + statement);
  EXPECT_EQ(build(8, true, false), "\r\nwith " + member + statement);
  EXPECT_EQ(build(8, false, false), statement);
}

// A sort item of a table the search no longer has fails with a clear text.
TEST_F(StatementTest, SortItemOfMissingTableIsAnError) {
  for (int32_t index : {3, -1}) {
    auto b = Make(8);
    b.Sort(index, kDName, true);
    EXPECT_FALSE(b.search->Generate());
    EXPECT_EQ(std::string(b.search->errorText.Data()),
              "Таблица не найдена в сортировке (элемент сортировки: 1) узел поиска: 77"_w1251);
  }
}

// A request without a root table gives a search with no table: a clear failure, not a read of
// a table that is not there.
TEST_F(StatementTest, SearchWithoutATableIsAnError) {
  SqlSearch search(&host_, &list_);
  search.dialect = DialectByKind(8);
  search.nodeId = 77;
  for (uint8_t filter : {0, 1}) {
    search.filterMode = filter;
    search.errorText.Clear();
    EXPECT_FALSE(search.Generate());
    EXPECT_EQ(std::string(search.errorText.Data()),
              "Не найдена таблица в поиске(узел таблицы поиска: 0 узел поиска: : 77)"_w1251);
  }
}

TEST_F(StatementTest, SortFieldMissingIsDroppedUnlessDefined) {
  auto b = Make(8);
  b.Sort(0, 99, true).Sort(0, kPName, false);
  EXPECT_EQ(Gen(*b.search),
            "select  T1.ID,T1.dept_id,T1.note,T1.born,T1.weight,T1.name from person T1 ORDER BY  T1.name DESC ");
  auto d = Make(8);
  d.Sort(0, 99, true);
  d.search->definedSort = 1;
  EXPECT_EQ(Thrown([&] { d.search->Generate(); }),
            std::string("Поле не найдено в сортировке (элемент сортировки: 1)\nУзел поиска: 77"_w1251));
}

// Conditions the request adds are bracketed and joined by AND: (a OR b) AND (c OR d).
TEST_F(StatementTest, RequestConditionsAreBracketedAndJoinedByAnd) {
  auto b = Make(8);
  b.Where(Cond(Field(0, kPDept), 1, Int(10)));
  b.Where(Cond(Field(0, kPDept), 1, Int(20), 2));
  b.search->filterMode = 1;
  SearchConditionList added;
  added.items.push_back(Cond(Field(0, kPWeight), 3, Param(1)));
  added.items.push_back(Cond(Field(0, kPWeight), 5, Int(100), 2));
  b.Param(1, {SqlValue::Double(1)});
  b.search->AppendRequestConditions(added);
  EXPECT_EQ(Gen(*b.search), "select  " + kPersonColumns +
                                " from person T1 where (T1.dept_id = 10 OR T1.dept_id = 20) AND (T1.weight >  1 OR "
                                "T1.weight < 100)");
}

// The legend of a filtered select names every table written; "*/" cannot reach the comment.
TEST_F(StatementTest, LegendListsTablesAndCannotCloseItsComment) {
  auto b = Make(8);
  b.Table(0, kDept, LINK_REFERENCE, kPDept);
  b.Sort(1, kDName, true);
  b.search->filterMode = 1;
  b.search->wantLegend = 1;
  ASSERT_TRUE(b.search->Generate());
  EXPECT_EQ(std::string(b.search->legend.Data()), "\r\nT1: [id: 0, f: 77]\r\nT2: [id: 1, f: 77]");
  adt::StringBuilder legend;
  SqlSearch::AppendLegendText(legend, "T1: [node */ x]*/");
  EXPECT_EQ(std::string(legend.Data()), "T1: [node * / x]* /");
}

// The filter search of a validity period keeps every column the outer select reads, the
// large value included; without large values it has none.
TEST_F(StatementTest, ValidityPeriodFilterKeepsTheColumnsTheOuterSelectReads) {
  host_.constants[-7] = {SqlValue::Double(45413, SQLV_DATE)};
  const std::string join =
      " FROM  item T3\r\n LEFT OUTER JOIN price_hist T4 ON T4.owner_id = T3.ID AND T4.valid_from <= d:45413 AND "
      "T4.valid_to > d:45413) T1";
  auto b = Make(8, kItem);
  b.search->largeValueMode = 2;
  const std::string expected =
      "select  T1.ID,T1.name,T1.price,T1.doc from (SELECT   T3.ID as ID,T3.name as name,T4.price as price,T3.doc as doc" +
      join;
  EXPECT_EQ(Gen(*b.search), expected);
  EXPECT_EQ(Gen(*b.search), expected);  // generated again: the same text and values
  auto none = Make(8, kItem);
  EXPECT_EQ(Gen(*none.search),
            "select  T1.ID,T1.name,T1.price from (SELECT   T3.ID as ID,T3.name as name,T4.price as price" + join);
}

// The period operand: a parameter of the search, a fixed date, or the current date.
TEST_F(StatementTest, ValidityPeriodDateFromParameterOrFixedDate) {
  auto b = Make(8, kItem);
  b.search->tables[0].periodMapping = {1, -1, 4, 0};
  b.Param(4, {SqlValue::Double(45000, SQLV_DATE)});
  EXPECT_NE(Gen(*b.search).find("valid_from <=  d:45000 AND T4.valid_to >  d:45000"), std::string::npos);
  auto f = Make(8, kItem);
  f.search->tables[0].periodMapping = {2, 0, 0, 44000};
  EXPECT_NE(Gen(*f.search).find("valid_from <= d:44000"), std::string::npos);
  auto missing = Make(8, kItem);
  missing.search->tables[0].periodMapping = {1, -1, 9, 0};
  EXPECT_EQ(Thrown([&] { missing.search->Generate(); }),
            "Параметр (id: 9) не найден в сопоставлении периода действия (узел поиска: 77)"_w1251);
}

// The expression filter wraps the statement; Firebird quotes the alias, and the FIRST/TOP
// words go to the wrapper, so the limit counts filtered rows.
TEST_F(StatementTest, ExpressionFilterWrapper) {
  host_.filter = "weight > ?";
  host_.filterValues = {SqlValue::Double(1)};
  const std::string inner =
      "T1.ID,T1.name,T1.dept_id,T1.note,T1.born,T1.weight,T1.name AS TMPSRT1 from person T1 where T1.dept_id =  10)";
  const struct {
    int32_t kind;
    std::string sql;
  } cases[] = {
      {7, "select FILTER.ID,FILTER.name,FILTER.dept_id,FILTER.note,FILTER.born,FILTER.weight,FILTER.TMPSRT1 from "
          "(select  " + inner + " FILTER  where weight > 1 order by FILTER.TMPSRT1 desc FETCH FIRST 3 ROWS ONLY"},
      {0, "select first 3  \"FILTER\".ID,\"FILTER\".name,\"FILTER\".dept_id,\"FILTER\".note,\"FILTER\".born,"
          "\"FILTER\".weight,\"FILTER\".TMPSRT1 from (select  " + inner +
              " \"FILTER\"  where weight > 1 order by \"FILTER\".TMPSRT1 desc"},
  };
  for (const auto& c : cases) {
    auto b = Make(c.kind);
    b.Sort(0, kPName, false);
    b.search->maxRows = 3;
    b.Where(Cond(Field(0, kPDept), 1, Param(1)));
    b.Param(1, {SqlValue::Int(10)});
    b.search->filterMode = 1;
    EXPECT_EQ(Gen(*b.search), c.sql) << c.kind;
  }
  host_.filter.clear();
}

TEST_F(StatementTest, DataLinksAndInLists) {
  const struct {
    int32_t link;
    std::string where;
  } cases[] = {
      {1, "QMD_ELEMENTS L1 where T1.ID=L1.LNK_RECORD_ID AND L1.TABLE_ID=500 AND L1.RECORD_ID=7 AND L1.LNK_TABLE_ID=100"},
      {2, "QMD_LINKED L1 where T1.ID=L1.LNK_RECORD_ID AND L1.TABLE_ID=500 AND L1.RECORD_ID=7 AND L1.LNK_TABLE_ID=100"},
      {3, "QMD_ELEMENTS L1 where T1.ID=L1.RECORD_ID AND L1.TABLE_ID=100 AND L1.LNK_TABLE_ID=500 AND L1.LNK_RECORD_ID=7"},
  };
  for (const auto& c : cases) {
    auto b = Make(6);
    b.search->dataLinkKind = c.link;
    b.search->dataLinkTableId = 500;
    b.search->dataLinkRecordId = 7;
    b.search->conditions[1].items.push_back(Cond(Field(0, kPDept), 1, Param(1)));
    b.Param(1, {SqlValue::Int(10), SqlValue::Int(20), SqlValue::Int(30)});
    ASSERT_TRUE(b.search->Generate()) << b.search->errorText.Data();
    EXPECT_EQ(std::string(b.search->sql.Data()),
              "select  " + kPersonColumns + " from person T1," + c.where + " AND T1.dept_id in (?,?,?)");
    EXPECT_EQ(b.search->bindValues.size(), 3u);
  }
  // The joined select writes the same link in its WHERE, the key last (forward) or second.
  for (const auto& [link, where] : std::vector<std::pair<int32_t, std::string>>{
           {1, "L1.TABLE_ID=500 AND L1.RECORD_ID=7 AND L1.LNK_TABLE_ID=100 AND L1.LNK_RECORD_ID=T1.ID"},
           {4, "L1.TABLE_ID=100 AND L1.RECORD_ID=T1.ID AND L1.LNK_TABLE_ID=500 AND L1.LNK_RECORD_ID=7"}}) {
    auto j = Make(8);
    j.search->dataLinkKind = link;
    j.search->dataLinkTableId = 500;
    j.search->dataLinkRecordId = 7;
    j.Sort(0, -1, true);
    EXPECT_EQ(Gen(*j.search), "select  " + kPersonColumns + " from person T1," +
                                  (link == 1 ? "QMD_ELEMENTS" : "QMD_LINKED") + " L1 where " + where +
                                  " ORDER BY  T1.ID ASC ");
  }
  auto one = Make(8);
  one.search->conditions[1].items.push_back(Cond(Field(0, kPDept), 1, Param(1)));
  one.Param(1, {SqlValue::Int(10)});
  one.search->inlineValues = 1;
  EXPECT_EQ(Gen(*one.search), "select  " + kPersonColumns + " from person T1 where T1.dept_id=10");
  auto bad = Make(8);
  bad.search->dataLinkKind = 9;
  EXPECT_EQ(Gen(*bad.search), "error: " + std::string("Неизвестный тип связи данных 9 [100, поиск: 77]"_w1251));
}

// A boolean parameter whose value came as a number or a text (the definition's items 11 and 12)
// is the boolean the value says, bound and inline alike; a value that says nothing clear is
// refused. So is an integer of a request's IN-list that stands for a boolean.
TEST_F(StatementTest, BooleanValuesAreTheBooleansTheySayBoundAndInline) {
  const auto where = [](const std::string& sql) { return sql.substr(std::min(sql.find(" where "), sql.size())); };
  const SqlValue date = SqlValue::Double(45000, SQLV_DATE);
  const struct {
    SqlValue value;
    int32_t expected;  // -1: refused
    const char* shown;
  } cases[] = {
      {SqlValue::Double(1), 1, ""},         {SqlValue::Double(0), 0, ""},
      {SqlValue::Double(-2.5), 1, ""},      {SqlValue::Text("true"), 1, ""},
      {SqlValue::Text(" FALSE "), 0, ""},   {SqlValue::Text("1"), 1, ""},
      {SqlValue::Text("0"), 0, ""},         {SqlValue::Int(5, SQLV_BOOL), 1, ""},
      {SqlValue::Text("yes"), -1, "yes"},   {SqlValue::Text(""), -1, ""},
      {SqlValue::Text("2"), -1, "2"},       {date, -1, "45000"},
  };
  for (const int32_t kind : {6, 8}) {
    const SqlDialect& d = DialectByKind(kind);
    for (const auto& c : cases) {
      for (const uint8_t inlineValues : {0, 1}) {
        auto b = Make(kind);
        b.search->inlineValues = inlineValues;
        b.search->filterMode = 1;
        b.Where(Cond(Field(0, kPWeight), 1, Param(1)));
        b.Param(1, {c.value}).dataType = 7;
        SqlSearch& s = *b.search;
        SCOPED_TRACE(std::to_string(kind) + " " + (c.value.type == SQLV_STRING ? c.value.text.Text() : "number") +
                     (inlineValues ? " inline" : " bound"));
        if (c.expected < 0) {
          EXPECT_FALSE(s.Generate());
          EXPECT_EQ(std::string(s.errorText.Data()),
                    "Параметр (id: 1) поиска (findId: 77) логический, а его значение не читается как логическое: \""_w1251 +
                        std::string(c.shown) + "\"");
          continue;
        }
        ASSERT_TRUE(s.Generate()) << s.errorText.Data();
        const std::string sql = s.sql.Data();
        const std::string word = c.expected ? d.trueWord : d.falseWord;
        if (inlineValues) {
          EXPECT_EQ(where(sql), " where T1.weight =  " + word);
          EXPECT_TRUE(s.bindValues.empty());
        } else {
          EXPECT_EQ(where(sql), " where T1.weight =  ?");
          ASSERT_EQ(s.bindValues.size(), 1u);
          EXPECT_EQ(s.bindValues[0].type, SQLV_BOOL);
          EXPECT_EQ(s.bindValues[0].intValue != 0, c.expected == 1);
        }
      }
    }
  }
  // A boolean parameter mapped to a number parameter of the search above reads its value itself.
  auto outer = Make(8);
  outer.Param(5, {SqlValue::Double(1)}).dataType = 2;
  outer.search->params[0].validated = 1;
  auto inner = Make(8);
  inner.search->parent = outer.search.get();
  inner.search->filterMode = 1;
  inner.Where(Cond(Field(0, kPWeight), 1, Param(1)));
  SearchParam& mapped = inner.Param(1, {});
  mapped.dataType = 7;
  mapped.mappedId = 5;
  ASSERT_TRUE(inner.search->Generate()) << inner.search->errorText.Data();
  ASSERT_EQ(inner.search->bindValues.size(), 1u);
  EXPECT_EQ(inner.search->bindValues[0].type, SQLV_BOOL);
  EXPECT_EQ(inner.search->bindValues[0].intValue, 1);

  for (const uint8_t inlineValues : {0, 1}) {
    auto b = Make(8);
    b.search->inlineValues = inlineValues;
    b.search->conditions[1].items.push_back(Cond(Field(0, kPDept), 1, Int(2, 7)));
    ASSERT_TRUE(b.search->Generate()) << b.search->errorText.Data();
    const std::string sql = b.search->sql.Data();
    EXPECT_EQ(where(sql), inlineValues ? " where T1.dept_id=TRUE" : " where T1.dept_id=?");
    if (!inlineValues) {
      ASSERT_EQ(b.search->bindValues.size(), 1u);
      EXPECT_EQ(b.search->bindValues[0].type, SQLV_BOOL);
    }
  }
}

TEST_F(StatementTest, TablesWithoutStructureFail) {
  auto b = Make(8);
  b.search->tables[0].entry.reset();
  EXPECT_EQ(Gen(*b.search), "error: " + std::string("Сведения о таблице не найдены 100 (link=0)"_w1251));
  EXPECT_FALSE(b.search->Generate());  // the error stays: later runs fail at once
}

// A table joined by a link whose parent comes after it is not joined under that parent, yet
// the parent's links are read as before, loading the table they point to, though no table of
// the search has a validity period.
TEST_F(StatementTest, LinksOfAParentListedAfterItsChildAreReadAsBefore) {
  Content links;
  links.Int(1, 6).Text(2, "toPerson").Node(3, kPerson).Int(10, kPName).Text(17, "x");
  Content dept = TableNodeContent(engines::FixtureTable(kDept));
  dept.Nested(45, links);
  meta_.Put(kDept, dept);
  for (const int32_t kind : {0, 3, 6, 7, 8, 10}) {
    meta_.fetches.clear();
    TableNodeInterpretatorList list(meta_);  // a request of its own
    SearchBuilder b(&host_, &list, DialectByKind(kind), kPerson);
    b.Table(2, kPerson, 6);  // under dept, which follows it
    b.Table(0, kDept, LINK_REFERENCE, kPDept);
    b.search->filterMode = 1;
    b.Where(Cond(Field(1, kPName), 1, Text("a")));
    ASSERT_TRUE(b.search->Generate()) << kind << " " << b.search->errorText.Data();
    // person is fetched for the root, and once more when dept's link is read
    EXPECT_EQ(meta_.fetches[kPerson], 2) << kind;
  }
}

// A joined table with a validity period takes its filter search when a field it reads through
// the period is named: by a condition, a sort, or only by the reference of a table under it.
// A table without one gets no filter. The text stays the same when the search is generated
// again and in a copy of the search, in every dialect.
TEST_F(StatementTest, JoinedTableTakesItsValidityPeriodFilterFromWhatNamesItsFields) {
  host_.constants[-7] = {SqlValue::Double(45413, SQLV_DATE)};
  enum Use { kNone, kCondition, kSort, kChildReference, kOtherField };
  const struct {
    Use use;
    bool filtered;
  } cases[] = {{kNone, false}, {kCondition, true}, {kSort, true}, {kChildReference, true}, {kOtherField, false}};
  for (int32_t kind : {0, 3, 6, 7, 8, 10})
    for (const auto& c : cases) {
      auto b = Make(kind);
      b.search->filterMode = 1;
      b.Table(0, kDept, LINK_REFERENCE, kPDept);
      const int32_t item = b.Table(0, kItem, LINK_REFERENCE, kPWeight);
      if (c.use == kCondition) b.Where(Cond(Field(item, kIPrice), 3, Param(1)));
      if (c.use == kSort) b.Sort(item, kIPrice, true);
      if (c.use == kChildReference) {
        const int32_t history = b.Table(item, kPriceHist, LINK_REFERENCE, kIPrice);
        b.Where(Cond(Field(history, kHPrice), 3, Param(1)));
      }
      if (c.use == kOtherField) b.Where(Cond(Field(item, kIName), 1, Param(1)));
      b.Param(1, {SqlValue::Int(5)});
      std::unique_ptr<SqlSearch> copy = b.search->Clone(nullptr, false);
      const std::string first = Gen(*b.search);
      SCOPED_TRACE(first);
      EXPECT_EQ(first.find("valid_from <=") != std::string::npos, c.filtered) << kind << " " << c.use;
      EXPECT_EQ(Gen(*b.search), first);
      EXPECT_EQ(Gen(*copy), first);
    }
}

}  // namespace
}  // namespace sqlgen
