// The table node the metadata serves for a described table (tests/engines/fixture.h): the
// table's name, its connection node, one field per described column or linked field (in the
// order of their ids: id, column name, data type, reference, linked value) and its validity
// periods.
#pragma once
#include <algorithm>
#include <vector>

#include "tests/engines/fixture.h"
#include "tests/sqlgen/fakes.h"

namespace sqlgen::test {

inline int32_t FieldTypeCode(engines::ColumnType type, bool large = false) {
  switch (type) {
    case engines::ColumnType::Int: return 1;
    case engines::ColumnType::Double: return 2;
    case engines::ColumnType::Text: return large ? 8 : 3;
    case engines::ColumnType::Timestamp: return 4;
    case engines::ColumnType::Bool: return 7;
  }
  return 0;
}

inline Content TableNodeContent(const engines::Table& table) {
  struct Field {
    int32_t id;
    const std::string* name;
    int32_t type;
    double refNode, linkedNode;
    int32_t linkedField;
    int32_t sortKeyWidth;
  };
  std::vector<Field> fields;
  for (const engines::Column& c : table.columns)
    if (c.field) fields.push_back({c.field, &c.name, FieldTypeCode(c.type, c.large), c.refNode, 0, 0, c.sortKeyWidth});
  for (const engines::LinkedField& l : table.linked)
    fields.push_back({l.field, &l.name, FieldTypeCode(l.type), 0, l.linkedNode, l.linkedField, 0});
  std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.id < b.id; });

  Content content;
  content.Text(23, table.name.c_str());
  if (table.connectionNode) content.Node(20, table.connectionNode);
  for (const Field& f : fields) {
    content.Int(10, f.id).Text(11, f.name->c_str()).Int(12, f.type);
    if (f.refNode) content.Node(16, f.refNode);
    if (f.linkedNode) content.Nested(63, Content().Node(1, f.linkedNode).Int(2, f.linkedField));
    if (f.sortKeyWidth > 0) content.Int(14, f.sortKeyWidth).Marker(64);
  }
  if (!table.periods.empty()) {
    Content periods;
    for (const engines::Period& p : table.periods)
      periods.Nested(1, Content().Node(1, p.node).Int(2, p.joinField).Int(3, p.beginField).Int(4, p.endField));
    content.Nested(62, periods);
  }
  return content;
}

// The table nodes of the tables, under their node ids.
inline void PutTableNodes(FakeMetadata& meta, const std::vector<engines::Table>& tables) {
  for (const engines::Table& t : tables) meta.Put(t.node, TableNodeContent(t));
}

}  // namespace sqlgen::test
