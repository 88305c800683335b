// UNION parts for the statement tests: a part stands for the union's root in its table 0 and
// reads its own root, table 1, which its conditions and formulas name by key 1.
#pragma once
#include <memory>

#include "tests/sqlgen/statement_fixture.h"

namespace sqlgen::test {

inline std::unique_ptr<SqlSearch> MakeUnionPart(SqlSearch& u, TableNodeInterpretatorList& list, double node) {
  auto part = std::make_unique<SqlSearch>(u.host, &list);
  for (int32_t key : {0, 1}) {
    SearchTable& t = part->tables.emplace_back();
    t.tableId = node;
    t.key = key;
    t.parentIndex = key - 1;
    t.entry = std::make_unique<SqlTableEntry>(list.FindOrLoad(node));
  }
  part->filterMode = 1;
  part->SetRootTable(node);
  return part;
}

// An output field reading one field of the part's own root, with an aggregate code.
inline SearchField PartField(int32_t fieldId, int32_t aggregate = 0) {
  SearchField f;
  f.fieldId = fieldId;
  f.option = aggregate;
  f.formulaSource = 0;
  ExpressionToken t;
  t.tableKey = 1;
  t.fieldId = fieldId;
  f.formula.push_back(t);
  return f;
}

// Adds a part to the union and returns it.
inline SqlSearch& AddUnionPart(SqlSearch& u, TableNodeInterpretatorList& list, double node) {
  u.unionParts.push_back(MakeUnionPart(u, list, node));
  return *u.unionParts.back();
}

// Joins dept to a part over person, by the person's department: table 2, key 2.
inline void JoinPartDept(SqlSearch& part, TableNodeInterpretatorList& list) {
  SearchTable& dept = part.tables.emplace_back();
  dept.tableId = kDept;
  dept.key = 2;
  dept.parentIndex = 1;
  dept.linkKind = LINK_REFERENCE;
  dept.linkFieldId = kPDept;
  dept.entry = std::make_unique<SqlTableEntry>(list.FindOrLoad(kDept));
}

// Two plain parts over person: ids below 3, and ids from 4 on.
inline void AddTwoPersonParts(SqlSearch& u, TableNodeInterpretatorList& list) {
  AddUnionPart(u, list, kPerson).conditions[0].items.push_back(Cond(Field(1, -1), 5, Int(3)));
  AddUnionPart(u, list, kPerson).conditions[0].items.push_back(Cond(Field(1, -1), 4, Int(4)));
}

}  // namespace sqlgen::test
