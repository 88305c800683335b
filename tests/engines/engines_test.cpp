// The engine harness itself, on each real engine: the fixture loads and reads back, bind values
// of every type round-trip, engine errors carry the engine's message, parameters are counted.
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "base/cp1251_literal.h"
#include "tests/engines/engine_test.h"
#include "tests/engines/fixture.h"

namespace engines {
namespace {

using ::testing::HasSubstr;

// Checks one engine per parameter through the same four calls a user of the harness has: load a
// table, run SQL, count markers, catch errors. Data goes in through LoadFixture or bound inserts
// and comes back through Exec as canonical text, which is compared with expected rows computed for
// that engine. The tests of one process share a single engine and its database, so those that
// query the fixture's tables load them first. Row comparison is by position, hence the explicit
// ordering of multi-row queries.
std::string Lower(std::string s) {
  // std::tolower is undefined for negative values, which plain char gives for non-ASCII bytes, so
  // the parameter is an unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Names the columns in the table's declared order, so that cell i of a result belongs to
// columns[i]. The table must have an "id" column: without the ORDER BY the engine could return
// rows in any order. A table t with columns id and i gives "SELECT id, i FROM t ORDER BY id".
std::string SelectAll(const Table& table) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < table.columns.size(); ++i) sql += (i ? ", " : "") + table.columns[i].name;
  return sql + " FROM " + table.name + " ORDER BY id";
}

TEST_P(EngineTest, FixtureLoadsAndReadsBack) {
  LoadFixture(engine());
  for (const Table& table : FixtureTables())
    EXPECT_EQ(engine().Exec(SelectAll(table)), ExpectedRows(engine(), table)) << table.name;
}

// Windows-1251 SQL text and bind values meet the same stored Cyrillic as UTF-8 ones.
TEST_P(EngineTest, Cp1251AndUtf8TextMeet) {
  LoadFixture(engine());
  const Rows row2 = {{"2"}};
  // Here the whole statement is Windows-1251 and the charset argument makes Exec convert it. In
  // the next check the SQL is plain ASCII and Text1251 has already converted the value, so the
  // default charset is right.
  EXPECT_EQ(engine().Exec("SELECT id FROM person WHERE name = 'Иванов Пётр'"_w1251, {}, Charset::Win1251), row2);
  EXPECT_EQ(engine().Exec("SELECT id FROM person WHERE name = ?", {Value::Text1251("Иванов Пётр"_w1251)}), row2);
  EXPECT_EQ(engine().Exec("SELECT id FROM person WHERE name = ?", {Value::Text("Иванов Пётр")}), row2);
  EXPECT_EQ(engine().Exec("SELECT name FROM dept WHERE id = 20"), (Rows{{"Бухгалтерия"}}));
}

TEST_P(EngineTest, NullIsNotTheEmptyText) {
  LoadFixture(engine());
  EXPECT_EQ(engine().Exec("SELECT id, note FROM person WHERE id IN (2, 4) ORDER BY id"),
            (Rows{{"2", ""}, {"4", std::nullopt}}));
}

TEST_P(EngineTest, BindValuesOfEveryTypeRoundTrip) {
  const Table table{"roundtrip",
                    {{"id", ColumnType::Int},
                     {"i", ColumnType::Int},
                     {"d", ColumnType::Double},
                     {"t", ColumnType::Text},
                     {"ts", ColumnType::Timestamp},
                     {"b", ColumnType::Bool}},
                    {}};
  engine().Exec(CreateTableSql(engine(), table));
  // The values sit at the edges: both int limits, doubles that need an exponent, quotes and
  // backslashes that would need escaping in a literal, the last millisecond of a leap day, day
  // zero and a negative day, and NULL beside the empty text.
  const std::vector<std::vector<Value>> rows = {
      {Value::Int(1), Value::Int(INT_MAX), Value::Double(0.1), Value::Text("O'Brien \"q\" \\n \\"),
       Value::Timestamp(0), Value::Bool(true)},
      {Value::Int(2), Value::Int(INT_MIN), Value::Double(1e21), Value::Text("Съешь ещё этих булок"),
       Value::Timestamp(DayNumber(2024, 2, 29, 23, 59, 58, 999)), Value::Bool(false)},
      {Value::Int(3), Value::Int(0), Value::Double(-2.5e-7), Value::Text1251("ЁЖЯ ёжя №"_w1251),
       Value::Timestamp(-1.25), Value::Null()},
      {Value::Int(4), Value::Null(), Value::Null(), Value::Text(""), Value::Timestamp(DayNumber(2024, 1, 31, 12)), Value::Null()},
      {Value::Int(5), Value::Int(-7), Value::Double(123456.789), Value::Null(), Value::Null(), Value::Bool(true)},
  };
  for (const std::vector<Value>& row : rows) engine().Exec(InsertSql(table), row);
  Rows expected;
  for (const std::vector<Value>& row : rows) {
    expected.emplace_back();
    for (const Value& v : row) expected.back().push_back(ExpectedCell(engine(), v));
  }
  EXPECT_EQ(engine().Exec(SelectAll(table)), expected);
  // The expected cells come from a helper, so these two literals check the helper itself; index 4
  // is the "ts" column.
  EXPECT_EQ(expected[1][4], Cell("2024-02-29 23:59:58.999"));
  // For a negative day number the fraction still counts forward from midnight: -1.25 is one day
  // before 1899-12-30 plus a quarter of a day, 06:00.
  EXPECT_EQ(expected[2][4], Cell("1899-12-29 06:00:00"));
  // A bind value compares as its type.
  EXPECT_EQ(engine().Exec("SELECT id FROM roundtrip WHERE ts = ? AND d = ?",
                          {Value::Timestamp(DayNumber(2024, 2, 29, 23, 59, 58, 999)), Value::Double(1e21)}),
            (Rows{{"2"}}));
  EXPECT_EQ(engine().Exec("SELECT id FROM roundtrip WHERE t = ?", {Value::Text1251("ЁЖЯ ёжя №"_w1251)}),
            (Rows{{"3"}}));
}

TEST_P(EngineTest, ErrorsCarryTheEnginesMessage) {
  try {
    engine().Exec("SELECT x FROM no_such_table");
    FAIL() << "no error";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.engine(), GetParam());
    // Engines fold unquoted names to different cases, so the message is lowered before the search.
    EXPECT_THAT(Lower(e.message()), HasSubstr("no_such_table"));
    EXPECT_THAT(e.what(), HasSubstr("SELECT x FROM no_such_table"));
  }
  EXPECT_THROW(engine().Exec(SelectOne("1 +")), EngineError);
  // Counting prepares the statement, so a syntax error shows up here without running anything.
  EXPECT_THROW(engine().ParamCount("SELEKT 1"), EngineError);
  // The connection goes on after a failed statement.
  EXPECT_EQ(engine().Exec(SelectOne("1")), (Rows{{"1"}}));
}

