// Whole statements written by the generator, run by the real engines: each one is accepted, has
// one bind value per "?", returns the rows the test states, and returns the same rows with its
// values written inline. Plain, joined and filtered selects, joins inner and outer, NULLs,
// Cyrillic text, sorting with NULL ordering, the row limit of each dialect, DISTINCT, the
// validity-period filter, the expression-filter wrapper and the legend comment; padded sort
// keys, and extended searches with aggregates, GROUP BY, HAVING and NULL ordering.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "base/cp1251_literal.h"
#include "sqlgen/hierarchy.h"
#include "sqlgen/statement_internal.h"
#include "sqlgen/transform.h"
#include "tests/engines/engine_test.h"
#include "tests/engines/fixture.h"
#include "tests/sqlgen/statements_on_engine.h"
#include "tests/sqlgen/tag_dump.h"

namespace sqlgen {
namespace {

using engines::DayNumber;
using engines::Value;
using namespace test;

TEST_P(StatementsOnEngine, PlainSelectReadsEveryColumn) {
  const engines::Rows rows = Run([](SearchBuilder&) {}, kDept);
  std::multiset<std::string> got, want;
  for (const auto& r : rows) got.insert(engines::Format({r}));
  for (const auto& r : engines::ExpectedRows(engine(), engines::FixtureTable(kDept))) want.insert(engines::Format({r}));
  EXPECT_EQ(got, want);
}

// Sorted by a reference table's key descending (NULLs as the smallest values) and the
// person's weight: dept 30, 20, 10 (0.1 before 72.5), then the person without dept.
TEST_P(StatementsOnEngine, JoinedSelectSortsThroughAnOuterJoin) {
  auto build = [](SearchBuilder& b) {
    b.Table(0, kDept, LINK_REFERENCE, kPDept);
    b.Sort(1, -1, false).Sort(0, kPWeight, true);
    b.search->nullOrdering = 1;
  };
  EXPECT_EQ(Ids(Run(build)), "5,3,2,1,4");
  // Every dialect's row limit: the first two.
  EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
              build(b);
              b.search->maxRows = 2;
            })),
            "5,3");
}

// A condition on the reference table with a Cyrillic text, OR a NULL test on the root.
TEST_P(StatementsOnEngine, FilteredSelectWithConditionsNullsAndCyrillic) {
  const engines::Rows rows = Run([](SearchBuilder& b) {
    b.Table(0, kDept, LINK_REFERENCE, kPDept);
    b.search->filterMode = 1;
    b.Where(Cond(Field(1, kDName), 1, Text("Бухгалтерия"_w1251)));
    b.Where(Cond(Field(0, kPNote), 1, Null(), 2));
    b.Sort(0, -1, true);
  });
  ASSERT_EQ(Ids(rows), "3,4");
  EXPECT_EQ(rows[0][1], engines::Utf8Of1251("Ёлкина \"Эль\""_w1251));
  EXPECT_EQ(rows[1][1], std::nullopt);
}

// An inner join on a non-unique field repeats departments: the builder writes DISTINCT, and
// with a row limit Firebird needs FIRST before it.
TEST_P(StatementsOnEngine, DistinctWithRowLimit) {
  auto build = [](SearchBuilder& b) {
    const int32_t p = b.Table(0, kPerson, LINK_ROOT);
    b.search->tables[size_t(p)].linkConditions = std::make_unique<SearchConditionList>();
    b.search->tables[size_t(p)].linkConditions->items.push_back(Cond(Field(1, kPDept), 1, Field(0, -1)));
    b.search->tables[size_t(p)].optional = 0;
    b.search->filterMode = 1;
    b.Where(Cond(Field(1, kPWeight), 3, Num(OPERAND_DOUBLE, 0)));
    b.search->maxRows = 5;
  };
  engines::Rows rows = Run(build, kDept);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(Ids(rows), "10,30");
}

// The definition's "dept 10 OR dept 20" and the request's "weight > 1" hold together.
TEST_P(StatementsOnEngine, RequestConditionsRestrictTheWholeFilter) {
  const engines::Rows rows = Run([](SearchBuilder& b) {
    b.search->filterMode = 1;
    b.Where(Cond(Field(0, kPDept), 1, Int(10)));
    b.Where(Cond(Field(0, kPDept), 1, Int(20), 2));
    SearchConditionList added;
    added.items.push_back(Cond(Field(0, kPWeight), 3, Num(OPERAND_DOUBLE, 1)));
    b.search->AppendRequestConditions(added);
  });
  EXPECT_EQ(Ids(rows), "1");
}

