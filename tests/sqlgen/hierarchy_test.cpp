// Hierarchies: the recursive WITH of the systems that write one (golden texts; the engines run
// them in engines_statements.cpp), and Oracle's own START WITH / CONNECT BY.
#include <gtest/gtest.h>

#include <string>

#include "base/cp1251_literal.h"
#include "sqlgen/hierarchy.h"
#include "sqlgen/statement_internal.h"
#include "tests/sqlgen/statement_fixture.h"
#include "tests/sqlgen/tag_dump.h"

namespace sqlgen {
namespace {

using namespace test;

class HierarchyTest : public ::testing::Test {
 protected:
  HierarchyTest() : list_(meta_) { PutStatementTables(meta_); }
  SearchBuilder Make(int32_t kind) { return SearchBuilder(&host_, &list_, DialectByKind(kind), kTree); }
  std::string Gen(SqlSearch& s) {
    if (!s.Generate()) return "error: " + std::string(s.errorText.Data());
    return SpliceBinds(s.sql.Data(), s.bindValues);
  }
  // The statement of the tree hierarchy (siblings by name) in a dialect.
  std::string Tree(int32_t kind) {
    SearchBuilder b = Make(kind);
    BuildTreeSearch(b);
    return Gen(*b.search);
  }
  FakeMetadata meta_;
  FakeHost host_;
  TableNodeInterpretatorList list_;
};

const std::string kMembers =
    "T6.ID as ID,T6.parent_id as parent_id,T6.name as name,T6.pos as pos,T6.ID as R0,";

// SQL Server: no "recursive" word; the CTE's columns are the root's, then the ID the previous
// level is joined on (PRIOR ID = parent_id), the level and the path. The path appends one
// fixed-width key per level (the name padded to 30, the ID as a fixed count of digits) and is
// cast to the same wide text in both members; the recursive member stops at the level cap.
TEST_F(HierarchyTest, SqlServerGolden) {
  auto key = [](const std::string& t) {
    return "CONVERT(CHAR(30), COALESCE(" + t + ".name,''))+COALESCE(CONVERT(VARCHAR(MAX), CAST((" + t +
           ".ID)+5000000000000 AS DECIMAL(18,4))),'000000000000000000')";
  };
  const std::string key6 = key("T6"), key8 = key("T8");
  EXPECT_EQ(Tree(3),
            "\r\nwith  RecursionEntry_600_1( ID,parent_id,name,pos,R0,R1,R2) as (\r\n"
            "(SELECT   " + kMembers + "1 as R1,CAST(" + key6 + " AS VARCHAR(8000)) as R2 FROM  tree T6 "
            "WHERE T6.parent_id IS NULL)\r\nUNION ALL\r\n"
            "(SELECT   T8.ID as ID,T8.parent_id as parent_id,T8.name as name,T8.pos as pos,T8.ID as R0,1+T9.R1 as R1,"
            "CAST(T9.R2+" + key8 + " AS VARCHAR(8000)) as R2 FROM  tree T8\r\n"
            " INNER JOIN RecursionEntry_600_1 T9 ON T9.R0 = T8.parent_id WHERE T9.R1 < ( 100 ))\r\n)\r\n"
            "SELECT   T2.ID as ID,T2.parent_id as parent_id,T2.name as name,T2.pos as pos,T2.R2 as R2 FROM  "
            "RecursionEntry_600_1 T2 ORDER BY   T2.R2 ASC ");
}

// A statement wrapped for the row limit or the expression filter keeps its WITH clause in
// front: SQL Server takes no WITH inside a derived table.
TEST_F(HierarchyTest, WrappersKeepTheWithClauseInFront) {
  SearchBuilder limited = Make(3);
  BuildTreeSearch(limited);
  limited.search->maxRows = 5;
  const std::string top = Gen(*limited.search);
  EXPECT_EQ(top.rfind("\r\nwith  RecursionEntry_600_", 0), 0u) << top;
  EXPECT_NE(top.find("\r\n)\r\nselect top 5 * from (SELECT "), std::string::npos) << top;

  SearchBuilder filtered = Make(3);
  BuildTreeSearch(filtered);
  host_.filter = "FILTER.ID > 1";
  const std::string outer = Gen(*filtered.search);
  EXPECT_EQ(outer.rfind("\r\nwith  RecursionEntry_600_", 0), 0u) << outer;
  EXPECT_NE(outer.find(") FILTER  where FILTER.ID > 1"), std::string::npos) << outer;
}

// Siblings in descending order: each level of the path starts with '1' and the outer select
// sorts the path followed by '2', so a row sorts before its children (PostgreSQL then takes the
// text path too: an array has no such end mark).
TEST_F(HierarchyTest, DescendingSiblingsKeepRowsBeforeTheirChildren) {
  for (const auto& [kind, concat] : {std::pair{3, "+"}, std::pair{8, "||"}}) {
    SearchBuilder b = Make(kind);
    BuildTreeSearch(b, kTName, false);
    const std::string sql = Gen(*b.search);
    EXPECT_NE(sql.find(std::string("CAST('1'") + concat), std::string::npos) << sql;
    EXPECT_NE(sql.find(std::string("CAST(T9.R2") + concat + "'1'" + concat), std::string::npos) << sql;
    EXPECT_NE(sql.find(std::string("T2.R2 ") + concat + "'2'"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("ARRAY["), std::string::npos) << sql;
    EXPECT_NE(sql.find(" DESC "), std::string::npos) << sql;
  }
}

// Oracle writes the hierarchy itself.
TEST_F(HierarchyTest, OracleWritesStartWithAndConnectBy) {
  EXPECT_EQ(Tree(6),
            "select  T1.ID,T1.parent_id,T1.pos,T1.name from tree T1 start with T1.parent_id IS NULL connect by PRIOR "
            "T1.ID = T1.parent_id ORDER SIBLINGS BY  T1.name ASC ");
}

// PostgreSQL keeps the array path: the row's own key ends each element (the subtrees of equal
// siblings do not interleave), and no window function stands in the recursive member.
TEST_F(HierarchyTest, PostgresArrayPath) {
  const std::string sql = Tree(8);
  EXPECT_NE(sql.find(" ARRAY[(T6.name , T6.ID)] as R2 FROM  tree T6"), std::string::npos) << sql;
  EXPECT_NE(sql.find("T9.R2||(T8.name , T8.ID) as R2 FROM  tree T8"), std::string::npos) << sql;
  EXPECT_EQ(sql.find("over("), std::string::npos) << sql;
}

// The systems that refuse a window function in a recursive member (Firebird, MariaDB) and those
// that type the CTE's columns by the anchor get a text path without one, as wide in the anchor
// as in the recursive member.
TEST_F(HierarchyTest, TextPathHasNoWindowFunctionAndOneWideType) {
  for (const auto& [kind, type] : {std::pair{0, " AS VARCHAR(8000)) as R2"}, std::pair{7, " AS CHAR(8000)) as R2"},
                                   std::pair{10, " AS VARCHAR(8000)) as R2"}, std::pair{3, " AS VARCHAR(8000)) as R2"}}) {
    const std::string sql = Tree(kind);
    EXPECT_EQ(sql.find("over("), std::string::npos) << kind << sql;
    const size_t unionAt = sql.find("UNION ALL");
    ASSERT_NE(unionAt, std::string::npos) << kind << sql;
    EXPECT_NE(sql.rfind(type, unionAt), std::string::npos) << kind << sql;
    EXPECT_NE(sql.find(type, unionAt), std::string::npos) << kind << sql;
  }
}

// Every system with recursive WITH caps the recursion: the previous level must lie below the cap.
TEST_F(HierarchyTest, RecursiveMemberStopsAtTheLevelCap) {
  for (int32_t kind : {0, 3, 7, 8, 10}) {
    const std::string sql = Tree(kind);
    EXPECT_NE(sql.find("ON T9.R0 = T8.parent_id WHERE T9.R1 < ( " + std::to_string(kHierarchyLevelCap) + " )"), std::string::npos)
        << kind << sql;
  }
}

// A DISTINCT hierarchy: Firebird and SQL Server take no DISTINCT in a recursive member, which
// then leaves it to the select over the WITH; the other systems keep it in both members.
TEST_F(HierarchyTest, DistinctRecursiveMemberWhereTheSystemTakesIt) {
  for (int32_t kind : {0, 3, 5, 7, 8, 10}) {
    SearchBuilder b = Make(kind);
    BuildTreeSearch(b);
    b.search->distinct = 1;
    const std::string sql = Gen(*b.search);
    const size_t members = sql.find("UNION ALL"), outer = sql.rfind("\r\n)\r\n");
    ASSERT_NE(members, std::string::npos) << kind << sql;
    ASSERT_NE(outer, std::string::npos) << kind << sql;
    const bool refused = kind == 0 || kind == 3 || kind == 5;
    EXPECT_NE(sql.substr(0, members).find("DISTINCT"), std::string::npos) << kind << sql;
    EXPECT_EQ(sql.substr(members, outer - members).find("DISTINCT") == std::string::npos, refused) << kind << sql;
    EXPECT_NE(sql.substr(outer).find("DISTINCT"), std::string::npos) << kind << sql;
  }
}

// Without sibling order no path column is made and the outer select sorts by its own items; the
// WHERE conditions are applied by the outer select to the CTE's copy of their field.
TEST_F(HierarchyTest, WithoutSiblingOrderTheOuterSelectSortsAndFilters) {
  SearchBuilder b = Make(0);
  BuildTreeSearch(b, kTPos, false, false);
  b.Where(Cond(Field(0, kTName), 2, Text("x")));
  EXPECT_EQ(Gen(*b.search),
            "\r\nwith recursive  RecursionEntry_600_1( ID,parent_id,name,pos,R0,R1,R2) as (\r\n"
            "SELECT   T6.ID as ID,T6.parent_id as parent_id,T6.name as name,T6.pos as pos,T6.name as R0,T6.ID as R1,"
            "1 as R2 FROM  tree T6 WHERE T6.parent_id IS NULL\r\nUNION ALL\r\n"
            "SELECT   T8.ID as ID,T8.parent_id as parent_id,T8.name as name,T8.pos as pos,T8.name as R0,T8.ID as R1,"
            "1+T9.R2 as R2 FROM  tree T8\r\n INNER JOIN RecursionEntry_600_1 T9 ON T9.R1 = T8.parent_id WHERE T9.R2 < "
            "( 100 )\r\n)\r\n"
            "SELECT   T2.ID as ID,T2.parent_id as parent_id,T2.name as name,T2.pos as pos FROM  RecursionEntry_600_1 T2 "
            "WHERE T2.R0 <> 'x' ORDER BY   4 DESC ");
}

// Without sibling order and with a row limit, the select that carries TOP or FIRST (or the
// filter's wrapper) sorts by the outer select's sort column before it takes its rows.
TEST_F(HierarchyTest, WithoutSiblingOrderTheWrapperSortsBeforeTheLimit) {
  const std::string outer =
      "(SELECT   T2.ID as ID,T2.parent_id as parent_id,T2.name as name,T2.pos as pos,T2.name AS TMPSRT1 FROM  "
      "RecursionEntry_600_1 T2)";
  const struct {
    int32_t kind;
    bool filtered;
    std::string want;
  } cases[] = {
      {3, false, "select top 3 * from " + outer + " T3 order by TMPSRT1 asc"},
      {0, false, "select first 3 * from " + outer + " T3 order by TMPSRT1 asc"},
      {3, true, "select top 3  * from " + outer + " FILTER  where FILTER.ID <> 4 order by FILTER.TMPSRT1 asc"},
  };
  for (const auto& c : cases) {
    SearchBuilder b = Make(c.kind);
    BuildTreeSearch(b, kTName, true, false);
    b.search->maxRows = 3;
    if (c.filtered) host_.filter = "FILTER.ID <> 4";
    const std::string sql = Gen(*b.search);
    EXPECT_EQ(sql.substr(sql.find("\r\n)\r\n") + 5), c.want) << c.kind << " " << c.filtered;
    EXPECT_EQ(b.search->sortOutside, 0) << c.kind;
    host_.filter.clear();
  }
  // An emulated NULL ordering tests the wrapper's column.
  SearchBuilder b = Make(3);
  BuildTreeSearch(b, kTPos, true, false);
  b.search->nullOrdering = 2;
  b.search->maxRows = 3;
  const std::string sql = Gen(*b.search);
  EXPECT_EQ(sql.substr(sql.find(") T3 ")), ") T3 order by case when TMPSRT1 is null then 1 else 0 end ASC ,TMPSRT1 asc");
}

// With the sort asked before the limit and NULLs as the largest values, the sort on the select
// over the CTE tests the column's value (H2 takes no select-list name in an expression); the
// wrappers of SQL Server and Oracle test their own columns.
TEST_F(HierarchyTest, SortBeforeTheLimitKeepsAnEmulatedNullOrdering) {
  const std::string outer =
      "SELECT   T2.ID as ID,T2.parent_id as parent_id,T2.name as name,T2.pos as pos,T2.pos AS TMPSRT1 FROM  "
      "RecursionEntry_600_1 T2";
  const struct {
    int32_t kind;
    std::string want;
  } cases[] = {
      {10, outer + " order by case when T2.pos is null then 1 else 0 end ASC ,TMPSRT1 asc LIMIT 3"},
      {3, "select top 3 * from (" + outer + ") T3 order by case when TMPSRT1 is null then 1 else 0 end ASC ,TMPSRT1 asc"},
      {6,
       "select * from (select  T1.ID,T1.parent_id,T1.name,T1.pos,T1.pos AS TMPSRT1 from tree T1 start with T1.parent_id "
       "IS NULL connect by PRIOR T1.ID = T1.parent_id order by TMPSRT1 asc NULLS LAST ) where ROWNUM <= 3"},
  };
  for (const auto& c : cases) {
    SearchBuilder b = Make(c.kind);
    BuildTreeSearch(b, kTPos, true, false);
    b.search->nullOrdering = 2;
    b.search->orderInsideLimit = 1;
    b.search->maxRows = 3;
    const std::string sql = Gen(*b.search);
    const size_t with = sql.find("\r\n)\r\n");
    EXPECT_EQ(with == std::string::npos ? sql : sql.substr(with + 5), c.want) << c.kind;
  }
}

// A member that cannot be written fails the whole statement with the member's error, never a
// partial statement.
TEST_F(HierarchyTest, FailingMemberFailsTheStatement) {
  SearchBuilder b = Make(8);
  BuildTreeSearch(b);
  b.search->conditions[4].items[0].left.fieldId = 99;
  const std::string error = Thrown([&] { b.search->Generate(); });
  EXPECT_NE(error.find("99"), std::string::npos) << error;
  EXPECT_EQ(b.search->sql.Length(), 0);
}

// An extended hierarchical search selects only some of the root's fields: the CTE's column list
// names the columns its members write, not every field of the table.
TEST_F(HierarchyTest, ExtendedSearchNamesTheColumnsItsMembersWrite) {
  SearchBuilder b = Make(0);
  BuildTreeExtendedSearch(b);
  const std::string sql = Gen(*b.search);
  EXPECT_EQ(sql.rfind("\r\nwith recursive  RecursionEntry_600_1( ID,name,R0,R1,R2) as (\r\nSELECT   T6.ID as ID,T6.name as "
                      "name,T6.ID as R0,1 as R1,",
                      0),
            0u)
      << sql;
  EXPECT_NE(sql.find("SELECT   T2.ID as ID,T2.name as name,T2.R2 as R2 FROM  RecursionEntry_600_1 T2 ORDER BY   3 ASC"),
            std::string::npos)
      << sql;
}

// The path of a text-path system is made of fixed-width keys that render the sort fields'
// formulas afresh in place of the formula written as it stands: a value the formula binds is
// bound where the keys write it, once per "?" (a text with a zero byte has no literal).
TEST_F(HierarchyTest, TextPathBindsTheValuesOfItsKeysOnly) {
  for (int32_t kind : {0, 3, 10}) {
    SearchBuilder b = Make(kind);
    BuildTreeExtendedSearch(b);
    ExpressionToken suffix = TextC("");
    suffix.text = adt::String(adt::StringView("-\0", 2));
    b.search->fields[1].formula.push_back(Op(1));
    b.search->fields[1].formula.push_back(suffix);
    ASSERT_TRUE(b.search->Generate()) << b.search->errorText.Data();
    const std::string sql = b.search->sql.Data();
    EXPECT_EQ(size_t(CountBindMarkers(sql)), b.search->bindValues.size()) << kind << ": " << sql;
  }
}

// The level key reading the anchor's table (T6) before UNION ALL, and the same key reading the
// recursive member's (T8) after it.
void ExpectKeyInBothMembers(const std::string& sql, const std::string& key, int32_t kind) {
  std::string recursive = key;
  recursive.replace(recursive.find("T6."), 3, "T8.");
  const size_t unionAt = sql.find("UNION ALL");
  ASSERT_NE(unionAt, std::string::npos) << kind << sql;
  EXPECT_LT(sql.find(key), unionAt) << kind << sql;
  EXPECT_NE(sql.find(recursive, unionAt), std::string::npos) << kind << sql;
}

// A sort field whose formula joins texts: the key of the text path renders it as text, so its
// parts are joined by the system's concatenation operator, not by "+" (which adds numbers
// where "||" joins texts), in both members. PostgreSQL takes the text path for a descending sort.
TEST_F(HierarchyTest, TextPathKeyJoinsATextFormulaAsText) {
  const struct {
    int32_t kind;
    bool ascending;
    const char* key;  // of the anchor's row: the recursive member's reads T8
  } cases[] = {
      {0, true, "RPAD(COALESCE((T6.name||'x'),''),30,' ')"},
      {1, true, "RPAD(COALESCE((T6.name||'x'),''),30,' ')"},
      {7, false, "RPAD(COALESCE((T6.name||'x'),''),30,' ')"},
      {10, true, "RPAD(COALESCE((T6.name||'x'),''),30,' ')"},
      {8, false, "RPAD(COALESCE((T6.name||'x'::text),''),30,' ')"},
      {3, true, "CONVERT(CHAR(30), COALESCE((T6.name+'x'),''))"},
      {5, false, "CONVERT(CHAR(30), COALESCE((T6.name+'x'),''))"},
  };
  for (const auto& c : cases) {
    SearchBuilder b = Make(c.kind);
    BuildTreeExtendedSearch(b);
    b.search->sortItems[0].ascending = c.ascending ? 1 : 0;
    b.search->fields[1].formula.push_back(Op(1));
    b.search->fields[1].formula.push_back(TextC("x"));
    const std::string sql = Gen(*b.search);
    ExpectKeyInBothMembers(sql, c.key, c.kind);
  }
}

// A hierarchy of people (each below the person whose id is its dept_id), siblings sorted by
// their birth date; output fields ID and born, born computed by formula.
void BuildPersonHierarchy(SearchBuilder& b, std::vector<ExpressionToken> born) {
  SqlSearch& s = *b.search;
  ExtendedOverRootCopy(b, kPerson);
  s.filterMode = 1;
  s.hierarchical = 1;
  s.orderSiblings = 1;
  s.conditions[4].items.push_back(Cond(Field(0, kPDept), 1, Null()));
  SearchCondition link = Cond(Field(0, -1), 1, Field(0, kPDept));
  link.left.prior = 1;
  s.conditions[3].items.push_back(std::move(link));
  b.Sort(0, kPBorn, true);
  b.Output(-1, {Fld(-1)});
  b.Output(kPBorn, std::move(born));
}

// A sort field computed by a formula is keyed by the type the formula yields (its output
// field's), rendered as the select list renders it: a number gets the fixed-width number key a
// lone number field gets (NULL as the same zeros), a date its day number, with its integer
// constants as numbers. Keyed as text, pos + 1000 was RPAD(COALESCE((T6.pos||'1000'),''),30,' ')
// (pos 1 and pos 11 alike), ABS(?)||T6.pos and (T6.pos*-1) joined to '' were refused.
TEST_F(HierarchyTest, FormulaPathKeyHasTheTypeTheFormulaYields) {
  const std::string number = "COALESCE((''||(CAST((@)+5000000000000 AS DECIMAL(18,4)))),'000000000000000000')";
  const std::string msNumber = "COALESCE(CONVERT(VARCHAR(MAX), CAST((@)+5000000000000 AS DECIMAL(18,4))),'000000000000000000')";
  const auto key = [](std::string form, const std::string& x) { return form.replace(form.find('@'), 1, x); };
  const struct {
    int32_t kind;
    bool ascending;
    std::vector<ExpressionToken> formula;
    std::string key;  // of the anchor's row: the recursive member's reads T8
  } cases[] = {
      {0, true, {Fld(kTPos)}, key(number, "T6.pos")},
      {0, true, {Fld(kTPos), Op(1), IntC(1000)}, key(number, "(T6.pos+1000)")},
      {7, false, {Fld(kTPos), Op(1), IntC(1000)}, key(number, "(T6.pos+1000)")},
      {10, true, {Fld(kTPos), Op(3), IntC(-1)}, key(number, "(T6.pos*-1)")},
      {8, false, {Fld(kTPos), Op(3), IntC(-1)}, key(number, "(T6.pos*-1)")},
      {8, false, {Op(10), Op(36), ParamT(1), Op(1), Fld(kTPos)}, key(number, "(ABS(-4)+T6.pos)")},
      {10, false, {Op(10), Op(36), ParamT(1), Op(1), Fld(kTPos)}, key(number, "(ABS(CAST(-4 AS INTEGER))+T6.pos)")},
      {3, true, {Fld(kTPos), Op(1), IntC(1000)}, key(msNumber, "(T6.pos+1000)")},
  };
  for (const auto& c : cases) {
    SearchBuilder b = Make(c.kind);
    BuildTreeExtendedSearch(b);
    b.Output(kTPos, c.formula);
    b.Param(1, {SqlValue::Int(-4)});
    b.search->sortItems[0] = {kTPos, c.ascending ? 1 : 0, 0};
    const std::string sql = Gen(*b.search);
    ExpectKeyInBothMembers(sql, c.key, c.kind);
  }
  // A date formula: its day number, the days added written as a number.
  const struct {
    int32_t kind;
    std::string key;
  } dates[] = {
      {10, key(number, "(DATEDIFF('MILLISECOND', (TIMESTAMP '1899-12-30 00:00:00'), (((T6.born)+(-3))))/86400000.0)")},
      {3, key(msNumber, "(((((T6.born)+(-3))))-(CONVERT(datetime, '1899-12-30 00:00:00.000', 121)))")},
  };
  for (const auto& c : dates) {
    SearchBuilder b(&host_, &list_, DialectByKind(c.kind), kPerson);
    BuildPersonHierarchy(b, {Op(34), Fld(kPBorn, 1), IntC(-3, -1)});
    const std::string sql = Gen(*b.search);
    EXPECT_LT(sql.find(c.key), sql.find("UNION ALL")) << c.kind << sql;
  }
}

// A sort field whose type no key is written for (a record of data type 0) refuses the search
// with its error, a formula and a lone field alike.
TEST_F(HierarchyTest, PathPieceOfNoKnownTypeIsRefused) {
  TableNodeInterpretator* tree = list_.FindOrLoad(kTree);
  ASSERT_NE(tree, nullptr);
  TableField* pos = nullptr;
  for (TableField& f : tree->fields)
    if (f.id == kTPos) pos = &f;
  ASSERT_NE(pos, nullptr);
  pos->dataType = 0;
  for (const int32_t kind : {0, 10}) {
    for (const auto& formula : {std::vector<ExpressionToken>{Fld(kTPos), Op(1), IntC(1000)}, std::vector<ExpressionToken>{Fld(kTPos)}}) {
      SearchBuilder b = Make(kind);
      BuildTreeExtendedSearch(b);
      b.Output(kTPos, formula);
      b.search->sortItems[0] = {kTPos, 1, 0};
      const std::string error = Thrown([&] { b.search->Generate(); });
      EXPECT_EQ(error, std::string("Сортировка иерархии по выражению поля неизвестного типа невозможна (поле: "_w1251) +
                           std::to_string(kTPos) + ")" + " узел поиска: 77"_w1251)
          << kind;
      EXPECT_EQ(b.search->sql.Length(), 0);
    }
  }
}

}  // namespace
}  // namespace sqlgen
