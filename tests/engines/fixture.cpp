/*
 * Turns the neutral table descriptions into SQL, loads them into an engine and works out the cells
 * a test should read back. On the way in, a table is created and then filled row by row through
 * bind values. On the way out, the same values become canonical texts, so the stored and the
 * expected data share one source.
 */
#include "tests/engines/fixture.h"

#include <set>

namespace engines {

std::string CreateTableSql(const Engine& engine, const Table& table) {
  std::string sql = "CREATE TABLE " + table.name + " (";
  for (size_t i = 0; i < table.columns.size(); ++i)
    sql += (i ? ", " : "") + table.columns[i].name + " " + engine.TypeName(table.columns[i].type);
  return sql + ")";
}

std::string InsertSql(const Table& table) {
  std::string sql = "INSERT INTO " + table.name + " (", marks;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    sql += (i ? ", " : "") + table.columns[i].name;
    // Grows in step with the column list: three columns give "?, ?, ?".
    marks += i ? ", ?" : "?";
  }
  return sql + ") VALUES (" + marks + ")";
}

void LoadTables(Engine& engine, const std::vector<Table>& tables) {
  for (const Table& table : tables) {
    engine.Exec(CreateTableSql(engine, table));
    for (const std::vector<Value>& row : table.rows) engine.Exec(InsertSql(table), row);
  }
}

void LoadFixture(Engine& engine) {
  static std::set<std::string> loaded;
  if (loaded.count(engine.Name())) return;
  LoadTables(engine, FixtureTables());
  // Marked only after the load has finished, so a load that throws leaves the name unmarked.
  loaded.insert(engine.Name());
}

Cell ExpectedCell(const Engine& engine, const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null: return std::nullopt;
    case Value::Kind::Int: return std::to_string(value.i);
    case Value::Kind::Double: return CanonicalDouble(value.d);
    case Value::Kind::Text: return value.text;
    case Value::Kind::Timestamp: return CanonicalTimestamp(value.d);
    case Value::Kind::Bool:
      // Without a boolean type the stored number comes back, so true is expected as "1".
      if (!engine.HasBoolean()) return value.i ? "1" : "0";
      return value.i ? "true" : "false";
  }
  return std::nullopt;
}

Rows ExpectedRows(const Engine& engine, const Table& table) {
  Rows rows;
  for (const std::vector<Value>& values : table.rows) {
    Row row;
    for (const Value& v : values) row.push_back(ExpectedCell(engine, v));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace engines