// Conditions a request adds to a search without a definition restrict its rows, with or without
// a sort and a row limit: "dept 10 OR weight > 1".
TEST_P(StatementsOnEngine, RequestConditionsWithoutADefinitionRestrictTheRows) {
  const auto conditions = [](SearchBuilder& b) {
    SearchConditionList added;
    added.items.push_back(Cond(Field(0, kPDept), 1, Int(10)));
    added.items.push_back(Cond(Field(0, kPWeight), 3, Num(OPERAND_DOUBLE, 1), 2));
    b.search->AppendRequestConditions(added);
  };
  engines::Rows rows = Run(conditions);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(Ids(rows), "1,2,5");
  EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
              conditions(b);
              b.Sort(0, kPWeight, false);
              b.search->maxRows = 2;
            })),
            "5,1");
  // Sorted through a reference table the sort alone brings in: dept descending, then weight.
  EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
              b.Table(0, kDept, LINK_REFERENCE, kPDept);
              b.Sort(1, -1, false).Sort(0, kPWeight, true);
              b.search->nullOrdering = 1;
              conditions(b);
            })),
            "5,2,1");
}

// Item prices valid on 2024-05-01: 10.5 for the first item, none for the expired and the
// unpriced one; the large value doc is read through the filter.
TEST_P(StatementsOnEngine, ValidityPeriodFilter) {
  const engines::Rows rows = Run([](SearchBuilder& b) {
    b.search->largeValueMode = 2;
    b.Sort(0, -1, true);
  }, kItem);
  ASSERT_EQ(rows.size(), 3u) << engines::Format(rows);
  EXPECT_EQ(rows[0][2], engines::CanonicalDouble(10.5));
  EXPECT_EQ(rows[1][2], std::nullopt);
  EXPECT_EQ(rows[2][2], std::nullopt);
  EXPECT_EQ(rows[0][3], std::string("паспорт"));
}

// The user's expression filter wraps the statement; its value is bound after the statement's.
TEST_P(StatementsOnEngine, ExpressionFilterWrapper) {
  host_.filter = std::string(FilterAlias(DialectByKind(KindOf(GetParam())))) + ".weight > ?";
  host_.filterValues = {SqlValue::Double(1)};
  engines::Rows rows = Run([](SearchBuilder& b) { b.Where(Cond(Field(0, kPDept), 2, Int(20))); b.search->filterMode = 1; });
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(Ids(rows), "1,5");
  host_.filter.clear();
}

// The legend, asked for, is written as a comment after the statement and changes nothing.
TEST_P(StatementsOnEngine, LegendComment) {
  const engines::Rows rows = Run([](SearchBuilder& b) {
    b.Table(0, kDept, LINK_REFERENCE, kPDept);
    b.Sort(1, -1, true).Sort(0, -1, true);
    b.search->filterMode = 1;
    b.search->wantLegend = 1;
    b.search->nullOrdering = 2;
  });
  EXPECT_EQ(Ids(rows), "1,2,3,5,4");
}

// A sort by a reference table's text column with NULLs as the smallest values: the sort
// column is selected under its TMP alias and ordered by it.
TEST_P(StatementsOnEngine, SortByReferenceTextWithNullOrdering) {
  const engines::Rows rows = Run([](SearchBuilder& b) {
    b.Table(0, kDept, LINK_REFERENCE, kPDept);
    b.Where(Cond(Field(0, -1), 2, Int(1)));
    b.search->filterMode = 1;
    b.Sort(1, kDName, true).Sort(0, -1, true);
    b.search->nullOrdering = 1;
  });
  // NULL first, then R&D 'lab' (dept 30), then the Cyrillic names: Бухгалтерия (20), Отдел кадров (10).
  EXPECT_EQ(Ids(rows), "4,5,3,2");
}

