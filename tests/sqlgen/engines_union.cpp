// UNION searches run by the real engines: plain parts joined by UNION ALL or UNION with the
// union's ORDER BY, and extended parts with aggregates ordered by position.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "sqlgen/statement_internal.h"
#include "tests/sqlgen/statements_on_engine.h"
#include "tests/sqlgen/union_parts.h"

namespace sqlgen {
namespace {

using namespace test;

class UnionOnEngine : public StatementsOnEngine {
 protected:
  // Part 1 reads persons 1 to 3, part 2 persons 2 to 5: 2 and 3 are in both.
  void OverlappingParts(SearchBuilder& b) {
    AddUnionPart(*b.search, list_, kPerson).conditions[0].items.push_back(Cond(Field(1, -1), 6, Int(3)));
    AddUnionPart(*b.search, list_, kPerson).conditions[0].items.push_back(Cond(Field(1, -1), 4, Int(2)));
  }
  // Departments with the weight their persons add up to (persons 1 to 3, and 5), in two
  // extended parts, heaviest first.
  void DepartmentWeights(SearchBuilder& b) {
    b.search->searchKind = SEARCH_EXTENDED;
    OverlappingParts(b);
    b.search->unionParts[1]->conditions[0].items[0] = Cond(Field(1, -1), 1, Int(5));
    for (auto& part : b.search->unionParts) {
      part->fields.push_back(PartField(kPDept));
      part->fields.push_back(PartField(kPWeight, 1));
    }
    b.Sort(0, kPWeight, false);
  }
  // The generator's error text for the search, empty when it writes a statement.
  std::string Refusal(const std::function<void(SearchBuilder&)>& build, double root = kPerson) {
    SearchBuilder b = Make(root);
    build(b);
    return b.search->Generate() ? std::string() : std::string(b.search->errorText.Data());
  }
  // The request's IN-list on a field of the union's root.
  void InList(SearchBuilder& b, int32_t fieldId, std::vector<SqlValue> values) {
    b.search->conditions[1].items.push_back(Cond(Field(0, fieldId), 1, Param(1)));
    b.Param(1, std::move(values));
  }
};

TEST_P(UnionOnEngine, UnionAllKeepsRowsOfBothPartsUnionDropsThem) {
  for (const uint8_t distinct : {0, 1}) {
    const engines::Rows rows = Run([&](SearchBuilder& b) {
      OverlappingParts(b);
      b.search->distinct = distinct;
      b.Sort(0, -1, false);
    });
    EXPECT_EQ(Ids(rows), distinct ? "5,4,3,2,1" : "5,4,3,3,2,2,1");
  }
  // The row limit of every dialect applies to the sorted union.
  EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
              OverlappingParts(b);
              b.Sort(0, -1, true);
              b.search->maxRows = 3;
            })),
            "1,2,2");
}

// NULLs as the smallest values over a union: written by the engine, or emulated.
TEST_P(UnionOnEngine, NullOrderingOverTheUnion) {
  const engines::Rows rows = Run([&](SearchBuilder& b) {
    AddUnionPart(*b.search, list_, kPerson).conditions[0].items.push_back(Cond(Field(1, -1), 1, Int(1)));
    SqlSearch& second = AddUnionPart(*b.search, list_, kPerson);
    second.conditions[0].items.push_back(Cond(Field(1, -1), 4, Int(4)));
    b.search->nullOrdering = 1;
    b.Sort(0, kPWeight, true);
  });
  EXPECT_EQ(Ids(rows), "4,1,5");
}

// Departments by their weight over extended parts, ordered by position.
TEST_P(UnionOnEngine, ExtendedPartsWithAggregatesOrderedByPosition) {
  EXPECT_EQ(Ids(Run([&](SearchBuilder& b) { DepartmentWeights(b); })), "30,10,20");
}

// Parts over a validity-period table read the period's value through their own root: the
// price valid on 2024-05-01 in every part, not a NULL column.
TEST_P(UnionOnEngine, PartsReadTheValidityPeriodOfTheirRoot) {
  engines::Rows rows = Run([&](SearchBuilder& b) {
    AddUnionPart(*b.search, list_, kItem).conditions[0].items.push_back(Cond(Field(1, -1), 1, Int(1)));
    AddUnionPart(*b.search, list_, kItem).conditions[0].items.push_back(Cond(Field(1, -1), 4, Int(1)));
  }, kItem);
  std::sort(rows.begin(), rows.end());
  ASSERT_EQ(rows.size(), 4u) << engines::Format(rows);
  EXPECT_EQ(Ids(rows), "1,1,2,3");
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i][2], i < 2 ? engines::CanonicalDouble(10.5) : engines::Cell()) << i;
}

// The row limit applies to a union without a sort (wrapped) and with one (the limit words and
// the ORDER BY in a select around the union), on every engine.
TEST_P(UnionOnEngine, RowLimitOfAUnionWithAndWithoutASort) {
  EXPECT_EQ(Run([&](SearchBuilder& b) {
              OverlappingParts(b);
              b.search->maxRows = 3;
            }).size(),
            3u);
  EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
              OverlappingParts(b);
              b.search->distinct = 1;
              b.Sort(0, kPWeight, false);
              b.search->nullOrdering = 1;
              b.search->maxRows = 2;
            })),
            "5,1");
}