TEST_P(EngineTest, BindCountMustMatch) {
  LoadFixture(engine());
  // One value too few, then one too many: both must be refused.
  EXPECT_THROW(engine().Exec("SELECT id FROM person WHERE id = ? AND dept_id = ?", {Value::Int(1)}), EngineError);
  EXPECT_THROW(engine().Exec("SELECT id FROM person WHERE id = ?", {Value::Int(1), Value::Int(2)}), EngineError);
}

TEST_P(EngineTest, ParameterCounts) {
  LoadFixture(engine());
  const struct {
    const char* sql;
    int count;
  } cases[] = {
      {"SELECT id FROM person", 0},
      {"SELECT id FROM person WHERE id = ?", 1},
      {"SELECT id FROM person WHERE id = ? AND name = ? OR born < ?", 3},
      {"SELECT id FROM person WHERE name = 'what?' AND id = ?", 1},  // a "?" in a text is no marker
      {"SELECT id FROM person WHERE name = 'it''s?' AND id IN (?, ?)", 2},
      {"INSERT INTO dept (id, name) VALUES (?, ?)", 2},
      {"SELECT id /* ? */ FROM person WHERE id = ? -- ?\n AND name = '?'", 1},  // nor in comments
  };
  for (const auto& c : cases) EXPECT_EQ(engine().ParamCount(c.sql), c.count) << c.sql;
}

// The parameter becomes the end of the test's name, as in
// "Engines/EngineTest.ParameterCounts/firebird", which is what a filter by engine matches.
QVX_ENGINE_TESTS(EngineTest);

}  // namespace
}  // namespace engines