// A hierarchy of three levels as recursive WITH, siblings in the order of a text and of a
// number (negative, fractional and NULL values among them): each row follows its parent, and
// siblings follow their sort values.
TEST_P(StatementsOnEngine, HierarchySortsSiblingsOnEveryLevel) {
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) { BuildTreeSearch(b, kTName); }, kTree)), "2,7,1,4,6,5,3,8");
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) { BuildTreeSearch(b, kTPos); }, kTree)), "1,3,8,4,5,6,2,7");
  // Siblings in descending order: each row still comes before its children.
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) { BuildTreeSearch(b, kTName, false); }, kTree)), "1,3,8,4,5,6,2,7");
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) { BuildTreeSearch(b, kTPos, false); }, kTree)), "2,7,1,4,6,5,3,8");
  // The WHERE conditions drop rows from the result, not their subtrees from the hierarchy.
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) {
              BuildTreeSearch(b, kTName);
              b.Where(Cond(Field(0, kTName), 2, Text("b1")));
            }, kTree)),
            "2,7,1,6,5,3,8");
  // An extended search of two of the tree's fields.
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) { BuildTreeExtendedSearch(b); }, kTree)), "2,7,1,4,6,5,3,8");
  // The row limit applies to the whole statement.
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) {
              BuildTreeSearch(b, kTName);
              b.search->maxRows = 3;
            }, kTree)),
            "2,7,1");
}

// Siblings sorted by a formula that joins texts: every engine's path key joins them as text
// (PostgreSQL takes the text path for the descending sort) and the rows come in its order.
TEST_P(StatementsOnEngine, HierarchySortsSiblingsByATextFormula) {
  for (const bool ascending : {true, false}) {
    const engines::Rows rows = Run([&](SearchBuilder& b) {
      BuildTreeExtendedSearch(b);
      b.search->sortItems[0].ascending = ascending ? 1 : 0;
      b.search->fields[1].formula.push_back(Op(1));
      b.search->fields[1].formula.push_back(TextC("x"));
    }, kTree);
    EXPECT_EQ(Ids(rows), ascending ? "2,7,1,4,6,5,3,8" : "1,3,8,4,5,6,2,7");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][1], std::string(ascending ? "root Ax" : "root Bx"));
  }
}

// Siblings sorted by a numeric formula come in the order ORDER BY of that formula gives on the
// engine, in both directions, and a row limit cuts after that order: keyed as text, pos + 1000
// put 11 before 2 and the limit returned row 6 for row 5.
TEST_P(StatementsOnEngine, HierarchySortsSiblingsByANumericFormula) {
  const struct {
    const char* what;
    std::vector<ExpressionToken> formula;
    bool reversed;  // the formula orders the positions the other way round
  } cases[] = {
      {"pos + 1000", {Fld(kTPos), Op(1), IntC(1000)}, false},
      {"ABS(parameter) + pos", {Op(10), Op(36), ParamT(1), Op(1), Fld(kTPos)}, false},
      {"pos * -1", {Fld(kTPos), Op(3), IntC(-1)}, true},
  };
  for (const auto& c : cases)
    for (const bool ascending : {true, false})
      for (const uint32_t limit : {0u, 5u}) {
        const engines::Rows rows = Run([&](SearchBuilder& b) {
          BuildTreeExtendedSearch(b);
          b.Output(kTPos, c.formula);
          b.Param(1, {SqlValue::Int(-4)});
          b.search->sortItems[0] = {kTPos, ascending ? 1 : 0, 0};
          b.search->maxRows = limit;
        }, kTree);
        std::string want = ascending != c.reversed ? "1,3,8,4,5,6,2,7" : "2,7,1,4,6,5,3,8";
        if (limit) want = want.substr(0, 2 * limit - 1);
        EXPECT_EQ(Ids(rows), want) << c.what << (ascending ? " ascending" : " descending") << " limit " << limit;
      }
}

// A DISTINCT hierarchy runs on every engine (Firebird refuses DISTINCT in a recursive member)
// and returns each row once, in the order of its sort and within its row limit.
TEST_P(StatementsOnEngine, DistinctHierarchy) {
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) {
              BuildTreeSearch(b, -1, false);
              b.search->distinct = 1;
            }, kTree)),
            "8,7,6,5,4,3,2,1");
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) {
              BuildTreeSearch(b, -1, false);
              b.search->distinct = 1;
              b.search->maxRows = 3;
            }, kTree)),
            "8,7,6");
}