// A limited union is sorted before the limit takes its rows, also where the union cannot sort
// itself: under the expression filter, with the sort asked before the limit, with NULLs
// ordered, and over extended parts. Each case's first rows differ from the union's own order.
TEST_P(UnionOnEngine, RowLimitTakesTheFirstRowsOfTheSort) {
  const std::string alias = FilterAlias(DialectByKind(KindOf(GetParam())));
  const struct {
    const char* name;
    bool filtered, inside;
    std::function<void(SearchBuilder&)> build;  // none: the search of the case before
    const char* want;
  } cases[] = {
      // Departments UNION ALL themselves, the largest ids first.
      {"departments, filter", true, false,
       [&](SearchBuilder& b) {
         AddUnionPart(*b.search, list_, kDept);
         AddUnionPart(*b.search, list_, kDept);
         b.Sort(0, -1, false);
         b.search->maxRows = 2;
       },
       "30,30"},
      {"departments, filter, sort before the limit", true, true, nullptr, "30,30"},
      {"departments, sort before the limit", false, true, nullptr, "30,30"},
      // NULL weights as the smallest values: person 4 first.
      {"persons by weight, NULLs first, filter", true, false,
       [&](SearchBuilder& b) {
         OverlappingParts(b);
         b.search->nullOrdering = 1;
         b.Sort(0, kPWeight, true);
         b.search->maxRows = 3;
       },
       "4,3,3"},
      {"persons by weight, NULLs first, sort before the limit", false, true, nullptr, "4,3,3"},
      // Departments by the weight their persons add up to, heaviest first.
      {"extended parts, filter", true, false,
       [&](SearchBuilder& b) {
         DepartmentWeights(b);
         b.search->maxRows = 2;
       },
       "30,10"},
      {"extended parts, sort before the limit", false, true, nullptr, "30,10"},
  };
  const std::function<void(SearchBuilder&)>* build = nullptr;
  for (const auto& c : cases) {
    if (c.build) build = &c.build;
    // The filter drops a row outside the first ones (none of the departments).
    const bool extended = std::string(c.name).rfind("extended", 0) == 0;
    host_.filter = c.filtered ? alias + (extended ? ".dept_id <> ?" : ".ID <> ?") : "";
    host_.filterValues = {SqlValue::Int(extended ? 1 : 2)};
    EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
                (*build)(b);
                b.search->orderInsideLimit = c.inside;
              }, std::string(c.name).rfind("departments", 0) == 0 ? kDept : kPerson)),
              c.want)
        << c.name;
  }
  host_.filter.clear();
}

// A union sorted by a padded code ("7" before "10"), which it cannot write over its parts, is
// sorted by a select around it before the limit.
TEST_P(UnionOnEngine, PaddedSortKeyOverALimitedUnion) {
  if (GetParam() == "mariadb") GTEST_SKIP() << "the generic dialect's pad is not MariaDB's";
  LoadSku(engine(), GetParam(), meta_);
  EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
              AddUnionPart(*b.search, list_, kSku).conditions[0].items.push_back(Cond(Field(1, -1), 4, Int(3)));
              AddUnionPart(*b.search, list_, kSku).conditions[0].items.push_back(Cond(Field(1, -1), 5, Int(3)));
              b.Sort(0, kSCode, true);
              b.search->maxRows = 3;
            }, kSku)),
            "5,2,3");
}

// A part with a row limit of its own takes the first rows of its own sort: the largest
// departments, the persons of smallest weight with NULL as the smallest value, the persons by
// their department's name. Any two rows of the part would be others.
TEST_P(UnionOnEngine, PartsRowLimitTakesTheFirstRowsOfItsSort) {
  const SearchSortItem byKeyDescending{-1, 0, 1}, byWeight{kPWeight, 1, 1};
  EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
              SqlSearch& limited = AddUnionPart(*b.search, list_, kDept);
              limited.sortItems.push_back(byKeyDescending);
              limited.maxRows = 2;
              AddUnionPart(*b.search, list_, kDept);
              b.Sort(0, -1, true);
            }, kDept)),
            "10,20,20,30,30");
  EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
              SqlSearch& limited = AddUnionPart(*b.search, list_, kPerson);
              limited.sortItems.push_back(byWeight);
              limited.nullOrdering = 1;
              limited.maxRows = 2;
              AddUnionPart(*b.search, list_, kPerson).conditions[0].items.push_back(Cond(Field(1, -1), 4, Int(5)));
              b.Sort(0, -1, true);
            })),
            "3,4,5");
  // By the name of the person's department, NULL as the largest value: R&D (person 5), then
  // Бухгалтерия (person 3).
  EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
              SqlSearch& limited = AddUnionPart(*b.search, list_, kPerson);
              JoinPartDept(limited, list_);
              limited.sortItems.push_back({kDName, 1, 2});
              limited.nullOrdering = 2;
              limited.maxRows = 2;
              AddUnionPart(*b.search, list_, kPerson).conditions[0].items.push_back(Cond(Field(1, -1), 4, Int(5)));
              b.Sort(0, -1, true);
            })),
            "3,5,5");
}

