// Table structures and search builders for the statement tests: the table nodes of the
// fixture's tables (tests/engines/fixture.h): person and dept, and item with its price history
// (a validity period: item.price lives in price_hist rows valid from valid_from up to valid_to).
#pragma once
#include <memory>

#include "sqlgen/dialect.h"
#include "sqlgen/entries.h"
#include "sqlgen/search.h"
#include "tests/sqlgen/condition_builders.h"
#include "tests/sqlgen/fakes.h"
#include "tests/sqlgen/table_node.h"

namespace sqlgen::test {

// Table nodes and field ids of the fixture's tables.
using namespace engines::ids;

inline void PutStatementTables(FakeMetadata& meta) { PutTableNodes(meta, engines::FixtureTables()); }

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

// The same hierarchy as an extended search as read: table 0 the root's copy (not written),
// table 1 the tree itself; output fields ID and name.
inline void BuildTreeExtendedSearch(SearchBuilder& b) {
  SqlSearch& s = *b.search;
  b.Table(-1, kTree, LINK_ROOT);
  s.tables[0].key = 1;
  s.tables[0].joined = 1;
  s.tables[0].noPeriodFilter = 1;
  s.tables[1].key = 0;
  s.extended = 1;
  s.searchKind = SEARCH_EXTENDED;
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