// Rows that are each other's parent: the recursion stops at the level cap and the statement
// returns the rows down to it.
TEST_P(StatementsOnEngine, HierarchyOfCyclicRowsStopsAtTheLevelCap) {
  const engines::Rows rows = Run([](SearchBuilder& b) {
    BuildTreeSearch(b);
    b.search->conditions[4].items.clear();
    b.search->conditions[4].items.push_back(Cond(Field(0, -1), 1, Num(OPERAND_DOUBLE, 20)));
    b.Where(Cond(Field(0, kTName), 2, Text("none")));  // bound after the start-with value
  }, kTree, GetParam() == "mariadb");
  ASSERT_EQ(rows.size(), size_t(kHierarchyLevelCap));
  // MariaDB compares only the first max_sort_length bytes (1024) of a path: the order of the
  // deepest levels is not asserted.
  EXPECT_EQ(Ids({rows[0], rows[1], rows[2], rows[3]}), "20,21,20,21");
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r[0] == std::string("20"); }),
            kHierarchyLevelCap / 2);
}

// A sort by a padded code ("7" before "10") in the joined and the filtered select. Firebird
// orders by the padded column's position: it must name that column, not the one the root
// writes third. The generic dialect's pad is not MariaDB's.
TEST_P(StatementsOnEngine, PaddedSortKeyOrdersByItsValue) {
  if (GetParam() == "mariadb") GTEST_SKIP() << "the generic dialect's pad is not MariaDB's";
  LoadSku(engine(), GetParam(), meta_);
  for (const uint8_t filtered : {0, 1})
    EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
                b.search->filterMode = filtered;
                b.Sort(0, kSCode, true);
              }, kSku)),
              "5,2,3,4,1")
        << int(filtered);
}

// An extended search with a formula, GROUP BY, HAVING with an aggregate and ORDER BY by a
// padded aggregate: grp NULL "7-x" 80, then grp 2 "55-x" 45.
TEST_P(StatementsOnEngine, ExtendedGroupByHavingOrderBy) {
  if (GetParam() == "mariadb") GTEST_SKIP() << "the generic dialect's pad is not MariaDB's";
  LoadSku(engine(), GetParam(), meta_);
  const engines::Rows rows = Run(BuildGroupedSku, kSku);
  ASSERT_EQ(rows.size(), 2u) << engines::Format(rows);
  EXPECT_EQ(rows[0][0], std::nullopt);
  EXPECT_EQ(rows[0][1], std::string("7-x"));
  EXPECT_EQ(rows[1][0], std::string("2"));
  EXPECT_EQ(rows[1][1], std::string("55-x"));
  EXPECT_EQ(rows[1][2], engines::CanonicalDouble(45));
}

// Post-conditions with an aggregate become HAVING, without one they join WHERE; NULL weight
// sorts as the largest value (NULLS FIRST written or emulated by a test of the value).
TEST_P(StatementsOnEngine, ExtendedPostConditionsAndNullOrdering) {
  // Sums per dept whose name is not 'lab' above 3: dept 30 (1e21), then dept 10 (72.6);
  // without the aggregate the people above 3: person 5 (dept 30), then person 1 (dept 10).
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) { BuildGroupedPerson(b, 1); })), "30,10");
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) { BuildGroupedPerson(b, 0); })), "30,10");
  // Everybody, ascending: the NULL weight of person 4 (no dept) comes last.
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) {
              BuildGroupedPerson(b, 0);
              b.search->conditions[0].items.clear();
              b.search->conditions[2].items.clear();
              b.search->sortItems[0].ascending = 1;
            })),
            "20,10,10,30,NULL");
  // NULLs as the smallest values, descending: last again.
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) {
              BuildGroupedPerson(b, 0);
              b.search->conditions[0].items.clear();
              b.search->conditions[2].items.clear();
              b.search->nullOrdering = 1;
            })),
            "30,10,10,20,NULL");
}

