// Whole statements written by the generator, run by the real engines: each one is accepted, has
// one bind value per "?", returns the rows the test states, and returns the same rows with its
// values written inline. Plain, joined and filtered selects, joins inner and outer, NULLs,
// Cyrillic text, sorting with NULL ordering, the row limit of each dialect, DISTINCT, the
// validity-period filter, the expression-filter wrapper and the legend comment.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "base/cp1251_literal.h"
#include "sqlgen/statement_internal.h"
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

QVX_ENGINE_TESTS(StatementsOnEngine);

}  // namespace
}  // namespace sqlgen
