// One dialect-neutral description of the test tables and their rows; each engine gets its own
// CREATE TABLE from it (its column types) and the rows through bind values, and the search SQL
// generator's tests get the table nodes the metadata serves for the same tables
// (tests/sqlgen/table_node.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/engines/engine.h"

namespace engines {

// The table nodes of the fixture's tables and their field ids.
namespace ids {
enum : int32_t { kPerson = 100, kDept = 200, kItem = 300, kPriceHist = 400, kTree = 600 };
enum : int32_t { kPName = 1, kPDept = 2, kPNote = 3, kPBorn = 4, kPWeight = 5 };
enum : int32_t { kDName = 1 };
enum : int32_t { kIName = 1, kIPrice = 2, kIDoc = 3 };
enum : int32_t { kHOwner = 2, kHFrom = 3, kHPrice = 4, kHTo = 5 };
enum : int32_t { kTParent = 1, kTName = 2, kTPos = 3 };
}  // namespace ids

struct Column {
  std::string name;
  ColumnType type;
  int32_t field = 0;     // the table node's field of the column; 0: none (the key "id", or a column only the engines see)
  double refNode = 0;    // a reference field: the table node it refers to
  bool large = false;    // the field is a large value (a text column)
  int32_t sortKeyWidth = 0;  // > 0: the field sorts by its value padded to this width
};

// A field of the table node without a column of its own: its value is the field linkedField
// of the table node linkedNode (a validity period's value).
struct LinkedField {
  int32_t field;
  std::string name;
  ColumnType type;
  double linkedNode;
  int32_t linkedField;
};

// A validity period: rows of the table node `node` joined by its field joinField, valid from
// beginField up to endField.
struct Period {
  double node;
  int32_t joinField, beginField, endField;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
  // The table node; the rest is what the node says beyond the columns.
  double node = 0;
  double connectionNode = 0;  // 0: none
  std::vector<LinkedField> linked{};
  std::vector<Period> periods{};
};

// The day number of a date and time (days since 1899-12-30 plus the fraction of the day).
double DayNumber(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);

// The fixture: NULLs, quotes, backslashes, Cyrillic text (given as UTF-8 and as Windows-1251),
// the ends of months and a day before day 0; dept and person, then item with its price history;
// tree, a hierarchy of three levels (parent_id) beside two rows that are each other's parent.
const std::vector<Table>& FixtureTables();
// The fixture's table of this node; throws when there is none.
const Table& FixtureTable(double node);

std::string CreateTableSql(const Engine& engine, const Table& table);
std::string InsertSql(const Table& table);  // INSERT INTO t (a, b) VALUES (?, ?)
// Creates the tables and their rows.
void LoadTables(Engine& engine, const std::vector<Table>& tables);
// Creates the fixture's tables and rows, once per engine and process.
void LoadFixture(Engine& engine);

// The cell the engine returns for a value stored in a column of its type.
Cell ExpectedCell(const Engine& engine, const Value& value);
Rows ExpectedRows(const Engine& engine, const Table& table);

}  // namespace engines