// Aggregate codes 1 to 7 over sku, STRING_AGG with its separator where the engine has it and
// PostgreSQL's boolean MIN and MAX.
TEST_P(StatementsOnEngine, ExtendedAggregates) {
  LoadSku(engine(), GetParam(), meta_);
  const bool pg = GetParam() == "postgresql";
  struct Case {
    int32_t field, aggregate;
    std::vector<ExpressionToken> formula;
    engines::Cell want;
  };
  ExpressionToken separator = Op(37);
  separator.text = "; ";
  std::vector<Case> cases = {
      {kSQty, 1, {Fld(kSQty)}, engines::CanonicalDouble(16)},
      {kSQty, 2, {}, std::string("5")},
      {kSLabel, 3, {Fld(kSLabel)}, std::string("4")},
      {kSCode, 4, {Fld(kSCode)}, std::string("10")},
      {kSLabel, 5, {Fld(kSLabel)}, std::string("d")},
      {kSQty, 6, {Fld(kSQty)}, engines::CanonicalDouble(3.2)},
  };
  if (pg || GetParam() == "h2") cases.push_back({kSLabel, 7, {Fld(kSLabel), separator}, std::string("a; b; c; d")});
  if (pg) {
    cases.push_back({kSFlag, 4, {Fld(kSFlag)}, std::string("false")});
    cases.push_back({kSFlag, 5, {Fld(kSFlag)}, std::string("true")});
  }
  for (const Case& c : cases) {
    const engines::Rows rows = Run([&](SearchBuilder& b) {
      b.Extended();
      b.Output(c.field, c.formula, c.aggregate);
    }, kSku);
    ASSERT_EQ(rows.size(), 1u) << c.aggregate;
    engines::Cell got = rows[0][0];
    if (c.aggregate == 7 && got) {  // no order inside the aggregate: the parts are compared sorted
      std::vector<std::string> parts;
      for (size_t at = 0, next; at <= got->size(); at = next + 2) {
        next = std::min(got->find("; ", at), got->size());
        parts.push_back(got->substr(at, next - at));
      }
      std::sort(parts.begin(), parts.end());
      got = parts[0] + "; " + parts[1] + "; " + parts[2] + "; " + parts[3];
    }
    EXPECT_EQ(got, c.want) << c.aggregate;
  }
}

// Sorted before the row limit by a formula that binds its value (function 36: dept_id +
// ABS(-1)), then by the key, the row whose formula is NULL (person 4) comes where the NULL
// ordering puts it, in both directions, with the value bound as with it written inline.
TEST_P(StatementsOnEngine, NullOrderingOfABoundSortFormulaBeforeTheLimit) {
  const struct {
    int32_t nullOrdering;
    bool ascending;
    const char* ids;
  } cases[] = {
      {1, true, "4,1,2,3,5"},
      {1, false, "5,3,1,2,4"},
      {2, true, "1,2,3,5,4"},
      {2, false, "4,5,3,1,2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
                b.Extended();
                b.Output(-1, {Fld(-1)});
                b.Output(kPDept, {Fld(kPDept), Op(1), Op(10), Op(36), ParamT(1)});
                b.Param(1, {SqlValue::Int(-1)});
                b.Sort(0, kPDept, c.ascending).Sort(0, -1, true);
                b.search->nullOrdering = c.nullOrdering;
                b.search->orderInsideLimit = 1;
                b.search->maxRows = 5;
              })),
              c.ids)
        << c.nullOrdering << (c.ascending ? " ascending" : " descending");
}

// The padded code ("7" before "10") sorts the rows under the expression filter and when the
// sort comes before the row limit: the outer sort reads the padded column by its name (a
// derived table takes no column without one), not the unpadded code.
TEST_P(StatementsOnEngine, PaddedSortKeyUnderTheFilterAndBeforeTheLimit) {
  if (GetParam() == "mariadb") GTEST_SKIP() << "the generic dialect's pad is not MariaDB's";
  LoadSku(engine(), GetParam(), meta_);
  host_.filter = std::string(FilterAlias(DialectByKind(KindOf(GetParam())))) + ".ID > ?";
  host_.filterValues = {SqlValue::Int(0)};
  for (const int32_t rows : {0, 3})
    EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
                b.search->filterMode = 1;
                b.search->maxRows = rows;
                b.Sort(0, kSCode, true);
              }, kSku)),
              rows ? "5,2,3" : "5,2,3,4,1");
  host_.filter.clear();
  for (const uint8_t filtered : {0, 1})
    EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
                b.search->filterMode = filtered;
                b.search->orderInsideLimit = 1;
                b.search->maxRows = 3;
                b.Sort(0, kSCode, true);
              }, kSku)),
              "5,2,3")
        << int(filtered);
}

