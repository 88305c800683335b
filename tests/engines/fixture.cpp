#include "tests/engines/fixture.h"

#include <set>

#include "base/cp1251_literal.h"
#include "base/dates.h"

namespace engines {
namespace {

using V = Value;


}  // namespace

double DayNumber(int year, int month, int day, int hour, int minute, int second, int ms) {
  adt::DateTimeParts p;
  p.year = year, p.month = month, p.day = day, p.hour = hour, p.minute = minute, p.second = second;
  p.millisecond = ms;
  return adt::EncodeDateTime(p);
}

const std::vector<Table>& FixtureTables() {
  static const std::vector<Table> tables = {
      {"dept",
       {{"id", ColumnType::Int}, {"name", ColumnType::Text}},
       {
           {V::Int(10), V::Text("Отдел кадров")},
           {V::Int(20), V::Text1251("Бухгалтерия"_w1251)},
           {V::Int(30), V::Text("R&D 'lab'")},
       }},
      {"person",
       {{"id", ColumnType::Int},
        {"dept_id", ColumnType::Int},
        {"name", ColumnType::Text},
        {"note", ColumnType::Text},
        {"born", ColumnType::Timestamp},
        {"weight", ColumnType::Double},
        {"flag", ColumnType::Bool}},
       {
           {V::Int(1), V::Int(10), V::Text("O'Brien"), V::Text("C:\\temp\\"), V::Timestamp(DayNumber(2024, 1, 31)),
            V::Double(72.5), V::Bool(true)},
           {V::Int(2), V::Int(10), V::Text("Иванов Пётр"), V::Text(""), V::Timestamp(DayNumber(2024, 2, 29, 23, 59, 59, 999)),
            V::Double(0.1), V::Bool(false)},
           {V::Int(3), V::Int(20), V::Text1251("Ёлкина \"Эль\""_w1251), V::Text("50%_off"),
            V::Timestamp(DayNumber(2023, 12, 31, 12)), V::Double(-1.25), V::Bool(true)},
           {V::Int(4), V::Null(), V::Null(), V::Null(), V::Null(), V::Null(), V::Null()},
           {V::Int(5), V::Int(30), V::Text("a''b\\'c"), V::Text("line\nbreak"), V::Timestamp(DayNumber(1899, 12, 29, 6)),
            V::Double(1e21), V::Bool(false)},
       }},
  };
  return tables;
}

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
    marks += i ? ", ?" : "?";
  }
  return sql + ") VALUES (" + marks + ")";
}

void LoadFixture(Engine& engine) {
  static std::set<std::string> loaded;
  if (loaded.count(engine.Name())) return;
  for (const Table& table : FixtureTables()) {
    engine.Exec(CreateTableSql(engine, table));
    for (const std::vector<Value>& row : table.rows) engine.Exec(InsertSql(table), row);
  }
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