// The request's IN-list (departments 10 and 20: persons 1 to 3) makes every part DISTINCT. A
// limited part then sorts by the columns it selects, NULLs ordered as the engine can: the two
// heaviest, persons 1 and 2, before person 3 of the other part. Sorted by what it does not
// select, its department's name or a padded code (sku groups 1 and 2), it is refused on every
// engine, as PostgreSQL and H2 refuse such a sort of a DISTINCT select.
TEST_P(UnionOnEngine, PartThatWritesDistinctSortsOnlyByItsColumns) {
  const std::vector<SqlValue> depts = {SqlValue::Int(10), SqlValue::Int(20)};
  EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
              SqlSearch& limited = AddUnionPart(*b.search, list_, kPerson);
              limited.sortItems.push_back({kPWeight, 0, 1});
              limited.nullOrdering = 1;
              limited.maxRows = 2;
              AddUnionPart(*b.search, list_, kPerson).conditions[0].items.push_back(Cond(Field(1, -1), 4, Int(3)));
              InList(b, kPDept, depts);
              b.Sort(0, -1, true);
            })),
            "1,2,3");
  const std::string refused =
      "Сортировка части объединения с ограничением числа строк по этим полям невозможна узел поиска: 77"_w1251;
  EXPECT_EQ(Refusal([&](SearchBuilder& b) {
              SqlSearch& limited = AddUnionPart(*b.search, list_, kPerson);
              JoinPartDept(limited, list_);
              limited.sortItems.push_back({kDName, 1, 2});
              limited.maxRows = 2;
              AddUnionPart(*b.search, list_, kPerson);
              InList(b, kPDept, depts);
            }),
            refused);
  LoadSku(engine(), GetParam(), meta_);
  EXPECT_EQ(Refusal([&](SearchBuilder& b) {
              SqlSearch& limited = AddUnionPart(*b.search, list_, kSku);
              limited.sortItems.push_back({kSCode, 1, 1});
              limited.maxRows = 2;
              AddUnionPart(*b.search, list_, kSku);
              InList(b, kSGroup, {SqlValue::Int(1), SqlValue::Int(2)});
            }, kSku),
            refused);
}

// Departments by their weight over extended parts, sorted by the person's name, which no part
// writes, or by the department's name, a joined table's field no column holds: limited, the
// union would take any two departments and call them sorted, so it is refused on every engine,
// with the limit alone and with the sort asked before the limit. Unlimited and sorted by the
// person's name, it returns its three departments as before.
TEST_P(UnionOnEngine, LimitedExtendedUnionSortedByAFieldNoPartWritesIsRefused) {
  const auto byName = [&](SearchBuilder& b) {
    DepartmentWeights(b);
    b.search->sortItems = {{kPName, 1, 0}};
  };
  const auto byDeptName = [&](SearchBuilder& b) {
    b.Table(0, kDept, LINK_REFERENCE, kPDept);
    DepartmentWeights(b);
    b.search->definedSort = 1;
    b.search->sortItems = {{kDName, 1, 1}};
  };
  for (const bool inside : {false, true}) {
    auto limited = [&](const std::function<void(SearchBuilder&)>& build) {
      return Refusal([&](SearchBuilder& b) {
        build(b);
        b.search->maxRows = 2;
        b.search->orderInsideLimit = inside;
      });
    };
    EXPECT_EQ(limited(byName),
              "Сортировка объединения по полям, которых нет среди его колонок, при ограничении числа строк "
              "невозможна узел поиска: 77"_w1251)
        << inside;
    EXPECT_EQ(limited(byDeptName),
              "Сортировка объединения по полям не из корневой таблицы при ограничении числа строк невозможна узел "
              "поиска: 77"_w1251)
        << inside;
  }
  engines::Rows rows = Run(byName);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(Ids(rows), "10,20,30");
}

// The conditions the request adds restrict every part, bracketed after the part's own: persons
// 2 and 5 of parts reading 1 to 3 and 2 to 5, where the parts alone give 1,2,2,3,3,4,5 and an
// unbracketed OR would let person 5 into the first part.
TEST_P(UnionOnEngine, RequestConditionsRestrictEveryPart) {
  for (const uint8_t distinct : {0, 1}) {
    EXPECT_EQ(Ids(Run([&](SearchBuilder& b) {
                OverlappingParts(b);
                b.search->distinct = distinct;
                b.Sort(0, -1, true);
                SearchConditionList added;
                added.items.push_back(Cond(Field(0, -1), 1, Int(2)));
                added.items.push_back(Cond(Field(0, -1), 1, Int(5), 2));
                b.search->AppendRequestConditions(added);
              })),
              distinct ? "2,5" : "2,2,5")
        << int(distinct);
  }
}

QVX_ENGINE_TESTS(UnionOnEngine);

}  // namespace
}  // namespace sqlgen