// DISTINCT, from the definition or from the request's IN-list, sorted by a reference table's
// key: the key is selected, as a DISTINCT select sorts only by columns it selects.
TEST_P(StatementsOnEngine, DistinctSortedByAReferenceKey) {
  for (const bool inList : {false, true})
    EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
                b.Table(0, kDept, LINK_REFERENCE, kPDept);
                b.search->filterMode = 1;
                b.search->nullOrdering = 1;
                if (inList) {
                  b.search->conditions[1].items.push_back(Cond(Field(0, -1), 1, Param(1)));
                  b.Param(1, {SqlValue::Int(1), SqlValue::Int(3), SqlValue::Int(4), SqlValue::Int(5)});
                } else {
                  b.search->distinct = 1;
                }
                b.Sort(1, -1, false).Sort(0, -1, true);
              })),
              inList ? "5,3,1,4" : "5,3,1,2,4")
        << inList;
  // An extended search: its sort expression of the other table is selected too.
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) {
              b.Extended();
              b.Table(0, kDept, LINK_REFERENCE, kPDept);
              b.Output(kPDept, {Fld(kPDept)});
              b.search->distinct = 1;
              b.search->definedSort = 1;
              b.search->nullOrdering = 1;
              b.Sort(1, -1, false);
            })),
            "30,20,10,NULL");
}

// An IN-list parameter without values matches no row, in the plain, joined, filtered and
// extended selects.
TEST_P(StatementsOnEngine, EmptyInListMatchesNoRow) {
  for (int form = 0; form < 4; ++form) {
    const engines::Rows rows = Run([&](SearchBuilder& b) {
      if (form == 1) b.Sort(0, kPName, true);
      if (form == 2) b.search->filterMode = 1;
      if (form == 3) {
        b.Extended();
        b.Output(kPName, {Fld(kPName)});
      }
      b.search->conditions[1].items.push_back(Cond(Field(0, kPDept), 1, Param(1)));
      b.search->conditions[1].items.push_back(Cond(Field(0, kPName), 1, Param(2)));
      b.Param(1, {SqlValue::Int(10), SqlValue::Int(20)});
      b.Param(2, {});
    });
    EXPECT_EQ(rows.size(), 0u) << form << ": " << engines::Format(rows);
  }
}

// A hierarchy under the expression filter keeps its sibling order (the sort is the wrapper's:
// a derived table keeps no order on MariaDB), and returns every level with bound values (the
// level cap is written inline: bound, H2 stops after the roots).
TEST_P(StatementsOnEngine, HierarchyUnderTheExpressionFilter) {
  host_.filter = std::string(FilterAlias(DialectByKind(KindOf(GetParam())))) + ".ID <> ?";
  host_.filterValues = {SqlValue::Int(6)};
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) { BuildTreeSearch(b, kTName); }, kTree)), "2,7,1,4,5,3,8");
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) { BuildTreeSearch(b, kTPos, false); }, kTree)), "2,7,1,4,5,3,8");
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) {
              BuildTreeSearch(b, kTName);
              b.search->maxRows = 4;
            }, kTree)),
            "2,7,1,4");
  host_.filter.clear();
  // The sort before the limit, with no filter.
  EXPECT_EQ(Ids(Run([](SearchBuilder& b) {
              BuildTreeSearch(b, kTPos);
              b.search->orderInsideLimit = 1;
              b.search->maxRows = 4;
            }, kTree)),
            "1,3,8,4");
}

