// Table structures and search builders for the statement tests: the fixture's person and dept
// tables, and item with its price history (a validity period: item.price lives in
// price_hist rows valid from valid_from up to valid_to).
#pragma once
#include <memory>

#include "sqlgen/dialect.h"
#include "sqlgen/entries.h"
#include "sqlgen/search.h"
#include "tests/sqlgen/condition_builders.h"
#include "tests/sqlgen/fakes.h"

namespace sqlgen::test {

// Table nodes and field ids.
enum : int32_t { kPerson = 100, kDept = 200, kItem = 300, kPriceHist = 400 };
enum : int32_t { kPName = 1, kPDept = 2, kPNote = 3, kPBorn = 4, kPWeight = 5 };
enum : int32_t { kDName = 1 };
enum : int32_t { kIName = 1, kIPrice = 2, kIDoc = 3 };
enum : int32_t { kHOwner = 2, kHFrom = 3, kHPrice = 4, kHTo = 5 };

inline void PutStatementTables(FakeMetadata& meta) {
  meta.Put(kPerson, Content()
                        .Text(23, "person")
                        .Int(10, kPName).Text(11, "name").Int(12, 3)
                        .Int(10, kPDept).Text(11, "dept_id").Int(12, 1)
                        .Int(10, kPNote).Text(11, "note").Int(12, 3)
                        .Int(10, kPBorn).Text(11, "born").Int(12, 4)
                        .Int(10, kPWeight).Text(11, "weight").Int(12, 2));
  meta.Put(kDept, Content().Text(23, "dept").Int(10, kDName).Text(11, "name").Int(12, 3));
  meta.Put(kItem, Content()
                      .Text(23, "item")
                      .Int(10, kIName).Text(11, "name").Int(12, 3)
                      .Int(10, kIPrice).Text(11, "price").Int(12, 2)
                      .Nested(63, Content().Node(1, kPriceHist).Int(2, kHPrice))
                      .Int(10, kIDoc).Text(11, "doc").Int(12, 8)
                      .Nested(62, Content().Nested(1, Content().Node(1, kPriceHist).Int(2, kHOwner).Int(3, kHFrom).Int(4, kHTo))));
  meta.Put(kPriceHist, Content()
                           .Text(23, "price_hist")
                           .Int(10, kHOwner).Text(11, "owner_id").Int(12, 1)
                           .Int(10, kHFrom).Text(11, "valid_from").Int(12, 4)
                           .Int(10, kHPrice).Text(11, "price").Int(12, 2)
                           .Int(10, kHTo).Text(11, "valid_to").Int(12, 4));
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

}  // namespace sqlgen::test
