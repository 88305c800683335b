// Hierarchies written as recursive WITH: the pieces the column writer needs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/strings.h"
#include "sqlgen/values.h"

namespace sqlgen {

class SqlSearch;
class SqlRecursiveWithEntry;
struct SqlDialect;

// The recursive member stops at this level: cyclic data ends there instead of recursing
// without end.
inline constexpr int32_t kHierarchyLevelCap = 100;

// A formula token that reads a field of the table with the key (-10: a system column of the
// recursive entry).
inline ExpressionToken FieldToken(int32_t tableKey, int32_t fieldId) {
  ExpressionToken t;
  t.kind = 0;
  t.tableKey = tableKey;
  t.fieldId = fieldId;
  return t;
}

// Operator and embedded-SQL codes of formula tokens.
inline constexpr int32_t kOperatorPlus = 1;
inline constexpr int32_t kEmbeddedSql = 18;

// An operator or function token; for kEmbeddedSql the text is written as it stands.
inline ExpressionToken OperatorToken(int32_t code, const char* text = nullptr) {
  ExpressionToken t;
  t.kind = 1;
  t.code = code;
  if (text) t.text = text;
  return t;
}

// The path is an array of sort values (PostgreSQL, ascending siblings); otherwise it is a text
// of fixed-width keys.
bool UsesArrayPath(const SqlDialect& dialect, const SqlRecursiveWithEntry& entry) noexcept;

// The path column of a member of a recursive WITH: rewrites the rendered sort key e of the path
// column into the path of the row (the anchor starts it, the recursive member appends to its
// previous level's). Nothing changes outside a member or without the recursive entry. The values
// e binds are member.bindValues from valuesFrom on: a path that does not write e drops them.
void RewritePathColumn(SqlSearch& member, adt::StringBuilder& e, size_t valuesFrom);

}  // namespace sqlgen