// A hierarchy sorted without sibling order is sorted by the select that carries the row limit
// (a wrapper on Firebird and SQL Server), also under the expression filter: the first rows by
// name, not the first rows of the hierarchy.
TEST_P(StatementsOnEngine, HierarchyWithoutSiblingOrderSortsBeforeTheLimit) {
  const std::string alias = FilterAlias(DialectByKind(KindOf(GetParam())));
  for (const bool filtered : {false, true}) {
    host_.filter = filtered ? alias + ".ID <> ?" : "";
    host_.filterValues = {SqlValue::Int(4)};
    EXPECT_EQ(Ids(Run([](SearchBuilder& b) {
                BuildTreeSearch(b, kTName, true, false);
                b.search->maxRows = 3;
              }, kTree)),
              filtered ? "7,3,6" : "7,4,3")
        << filtered;
  }
  host_.filter.clear();
  // NULLs as the largest positions: the NULL position of 7 comes last, where the wrapper
  // tests its sort column and where the sort asked before the limit tests the column's value.
  for (const uint8_t inside : {0, 1})
    EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
                BuildTreeSearch(b, kTPos, true, false);
                b.search->nullOrdering = 2;
                b.search->orderInsideLimit = inside;
                b.search->maxRows = 3;
              }, kTree)),
              "3,8,1")
        << int(inside);
}

// An extended search over a validity-period table with a bound WHERE value: the period
// filter's date, bound in the FROM list, comes before the WHERE value.
TEST_P(StatementsOnEngine, ExtendedPeriodFilterWithAWhereValue) {
  engines::Rows rows = Run([](SearchBuilder& b) {
    // As read: table 0 the root's copy (not written), table 1 the item table itself.
    b.Extended();
    b.Table(-1, kItem, LINK_ROOT);
    b.search->tables[0].key = 1;
    b.search->tables[0].joined = 1;
    b.search->tables[0].noPeriodFilter = 1;
    b.search->tables[1].key = 0;
    b.Output(-1, {FieldOf(0, -1)});
    b.Output(kIPrice, {FieldOf(0, kIPrice)});
    b.Where(Cond(Field(0, kIName), 2, Text("Утюг"_w1251)));
  }, kItem);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(engines::Format(rows), engines::Format({{std::string("1"), engines::CanonicalDouble(10.5)},
                                                    {std::string("3"), std::nullopt}}));
}

// The transformation's statement of a search, its table placeholders given their tables, run
// on the engine.
engines::Rows RunTransformed(engines::Engine& engine, SearchBuilder b) {
  SqlSearch& s = *b.search;
  s.transformMode = 1;
  EXPECT_TRUE(TransformSearch(s)) << s.errorText.Data();
  std::string sql = s.sql.Data();
  EXPECT_EQ(test::CheckTransformStatement(s.dialect, sql), "");
  for (size_t at = sql.find("#alias(T"); at != std::string::npos; at = sql.find("#alias(T", at)) {
    const size_t end = sql.find(')', at);
    const std::string alias = sql.substr(at + 7, end - at - 7);
    const SearchTable& table = s.tables[size_t(std::stol(alias.substr(1)) - s.aliasBase)];
    std::string name = table.tableId == double(kSku) ? SkuTable().name : "";
    for (const engines::Table& f : engines::FixtureTables())
      if (f.node == table.tableId) name = f.name;
    name += " " + alias;
    sql.replace(at, end + 1 - at, name);
    at += name.size();
  }
  return ExecGenerated(engine, sql, {}, false);
}

// A DISTINCT query description sorted by the key and by a padded code with NULLs ordered:
// Firebird's DISTINCT, given ORDER BY T1.ID, ..., T1.ID, leaves the order to its own, and H2
// sorts a DISTINCT select only by what it selects (the NULL test of the padded code included).
TEST_P(StatementsOnEngine, TransformedDistinctSortsByWhatItSelects) {
  LoadSku(engine(), GetParam(), meta_);
  SearchBuilder tree = Make(kTree);
  tree.search->distinct = 1;
  tree.Sort(0, -1, true).Sort(0, kTName, true).Sort(0, kTParent, false);
  EXPECT_EQ(Ids(RunTransformed(engine(), std::move(tree))), "1,2,3,4,5,6,7,8,20,21");
  if (GetParam() == "mariadb") GTEST_SKIP() << "the generic dialect's pad is not MariaDB's";
  for (const int32_t nulls : {1, 2}) {
    SearchBuilder sku = Make(kSku);
    sku.search->distinct = 1;
    sku.search->nullOrdering = nulls;
    sku.Sort(0, kSCode, true);
    EXPECT_EQ(Ids(RunTransformed(engine(), std::move(sku))), "5,2,3,4,1") << nulls;
  }
}

QVX_ENGINE_TESTS(StatementsOnEngine);

}  // namespace
}  // namespace sqlgen
