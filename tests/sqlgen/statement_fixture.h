// Table structures and search builders for the statement tests: the table nodes of the
// fixture's tables (tests/engines/fixture.h): person and dept, and item with its price history
// (a validity period: item.price lives in price_hist rows valid from valid_from up to valid_to).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sqlgen/dialect.h"
#include "sqlgen/entries.h"
#include "sqlgen/search.h"
#include "tests/sqlgen/condition_builders.h"
#include "tests/sqlgen/fakes.h"
#include "tests/sqlgen/table_node.h"
#include "tests/sqlgen/tag_dump.h"

namespace sqlgen::test {

// Table nodes and field ids of the fixture's tables.
using namespace engines::ids;

inline void PutStatementTables(FakeMetadata& meta) { PutTableNodes(meta, engines::FixtureTables()); }

// Articles whose code sorts by its value padded to 6 characters ("7" before "10"), a group,
// a quantity, a label and a flag; NULLs in each of the last four.
enum : int32_t { kSku = 500 };
enum : int32_t { kSCode = 1, kSGroup = 2, kSQty = 3, kSLabel = 4, kSFlag = 5 };
inline const engines::Table& SkuTable() {
  using V = engines::Value;
  using engines::ColumnType;
  static const engines::Table table = {
      "sku",
      {{"id", ColumnType::Int},
       {"code", ColumnType::Text, kSCode, 0, false, 6},
       {"grp", ColumnType::Int, kSGroup},
       {"qty", ColumnType::Double, kSQty},
       {"label", ColumnType::Text, kSLabel},
       {"flag", ColumnType::Bool, kSFlag}},
      {
          {V::Int(1), V::Text("100"), V::Int(1), V::Double(1.5), V::Text("c"), V::Bool(true)},
          {V::Int(2), V::Text("9"), V::Int(1), V::Double(2), V::Text("a"), V::Bool(false)},
          {V::Int(3), V::Text("10"), V::Int(2), V::Double(4), V::Text("b"), V::Bool(true)},
          {V::Int(4), V::Text("55"), V::Int(2), V::Double(0.5), V::Null(), V::Bool(true)},
          {V::Int(5), V::Text("7"), V::Null(), V::Double(8), V::Text("d"), V::Null()},
      },
      kSku,
      0,
      {},
      {}};
  return table;
}

// A search over one root table, alias base 1, node id 77; tables are added with key = index.
class SearchBuilder {
 public:
  SearchBuilder(HostCallbacks* host, TableNodeInterpretatorList* list, const SqlDialect& dialect, double rootNode)
      : search(std::make_unique<SqlSearch>(host, list)), list_(list) {
    search->dialect = dialect;
    search->aliasBase = 1;
    search->nodeId = 77;
    search->SetRootTable(rootNode);
  }
  // A table under parent; returns its index.
  int32_t Table(int32_t parent, double node, int32_t linkKind, int32_t linkFieldId = 0) {
    SearchTable& t = search->tables.emplace_back();
    t.tableId = node;
    t.key = int32_t(search->tables.size()) - 1;
    t.parentIndex = parent;
    t.linkKind = linkKind;
    t.linkFieldId = linkFieldId;
    t.entry = std::make_unique<SqlTableEntry>(list_->FindOrLoad(node));
    return t.key;
  }
  SearchBuilder& Sort(int32_t table, int32_t field, bool ascending) {
    search->sortItems.push_back({field, ascending ? 1 : 0, table});
    return *this;
  }
  SearchBuilder& Where(SearchCondition c) {
    search->conditions[0].items.push_back(std::move(c));
    return *this;
  }
  // An extended search: computed output fields, GROUP BY and HAVING.
  SearchBuilder& Extended() {
    search->filterMode = 1;
    search->extended = 1;
    search->searchKind = SEARCH_EXTENDED;
    return *this;
  }
  // An output field of an extended search: the root field it stands for, its formula and
  // its aggregate code.
  SearchField& Output(int32_t fieldId, std::vector<ExpressionToken> formula, int32_t aggregate = 0) {
    SearchField& f = search->fields.emplace_back();
    f.fieldId = fieldId;
    f.formula = std::move(formula);
    f.option = aggregate;
    return f;
  }
  SearchBuilder& Post(SearchCondition c) {
    search->conditions[2].items.push_back(std::move(c));
    return *this;
  }
  SearchParam& Param(int32_t id, std::vector<SqlValue> values) {
    SearchParam& p = search->params.emplace_back();
    p.id = id;
    p.values = std::move(values);
    return p;
  }
  std::unique_ptr<SqlSearch> search;

