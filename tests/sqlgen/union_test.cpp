// UNION searches: golden texts per dialect (the engines run them in engines_union.cpp).
#include <gtest/gtest.h>

#include <string>

#include "base/cp1251_literal.h"
#include "sqlgen/statement_internal.h"
#include "tests/sqlgen/union_parts.h"
#include "tests/sqlgen/tag_dump.h"

namespace sqlgen {
namespace {

using namespace test;

class UnionTest : public StatementGoldenTest {
 protected:
  void TwoPlainParts(SearchBuilder& b) { AddTwoPersonParts(*b.search, list_); }
};

TEST_F(UnionTest, PlainPartsAreJoinedByUnionAllOrUnion) {
  const std::string first = "select  T3.ID,T3.name,T3.dept_id,T3.note,T3.born,T3.weight from person T3 where T3.ID < 3";
  const std::string second = "select  T5.ID,T5.name,T5.dept_id,T5.note,T5.born,T5.weight from person T5 where T5.ID >= 4";
  const struct {
    int32_t kind;
    bool distinct;
    std::string want;
  } cases[] = {
      {6, false, "(" + first + ")\r\nUNION ALL\r\n(" + second + ")"},
      {6, true, "(" + first + ")\r\nUNION\r\n(" + second + ")"},
      {0, false, first + "\r\nUNION ALL\r\n" + second},  // InterBase writes its parts bare
  };
  for (const auto& c : cases) {
    SearchBuilder b = Make(c.kind);
    TwoPlainParts(b);
    b.search->distinct = c.distinct;
    EXPECT_EQ(Gen(*b.search), c.want) << c.kind;
    EXPECT_EQ(b.search->hasSelectList, 1);
  }
}

// The union's ORDER BY uses the union's column names; a sort that needs a joined table or a
// widened key cannot be written over a union and is left to the caller (sortOutside).
TEST_F(UnionTest, OrderByOverTheUnion) {
  SearchBuilder b = Make(8);
  TwoPlainParts(b);
  b.Sort(0, kPName, false);
  const std::string sorted = Gen(*b.search);
  EXPECT_EQ(sorted.substr(sorted.find(")\r\nUNION ALL")), ")\r\nUNION ALL\r\n(select  T5.ID,T5.name,T5.dept_id,T5.note,T5.born,T5.weight from person T5 where T5.ID >= 4) ORDER BY  name DESC ");
  EXPECT_EQ(b.search->sortOutside, 0);

  // Firebird takes no column names in a union's ORDER BY: the union is sorted as a derived
  // table, with the row limit in that select.
  SearchBuilder firebird = Make(0);
  TwoPlainParts(firebird);
  firebird.Sort(0, -1, true);
  firebird.search->maxRows = 2;
  const std::string wrapped = Gen(*firebird.search);
  EXPECT_EQ(wrapped.substr(0, 37), "select first 2  * from (select  T3.ID") << wrapped;
  EXPECT_EQ(wrapped.substr(wrapped.size() - 32), "T5.ID >= 4) T7 ORDER BY  ID ASC ") << wrapped;

  SearchBuilder joined = Make(8);
  joined.Table(0, kDept, LINK_REFERENCE, kPDept);
  TwoPlainParts(joined);
  joined.Sort(1, kDName, true);
  const std::string text = Gen(*joined.search);
  EXPECT_EQ(text.find("ORDER BY"), std::string::npos) << text;
  EXPECT_EQ(joined.search->sortOutside, 1);
}

// A limited union is sorted before the limit takes its rows: under the expression filter by
// the wrapper (inside ROWNUM on Oracle, in the select that carries TOP or FIRST), with the sort
// before the limit by its own ORDER BY, and with a padded key by a select around it.
TEST_F(UnionTest, LimitedUnionIsSortedBeforeTheLimit) {
  const std::string dept = "(select  T3.ID,T3.name from dept T3)\r\nUNION ALL\r\n(select  T5.ID,T5.name from dept T5)";
  const std::string sku =
      "(select  T3.ID,T3.code,T3.grp,T3.qty,T3.label,T3.flag from sku T3)\r\nUNION ALL\r\n(select  "
      "T5.ID,T5.code,T5.grp,T5.qty,T5.label,T5.flag from sku T5)";
  enum Form { kFilter, kInside, kPadded };
  const struct {
    int32_t kind;
    Form form;
    std::string want;
  } cases[] = {
      {8, kFilter, "select * from (" + dept + ") FILTER  where FILTER.ID <> 3 order by FILTER.ID desc LIMIT 2"},
      {8, kInside, dept + " ORDER BY  ID DESC  LIMIT 2"},
      {8, kPadded, "select * from (" + sku + ") T7 order by LPAD(T7.code,6, '0') asc LIMIT 2"},
      {3, kFilter, "select top 2  * from (" + dept + ") FILTER  where FILTER.ID <> 3 order by FILTER.ID desc"},
      {3, kInside, "select top 2  * from (" + dept + ") T7 ORDER BY  ID DESC "},
      {3, kPadded, "select top 2  * from (" + sku + ") T7 order by SPACE(6 - datalength(T7.code)) + T7.code asc"},
      {6, kFilter,
       "select * from (select * from (" + dept + ") FILTER  where FILTER.ID <> 3 order by FILTER.ID desc) where ROWNUM <= 2"},
      {6, kInside, "select * from (" + dept + " ORDER BY  ID DESC ) where ROWNUM <= 2"},
      {6, kPadded, "select * from (select * from (" + sku + ") T7 order by LPAD(T7.code,6) asc) where ROWNUM <= 2"},
      {0, kFilter,
       "select first 2  * from (select  T3.ID,T3.name from dept T3\r\nUNION ALL\r\nselect  T5.ID,T5.name from dept T5) "
       "\"FILTER\"  where \"FILTER\".ID <> 3 order by \"FILTER\".ID desc"},
  };
  PutTableNodes(meta_, {SkuTable()});
  for (const auto& c : cases) {
    const double node = c.form == kPadded ? double(kSku) : double(kDept);
    SearchBuilder b = Make(c.kind, node);
    AddUnionPart(*b.search, list_, node);
    AddUnionPart(*b.search, list_, node);
    if (c.form == kPadded)
      b.Sort(0, kSCode, true);
    else
      b.Sort(0, -1, false);
    b.search->maxRows = 2;
    b.search->orderInsideLimit = c.form == kInside;
    if (c.form == kFilter) host_.filter = std::string(FilterAlias(b.search->dialect)) + ".ID <> 3";
    EXPECT_EQ(Gen(*b.search), c.want) << c.kind << " " << c.form;
    EXPECT_EQ(b.search->sortOutside, 0) << c.kind << " " << c.form;
    host_.filter.clear();
  }
  // Without a row limit the caller sorts, as before.
  SearchBuilder b = Make(8, kDept);
  AddUnionPart(*b.search, list_, kDept);
  AddUnionPart(*b.search, list_, kDept);
  b.Sort(0, -1, false);
  host_.filter = "FILTER.ID <> 3";
  EXPECT_EQ(Gen(*b.search), "select * from (" + dept + ") FILTER  where FILTER.ID <> 3");
  EXPECT_EQ(b.search->sortOutside, 1);
  host_.filter.clear();
}

// No column of a union holds another table's field: a limited union sorted by one is refused
// rather than cut before its sort; without a limit the caller sorts it.
TEST_F(UnionTest, LimitedUnionSortedByAnotherTablesFieldIsRefused) {
  for (const int32_t maxRows : {2, 0}) {
    SearchBuilder b = Make(8);
    b.Table(0, kDept, LINK_REFERENCE, kPDept);
    TwoPlainParts(b);
    b.Sort(1, kDName, true);
    b.search->maxRows = maxRows;
    if (maxRows) {
      EXPECT_FALSE(b.search->Generate());
      EXPECT_EQ(std::string(b.search->errorText.Data()),
                std::string("Сортировка объединения по полям не из корневой таблицы при ограничении числа строк "
                            "невозможна узел поиска: 77"_w1251));
    } else {
      EXPECT_TRUE(b.search->Generate());
      EXPECT_EQ(b.search->sortOutside, 1);
    }
  }
}

// The conditions the request adds go to every part, on the part's own root and bracketed after
// its own conditions; a second generation writes the same. A condition on another table of the
// union's search, which no part reads, is refused.
TEST_F(UnionTest, RequestConditionsGoToEveryPart) {
  SearchBuilder b = Make(6);
  TwoPlainParts(b);
  SearchConditionList added;
  added.items.push_back(Cond(Field(0, -1), 1, Int(2)));
  added.items.push_back(Cond(Field(0, kPWeight), 5, Int(70), 2));
  b.search->AppendRequestConditions(added);
  const std::string want =
      "(select  T3.ID,T3.name,T3.dept_id,T3.note,T3.born,T3.weight from person T3 where T3.ID < 3 AND (T3.ID = 2 OR "
      "T3.weight < 70))\r\nUNION ALL\r\n(select  T5.ID,T5.name,T5.dept_id,T5.note,T5.born,T5.weight from person T5 "
      "where T5.ID >= 4 AND (T5.ID = 2 OR T5.weight < 70))";
  EXPECT_EQ(Gen(*b.search), want);
  EXPECT_EQ(Gen(*b.search), want);

  SearchBuilder other = Make(6);
  other.Table(0, kDept, LINK_REFERENCE, kPDept);
  TwoPlainParts(other);
  added.items.push_back(Cond(Field(1, kDName), 1, Text("R&D")));
  other.search->AppendRequestConditions(added);
  EXPECT_FALSE(other.search->Generate());
  EXPECT_EQ(std::string(other.search->errorText.Data()),
            std::string("Условия запроса к объединению по полям не из корневой таблицы невозможны узел поиска: 77"_w1251));
}

// A part with a row limit of its own sorts before the limit: in its own select where a part
// takes an ORDER BY, inside the ROWNUM wrapper on Oracle, and in a derived table where the
// limit is TOP or FIRST. A sort that needs a column the union has not, or an extended part's
// sort, is refused; without a limit the part writes no sort, as before.
TEST_F(UnionTest, PartWithItsOwnRowLimitSortsBeforeIt) {
  const std::string first = "select  T3.ID,T3.name from dept T3";
  const std::string second = "select  T5.ID,T5.name from dept T5";
  const std::string sku = "select  T3.ID,T3.code,T3.grp,T3.qty,T3.label,T3.flag from sku T3";
  const std::string skuSecond = "select  T5.ID,T5.code,T5.grp,T5.qty,T5.label,T5.flag from sku T5";
  const std::string refused =
      "Сортировка части объединения с ограничением числа строк по этим полям невозможна узел поиска: 77"_w1251;
  enum Form { kKey, kKeyNullsFirst, kPadded, kDistinctPadded, kExtended, kNoLimit };
  const struct {
    int32_t kind;
    Form form;
    std::string want;  // or the error text
  } cases[] = {
      {8, kKey, "(" + first + " order by T3.ID desc LIMIT 2)\r\nUNION ALL\r\n(" + second + ")"},
      {6, kKey, "(select * from (" + first + " order by T3.ID desc) where ROWNUM <= 2)\r\nUNION ALL\r\n(" + second + ")"},
      {3, kKey, "(select * from (select  top 2  T3.ID,T3.name from dept T3 order by T3.ID desc) T5)\r\nUNION ALL\r\n(" + second + ")"},
      {0, kKey, "select * from (select  first 2  T3.ID,T3.name from dept T3 order by T3.ID desc) T5\r\nUNION ALL\r\n" + second},
      {10, kKeyNullsFirst,
       "(" + first + " order by case when T3.ID is null then 0 else 1 end DESC ,T3.ID desc LIMIT 2)\r\nUNION ALL\r\n(" + second + ")"},
      {6, kPadded, "(select * from (" + sku + " order by LPAD(T3.code,6) asc) where ROWNUM <= 2)\r\nUNION ALL\r\n(" + skuSecond + ")"},
      {3, kPadded,
       "(select * from (select  top 2  " + sku.substr(8) + " order by SPACE(6 - datalength(T3.code)) + T3.code asc) T5)\r\nUNION ALL\r\n(" + skuSecond + ")"},
      {0, kPadded, refused},  // FIRST sorts by no expression
      {6, kDistinctPadded, refused},  // the padded key is no column of a DISTINCT part
      {8, kExtended, refused},
      {8, kNoLimit, "(" + first + ")\r\nUNION ALL\r\n(" + second + ")"},
  };
  PutTableNodes(meta_, {SkuTable()});
  for (const auto& c : cases) {
    const double node = (c.form == kPadded || c.form == kDistinctPadded) ? double(kSku) : double(kDept);
    SearchBuilder b = Make(c.kind, node);
    SqlSearch& part = AddUnionPart(*b.search, list_, node);
    AddUnionPart(*b.search, list_, node);
    part.maxRows = c.form == kNoLimit ? 0 : 2;
    part.sortItems.push_back({-1, 0, 1});
    if (c.form == kKeyNullsFirst) part.nullOrdering = 1;
    if (c.form == kPadded || c.form == kDistinctPadded) part.sortItems[0] = {kSCode, 1, 1};
    if (c.form == kDistinctPadded) part.distinct = 1;
    if (c.form == kExtended) b.search->searchKind = SEARCH_EXTENDED;
    if (c.want == refused) {
      EXPECT_FALSE(b.search->Generate()) << c.kind << " " << c.form;
      EXPECT_EQ(std::string(b.search->errorText.Data()), refused) << c.kind << " " << c.form;
    } else {
      EXPECT_EQ(Gen(*b.search), c.want) << c.kind << " " << c.form;
    }
  }
}

// A part writes DISTINCT for its own flag, for the request's IN-list that reaches it, and for a
// later table that may repeat its rows; before its own row limit it then sorts only by the
// columns it selects. Its root's fields are written, NULLs ordered as the dialect can; a
// joined table's field or a padded key is refused in every dialect, whichever made the part
// DISTINCT.
TEST_F(UnionTest, PartThatWritesDistinctSortsOnlyByItsColumns) {
  enum Form { kByKey, kByKeyNullsFirst, kByDeptName, kByDeptNameOwnFlag, kByPaddedCode, kByChildField };
  auto build = [&](int32_t kind, Form form) {
    const double node = form == kByPaddedCode ? double(kSku) : form == kByChildField ? double(kDept) : double(kPerson);
    SearchBuilder b = Make(kind, node);
    SqlSearch& part = AddUnionPart(*b.search, list_, node);
    AddUnionPart(*b.search, list_, node);
    part.maxRows = 2;
    part.sortItems.push_back({-1, 0, 1});
    if (form == kByKeyNullsFirst) part.nullOrdering = 1;
    if (form == kByDeptName || form == kByDeptNameOwnFlag) {
      JoinPartDept(part, list_);
      part.sortItems[0] = {kDName, 1, 2};
    }
    if (form == kByPaddedCode) part.sortItems[0] = {kSCode, 1, 1};
    if (form == kByChildField) {
      // The department's persons: a child table, which repeats the department's row.
      SearchTable& persons = part.tables.emplace_back();
      persons.tableId = kPerson;
      persons.key = 2;
      persons.parentIndex = 1;
      persons.entry = std::make_unique<SqlTableEntry>(list_.FindOrLoad(kPerson));
      persons.linkConditions = std::make_unique<SearchConditionList>();
      persons.linkConditions->items.push_back(Cond(Field(2, kPDept), 1, Field(1, -1)));
      part.sortItems[0] = {kPWeight, 1, 2};
    } else if (form == kByDeptNameOwnFlag) {
      part.distinct = 1;
    } else {
      b.search->conditions[1].items.push_back(Cond(Field(0, form == kByPaddedCode ? int32_t(kSGroup) : int32_t(kPDept)), 1, Param(1)));
      b.Param(1, {SqlValue::Int(10), SqlValue::Int(20)});
    }
    return b;
  };
  PutTableNodes(meta_, {SkuTable()});
  auto part = [](int32_t n, const std::string& words) {
    const std::string t = "T" + std::to_string(n);
    return "select " + words + " " + t + ".ID," + t + ".name," + t + ".dept_id," + t + ".note," + t + ".born," + t +
           ".weight from person " + t + " where " + t + ".dept_id in (10,20)";
  };
  const std::string second = part(5, " DISTINCT ");
  const struct {
    int32_t kind;
    Form form;
    std::string want;
  } written[] = {
      {8, kByKey, "(" + part(3, " DISTINCT ") + " order by T3.ID desc LIMIT 2)\r\nUNION ALL\r\n(" + second + ")"},
      {0, kByKey, "select * from (" + part(3, " first 2  DISTINCT ") + " order by T3.ID desc) T5\r\nUNION ALL\r\n" + second},
      {6, kByKey,
       "(select * from (" + part(3, " DISTINCT ") + " order by T3.ID desc) where ROWNUM <= 2)\r\nUNION ALL\r\n(" + second + ")"},
      {3, kByKey, "(select * from (" + part(3, " DISTINCT  top 2 ") + " order by T3.ID desc) T5)\r\nUNION ALL\r\n(" + second + ")"},
      {8, kByKeyNullsFirst,
       "(" + part(3, " DISTINCT ") + " order by T3.ID desc NULLS LAST  LIMIT 2)\r\nUNION ALL\r\n(" + second + ")"},
      {10, kByKeyNullsFirst,
       "(" + part(3, " DISTINCT ") + " order by case when T3.ID is null then 0 else 1 end DESC ,T3.ID desc LIMIT 2)"
       "\r\nUNION ALL\r\n(" + second + ")"},
  };
  for (const auto& c : written) {
    SearchBuilder b = build(c.kind, c.form);
    EXPECT_EQ(Gen(*b.search), c.want) << c.kind << " " << c.form;
  }
  const std::string refused =
      "Сортировка части объединения с ограничением числа строк по этим полям невозможна узел поиска: 77"_w1251;
  for (const int32_t kind : {0, 1, 2, 3, 5, 6, 7, 8, 10})
    for (const Form form : {kByDeptName, kByDeptNameOwnFlag, kByPaddedCode, kByChildField}) {
      SearchBuilder b = build(kind, form);
      EXPECT_FALSE(b.search->Generate()) << kind << " " << form << ": " << b.search->sql.Data();
      EXPECT_EQ(std::string(b.search->errorText.Data()), refused) << kind << " " << form;
    }
}

// A union of extended parts sorts by the columns its parts write. Sorted by a field no part
// writes (the person's name under department weights) and limited, it would take any rows and
// call them sorted: it is refused with the limit alone, with the sort asked before the limit
// and under the expression filter, in every dialect; so is a limited one sorted by a joined
// table's field, which the definition's sort may name. Without a limit it is written as before.
TEST_F(UnionTest, LimitedExtendedUnionSortedByAFieldNoPartWritesIsRefused) {
  const std::string notColumn =
      "Сортировка объединения по полям, которых нет среди его колонок, при ограничении числа строк невозможна узел "
      "поиска: 77"_w1251;
  const std::string notRoot =
      "Сортировка объединения по полям не из корневой таблицы при ограничении числа строк невозможна узел поиска: 77"_w1251;
  const std::string parts =
      "SELECT   T3.dept_id as dept_id,SUM(T3.weight) as weight FROM  person T3 WHERE T3.ID < 3 GROUP BY T3.dept_id"
      "\r\nUNION ALL\r\n"
      "SELECT   T5.dept_id as dept_id,SUM(T5.weight) as weight FROM  person T5 WHERE T5.ID >= 4 GROUP BY T5.dept_id";
  enum Form { kLimit, kInside, kFilter, kJoined, kJoinedInside, kNoLimit };
  for (const int32_t kind : {0, 1, 2, 3, 5, 6, 7, 8, 10})
    for (const Form form : {kLimit, kInside, kFilter, kJoined, kJoinedInside, kNoLimit}) {
      SearchBuilder b = Make(kind);
      b.search->searchKind = SEARCH_EXTENDED;
      const bool joined = form == kJoined || form == kJoinedInside;
      if (joined) {
        b.Table(0, kDept, LINK_REFERENCE, kPDept);
        b.search->definedSort = 1;
      }
      TwoPlainParts(b);
      for (auto& part : b.search->unionParts) {
        part->fields.push_back(PartField(kPDept));
        part->fields.push_back(PartField(kPWeight, 1));
      }
      if (joined)
        b.Sort(1, kDName, true);
      else
        b.Sort(0, kPName, true);
      b.search->maxRows = form == kNoLimit ? 0 : 2;
      b.search->orderInsideLimit = form == kInside || form == kJoinedInside;
      if (form == kFilter) host_.filter = std::string(FilterAlias(b.search->dialect)) + ".dept_id <> 3";
      if (form == kNoLimit) {
        std::string want = parts;
        if (!(b.search->dialect.flags & DF_UNION_BARE_PARTS)) {
          const size_t at = want.find("\r\nUNION ALL\r\n");
          want = "(" + want.substr(0, at) + ")\r\nUNION ALL\r\n(" + want.substr(at + 13) + ")";
        }
        EXPECT_EQ(Gen(*b.search), want) << kind;
      } else {
        EXPECT_FALSE(b.search->Generate()) << kind << " " << form << ": " << b.search->sql.Data();
        EXPECT_EQ(std::string(b.search->errorText.Data()), joined ? notRoot : notColumn) << kind << " " << form;
      }
      host_.filter.clear();
    }
}

// A failing part fails the union with the part's text and the union's node; nothing is
// returned as a statement.
TEST_F(UnionTest, FailingPartFailsTheUnion) {
  for (const bool extendedParts : {false, true}) {
    SearchBuilder b = Make(8);
    if (extendedParts) b.search->searchKind = SEARCH_EXTENDED;
    TwoPlainParts(b);
    SqlSearch& bad = *b.search->unionParts[1];
    bad.tables[1].entry.reset();  // the part's table has no structure
    bad.tables[1].tableId = 999;
    EXPECT_FALSE(b.search->Generate());
    EXPECT_EQ(std::string(b.search->errorText.Data()),
              std::string("Сведения о таблице не найдены 999 (link=0)"_w1251) + " узел поиска: "_w1251 + "77");
  }
}

// A plain part that lost its own root (table 1) is refused with the missing-table text; the
// union's root in its table 0 is not read as the part's root, nor is memory past the tables.
TEST_F(UnionTest, PlainPartWithoutItsOwnRootIsAnError) {
  SearchBuilder b = Make(8);
  TwoPlainParts(b);
  SqlSearch& part = *b.search->unionParts[1];
  part.tables.pop_back();
  part.conditions[0].items.clear();  // they name table 1, and would fail first
  EXPECT_EQ(Thrown([&] { b.search->Generate(); }),
            std::string("Не найдена таблица в поиске(узел таблицы поиска: 100 узел поиска: : 77)"_w1251));
}

// Extended parts write the same columns; the union is ordered by their positions without
// NULL ordering.
TEST_F(UnionTest, ExtendedPartsOrderedByPosition) {
  SearchBuilder b = Make(8);
  b.search->searchKind = SEARCH_EXTENDED;
  b.search->nullOrdering = 2;
  TwoPlainParts(b);
  for (auto& part : b.search->unionParts) {
    part->fields.push_back(PartField(kPDept));
    part->fields.push_back(PartField(kPWeight, 1));
  }
  b.Sort(0, kPWeight, false);
  EXPECT_EQ(Gen(*b.search),
            "(SELECT   T3.dept_id as dept_id,SUM(T3.weight) as weight FROM  person T3 WHERE T3.ID < 3 GROUP BY T3.dept_id)"
            "\r\nUNION ALL\r\n"
            "(SELECT   T5.dept_id as dept_id,SUM(T5.weight) as weight FROM  person T5 WHERE T5.ID >= 4 GROUP BY T5.dept_id)"
            " ORDER BY   2 DESC ");
}

}  // namespace
}  // namespace sqlgen
