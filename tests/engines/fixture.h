// One dialect-neutral description of the test tables and their rows; each engine gets its own
// CREATE TABLE from it (its column types) and the rows through bind values.
#pragma once
#include <string>
#include <vector>

#include "tests/engines/engine.h"

namespace engines {

struct Column {
  std::string name;
  ColumnType type;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
};

// The day number of a date and time (days since 1899-12-30 plus the fraction of the day).
double DayNumber(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);

// The fixture: NULLs, quotes, backslashes, Cyrillic text (given as UTF-8 and as Windows-1251),
// the ends of months and a day before day 0.
const std::vector<Table>& FixtureTables();

std::string CreateTableSql(const Engine& engine, const Table& table);
std::string InsertSql(const Table& table);  // INSERT INTO t (a, b) VALUES (?, ?)
// Creates the fixture's tables and rows, once per engine and process.
void LoadFixture(Engine& engine);

// The cell the engine returns for a value stored in a column of its type.
Cell ExpectedCell(const Engine& engine, const Value& value);
Rows ExpectedRows(const Engine& engine, const Table& table);

}  // namespace engines