 private:
  TableNodeInterpretatorList* list_;
};

// Golden texts: searches over the fixture's tables in a dialect, generated with their bind
// values spliced into the text.
class StatementGoldenTest : public ::testing::Test {
 protected:
  StatementGoldenTest() : list_(meta_) { PutStatementTables(meta_); }
  SearchBuilder Make(int32_t kind, double root = kPerson) { return SearchBuilder(&host_, &list_, DialectByKind(kind), root); }
  std::string Gen(SqlSearch& s) {
    if (!s.Generate()) return "error: " + std::string(s.errorText.Data());
    return SpliceBinds(s.sql.Data(), s.bindValues);
  }
  FakeMetadata meta_;
  FakeHost host_;
  TableNodeInterpretatorList list_;
};

// A formula token of a field of the table with this key.
inline ExpressionToken FieldOf(int32_t tableKey, int32_t id) {
  ExpressionToken t = Fld(id);
  t.tableKey = tableKey;
  return t;
}

// Extended over sku: the group, the largest code with a parameter's suffix (sorted by its
// padded value) and the sum of quantity times a parameter, for the groups whose sum exceeds a
// third parameter: grp NULL "7-x" 80, then grp 2 "55-x" 45.
inline void BuildGroupedSku(SearchBuilder& b) {
  b.Extended();
  b.Output(kSGroup, {Fld(kSGroup)});
  b.Output(kSCode, {Fld(kSCode), Op(1), ParamT(1)}, 5);
  b.Output(kSQty, {Fld(kSQty), Op(3), ParamT(2)}, 1);
  b.Param(1, {SqlValue::Text("-x")});
  b.Param(2, {SqlValue::Double(10)});
  b.Param(3, {SqlValue::Double(36)});
  b.Post(Cond(Field(0, kSQty), 3, Param(3)));
  b.Sort(0, kSCode, true);
}

// Extended over person and its dept: dept_id and the weight (summed with aggregate 1) of the
// people outside dept 'lab' whose weight (sum) exceeds 3, heaviest first, NULLs last.
inline void BuildGroupedPerson(SearchBuilder& b, int32_t aggregate) {
  b.Extended();
  b.Table(0, engines::ids::kDept, LINK_REFERENCE, engines::ids::kPDept);
  b.Output(engines::ids::kPDept, {Fld(engines::ids::kPDept)});
  b.Output(engines::ids::kPWeight, {Fld(engines::ids::kPWeight)}, aggregate);
  b.Where(Cond(Field(1, engines::ids::kDName), 2, Text("lab")));
  b.Post(Cond(Field(0, engines::ids::kPWeight), 3, Int(3)));
  b.Sort(0, engines::ids::kPWeight, false);
  b.search->nullOrdering = 2;
}

// The hierarchy of the tree table: the roots (no parent) first, each row's children below it
// (PRIOR ID = parent_id), siblings sorted by sortField when orderSiblings is set.
inline void BuildTreeSearch(SearchBuilder& b, int32_t sortField = kTName, bool ascending = true, bool siblings = true) {
  SqlSearch& s = *b.search;
  s.filterMode = 1;
  s.hierarchical = 1;
  s.orderSiblings = siblings ? 1 : 0;
  s.orderKeyword = siblings && !(s.dialect.flags & DF_HIERARCHY_AS_WITH) ? 1 : 0;
  s.conditions[4].items.push_back(Cond(Field(0, kTParent), 1, Null()));
  SearchCondition link = Cond(Field(0, -1), 1, Field(0, kTParent));
  link.left.prior = 1;
  s.conditions[3].items.push_back(std::move(link));
  b.Sort(0, sortField, ascending);
}

// An extended search over a hierarchy as read: table 0 the root's copy (not written), table 1
// the hierarchy's table itself.
inline void ExtendedOverRootCopy(SearchBuilder& b, double node) {
  SqlSearch& s = *b.search;
  b.Table(-1, node, LINK_ROOT);
  s.tables[0].key = 1;
  s.tables[0].joined = 1;
  s.tables[0].noPeriodFilter = 1;
  s.tables[1].key = 0;
  s.extended = 1;
  s.searchKind = SEARCH_EXTENDED;
}

// The same hierarchy as an extended search as read; output fields ID and name.
inline void BuildTreeExtendedSearch(SearchBuilder& b) {
  SqlSearch& s = *b.search;
  ExtendedOverRootCopy(b, kTree);
  BuildTreeSearch(b);
  for (int32_t id : {-1, int32_t(kTName)}) {
    SearchField& f = s.fields.emplace_back();
    f.fieldId = id;
    ExpressionToken t;
    t.tableKey = 0;
    t.fieldId = id;
    f.formula.push_back(t);
  }
}

}  // namespace sqlgen::test
