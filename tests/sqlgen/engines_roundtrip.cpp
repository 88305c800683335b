// The search SQL generator's literals and dialect functions, evaluated by the real engines:
// each engine runs the SQL its own dialect record writes (PostgreSQL kind 8, Firebird kind 0,
// H2 kind 10; MariaDB has no record of its own and gets the generic kind 7). A literal must
// come back as the value written; a function must compute what its name says.
#include <gmock/gmock.h>

#include <climits>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>

#include "base/cp1251_literal.h"
#include "base/encodings.h"
#include "base/exceptions.h"
#include "sqlgen/dialect.h"
#include "sqlgen/literals.h"
#include "tests/engines/engine_test.h"
#include "tests/engines/fixture.h"

namespace sqlgen {
namespace {

using engines::Cell;
using engines::Charset;
using engines::DayNumber;
using engines::Rows;
using B = adt::StringBuilder;

int32_t KindOf(const std::string& engine) {
  static const std::map<std::string, int32_t> kinds = {{"postgresql", 8}, {"firebird", 0}, {"h2", 10}, {"mariadb", 7}};
  return kinds.at(engine);
}

std::string Written(const std::function<void(B&)>& write) {
  B b;
  write(b);
  return std::string(b.Data(), size_t(b.Length()));
}

class GeneratorOnEngine : public engines::EngineTest {
 protected:
  int32_t kind() { return KindOf(GetParam()); }
  const SqlDialect& dialect() { return DialectByKind(kind()); }

  // The one value of SELECT <expression> (generated Windows-1251 text).
  Cell Evaluate(const std::string& expression) {
    const Rows rows = engine().Exec(SelectOne(expression), {}, Charset::Win1251);
    EXPECT_EQ(rows.size(), 1u) << expression;
    EXPECT_EQ(rows.empty() ? 0u : rows[0].size(), 1u) << expression;
    return rows.empty() || rows[0].empty() ? Cell() : rows[0][0];
  }
  // The statement's rows must be the rows stated. A known fault of this engine must still show
  // (it is listed in the output; once mended, the case leaves the list of faults).
  void ExpectRows(const std::string& what, const std::string& sql, const Rows& expected, const char* fault = nullptr,
                  bool numeric = false) {
    Rows rows;
    std::string outcome;
    try {
      rows = engine().Exec(sql, {}, Charset::Win1251);
      outcome = engines::Format(rows);
    } catch (const engines::EngineError& e) {
      outcome = std::string("error: ") + e.message();
    }
    bool same = rows == expected;
    if (numeric && rows.size() == 1 && rows[0].size() == 1 && rows[0][0] && expected.size() == 1 && expected[0][0])
      same = std::fabs(std::strtod(rows[0][0]->c_str(), nullptr) - std::strtod(expected[0][0]->c_str(), nullptr)) < 1e-9;
    const std::string shown = engines::Utf8Of1251(sql);
    if (fault) {
      std::cout << "known fault on " << GetParam() << ", " << what << ": " << fault << "\n  " << shown << "\n  gives "
                << outcome << std::endl;
      EXPECT_FALSE(same) << what << ": the known fault \"" << fault << "\" is gone: " << shown;
    } else {
      EXPECT_TRUE(same) << what << ": " << shown << "\n  gives " << outcome << "  expected " << engines::Format(expected);
    }
  }
  // A table of rows (i, values[i]): columns id and v, v of the given type.
  void CreateNumberedTable(const std::string& name, engines::ColumnType type, const std::vector<engines::Value>& values) {
    const engines::Table table{name, {{"id", engines::ColumnType::Int}, {"v", type}}, {}};
    engine().Exec(engines::CreateTableSql(engine(), table));
    for (size_t i = 0; i < values.size(); ++i)
      engine().Exec(engines::InsertSql(table), {engines::Value::Int(int64_t(i)), values[i]});
  }
  std::string DateLiteral(double day) {
    return Written([&](B& b) { AppendDateLiteral(dialect(), day, b); });
  }
  // A date literal that is a quoted text (the generic record's) is read as a timestamp where a
  // timestamp is expected: in comparisons with timestamp columns, or through a cast.
  std::string AsTimestamp(const std::string& literal) {
    if (literal.empty() || literal[0] != '\'') return literal;
    return "CAST(" + literal + " AS " + engine().TypeName(engines::ColumnType::Timestamp) + ")";
  }
};

// Texts with quotes, backslashes and Cyrillic letters (Windows-1251, as the generator writes them).
const char* const kTexts[] = {
    "",
    "a",
    "O'Brien",
    "'",
    "''",
    "a'",
    "'a",
    "it''s",
    "\\",
    "C:\\temp\\",
    "\\'",
    "a\\'||'b",
    "\"quoted\" 50%_off",
    "line\nbreak\ttab",
    "Привет, мир"_w1251,
    "Д'Артаньян \\ «ёлка» №5"_w1251,
    "ЁЖЗИЙ ёжзий ЪЫЬЭЮЯ ъыьэюя"_w1251,
};

TEST_P(GeneratorOnEngine, TextLiteralsRoundTrip) {
  for (const char* text : kTexts) {
    const std::string expected = engines::Utf8Of1251(text);
    // The record's own literal (PostgreSQL's carries ::text) and the parameter literal.
    const std::string own = Written([&](B& b) { dialect().appendStringLiteral(text, b, dialect().concatOperator); });
    const std::string param = Written([&](B& b) { AppendParamLiteral(dialect(), SqlValue::Text(text), b); });
    EXPECT_EQ(Evaluate(own), Cell(expected)) << own;
    EXPECT_EQ(Evaluate(param), Cell(expected)) << param;
  }
}

TEST_P(GeneratorOnEngine, WideTextLiteralsRoundTrip) {
  for (const char* text : {"Д'Артаньян \\ ёлка", "plain", "'"}) {
    adt::WString wide;
    adt::Utf8ToWString(wide, text);
    const std::string literal = Written([&](B& b) { AppendParamLiteral(dialect(), SqlValue::Wide(wide), b); });
    EXPECT_EQ(Evaluate(literal), Cell(text)) << literal;
  }
}

TEST_P(GeneratorOnEngine, TextLiteralsFindTheirRows) {
  engines::LoadFixture(engine());
  const struct {
    const char* text;
    const char* id;
  } cases[] = {{"O'Brien", "1"}, {"Иванов Пётр"_w1251, "2"}, {"Ёлкина \"Эль\""_w1251, "3"}, {"a''b\\'c", "5"}};
  for (const auto& c : cases) {
    const std::string literal = Written([&](B& b) { AppendParamLiteral(dialect(), SqlValue::Text(c.text), b); });
    EXPECT_EQ(engine().Exec("SELECT id FROM person WHERE name = " + literal, {}, Charset::Win1251), (Rows{{c.id}}))
        << literal;
  }
}

// Doubles of every shape: whole, fractional, with exponents, and those that need 16 or 17
// significant digits (0.1 + 0.2, 2^52 + 1, a whole number beyond 10^17).
const double kDoubles[] = {0.0, 3.0, 2.5, -1.5, 0.1, 1e21, 1e-7, 123456.789, -6.02214076e23, 1.7976931348623157e308,
                           0.30000000000000004, 4503599627370497.0, 1.2345678901234568e20, 0.0012345678901234567,
                           -0.1 - 0.2};

TEST_P(GeneratorOnEngine, NumberLiteralsRoundTrip) {
  for (int32_t v : {0, 1, -7, INT_MAX, INT_MIN}) {
    const std::string literal = Written([&](B& b) { AppendParamLiteral(dialect(), SqlValue::Int(v), b); });
    EXPECT_EQ(Evaluate(literal), Cell(std::to_string(v))) << literal;
  }
  // The engine reads the very double written, also where it needs 16 or 17 significant digits.
  for (double v : kDoubles) {
    const std::string literal = Written([&](B& b) { AppendParamLiteral(dialect(), SqlValue::Double(v), b); });
    const Cell cell = Evaluate(literal);
    ASSERT_TRUE(cell) << literal;
    EXPECT_EQ(std::strtod(cell->c_str(), nullptr), v) << literal << " read as " << *cell;
    EXPECT_EQ(std::strtod(literal.c_str(), nullptr), v) << literal;
  }
}

// A double written inline finds the row that the same value bound as a parameter finds.
TEST_P(GeneratorOnEngine, DoubleLiteralsFindTheRowsOfTheirBindValues) {
  std::vector<engines::Value> values;
  for (double v : kDoubles) values.push_back(engines::Value::Double(v));
  CreateNumberedTable("doubles", engines::ColumnType::Double, values);
  for (size_t i = 0; i < std::size(kDoubles); ++i) {
    const std::string literal = Written([&](B& b) { AppendParamLiteral(dialect(), SqlValue::Double(kDoubles[i]), b); });
    EXPECT_EQ(engine().Exec("SELECT id FROM doubles WHERE v = " + literal), (Rows{{std::to_string(i)}})) << literal;
    EXPECT_EQ(engine().Exec("SELECT id FROM doubles WHERE v = ?", {engines::Value::Double(kDoubles[i])}),
              (Rows{{std::to_string(i)}}))
        << literal;
  }
}

TEST_P(GeneratorOnEngine, BoolAndNullLiteralsRoundTrip) {
  const bool words = std::string(dialect().trueWord) != "1";  // TRUE/true, else 1/0
  for (int32_t v : {1, 0}) {
    const std::string literal = Written([&](B& b) { AppendParamLiteral(dialect(), SqlValue::Int(v, SQLV_BOOL), b); });
    EXPECT_EQ(Evaluate(literal), Cell(words ? (v ? "true" : "false") : (v ? "1" : "0"))) << literal;
  }
  EXPECT_EQ(Evaluate(Written([&](B& b) { AppendParamLiteral(dialect(), SqlValue::Null(SQLV_STRING), b); })), Cell());
}

TEST_P(GeneratorOnEngine, BoolLiteralsFindTheirRows) {
  engines::LoadFixture(engine());
  for (int32_t v : {1, 0}) {
    const std::string literal = Written([&](B& b) { AppendParamLiteral(dialect(), SqlValue::Int(v, SQLV_BOOL), b); });
    ExpectRows("boolean literal", "SELECT id FROM person WHERE flag = " + literal + " ORDER BY id",
               v ? (Rows{{"1"}, {"3"}}) : (Rows{{"2"}, {"5"}}));
  }
}

// Day numbers: the ends of months, day 0, a day before it, a fraction that comes to a whole
// day, times with milliseconds.
const double kDays[] = {
    0,
    DayNumber(2024, 1, 31),
    DayNumber(2024, 2, 29, 23, 59, 59),
    DayNumber(2023, 12, 31, 12),
    DayNumber(2024, 3, 31, 0, 0, 1),
    DayNumber(2000, 2, 29, 6, 30),
    DayNumber(1, 1, 1),
    DayNumber(9999, 12, 31, 23, 59, 59),
    -1.25,
    DayNumber(2024, 2, 28) + 0.9999999999,  // 2024-02-29 00:00:00
    // Milliseconds: the literal keeps them, so it finds the row that the bound value finds.
    DayNumber(2024, 2, 29, 23, 59, 59, 999),
    DayNumber(2024, 1, 31, 12, 0, 0, 1),
    DayNumber(1899, 12, 29, 6, 0, 0, 250),
};

TEST_P(GeneratorOnEngine, DateLiteralsRoundTrip) {
  std::vector<engines::Value> values;
  for (double day : kDays) values.push_back(engines::Value::Timestamp(day));
  CreateNumberedTable("dates", engines::ColumnType::Timestamp, values);
  for (size_t i = 0; i < std::size(kDays); ++i) {
    const std::string literal = DateLiteral(kDays[i]);
    EXPECT_EQ(Evaluate(AsTimestamp(literal)), Cell(engines::CanonicalTimestamp(kDays[i]))) << literal;
    EXPECT_EQ(engine().Exec("SELECT id FROM dates WHERE v = " + literal), (Rows{{std::to_string(i)}})) << literal;
    const std::string param = Written([&](B& b) { AppendParamLiteral(dialect(), SqlValue::Double(kDays[i], SQLV_DATE), b); });
    EXPECT_EQ(param, literal);
  }
}

ExpressionToken Constant(int32_t valueKind, double value, const char* text = "", int32_t boolMark = 0) {
  ExpressionToken t;
  t.kind = 2;
  t.valueKind = valueKind;
  t.intValue = int32_t(value);
  t.value = value;
  t.text = text;
  t.boolMark = boolMark;
  return t;
}

TEST_P(GeneratorOnEngine, ConstantLiteralsRoundTrip) {
  const bool words = std::string(dialect().trueWord) != "1";
  const std::string yes = words ? "true" : "1";
  const struct {
    ExpressionToken token;
    int32_t resultKind;
    Cell expected;
  } cases[] = {
      {Constant(kConstInt, 42), 1, "42"},
      {Constant(kConstInt, -42), 3, "-42"},  // quoted for a text formula
      {Constant(kConstInt, 1, "", 1), 1, yes},
      {Constant(kConstInt, 1), 7, yes},
      {Constant(kConstDouble, 2.5), 2, "2.5"},
      {Constant(kConstNumber, 1e21), 2, "1e+21"},
      {Constant(kConstDouble, 2.5), 3, "2.5"},
      {Constant(kConstText, 0, "Д'Артаньян \\"_w1251), 3, engines::Utf8Of1251("Д'Артаньян \\"_w1251)},
      {Constant(kConstNull, 0), 1, "0"},
      {Constant(kConstNull, 0), 3, ""},
      {Constant(kConstNull, 0), 4, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string literal =
        Written([&](B& b) { AppendConstantLiteral(dialect(), true, c.resultKind, c.token, b); });
    Cell cell = Evaluate(literal);
    if (cell && c.token.valueKind != kConstText && c.resultKind != 3) {
      ASSERT_TRUE(c.expected);
      EXPECT_EQ(std::strtod(cell->c_str(), nullptr), std::strtod(c.expected->c_str(), nullptr)) << literal;
      if (std::string(*c.expected) == yes) {
        EXPECT_EQ(cell, c.expected) << literal;
      }
    } else {
      EXPECT_EQ(cell, c.expected) << literal;
    }
  }
  // A date constant is the record's date literal.
  const double day = DayNumber(2024, 2, 29, 13, 45, 30);
  EXPECT_EQ(Evaluate(AsTimestamp(Written([&](B& b) { AppendConstantLiteral(dialect(), true, 4, Constant(kConstDate, day), b); }))),
            Cell("2024-02-29 13:45:30"));
  // An interval constant moves a date by its days.
  const std::string moved = DateLiteral(DayNumber(2024, 2, 28)) + " + " +
                            Written([&](B& b) { AppendConstantLiteral(dialect(), true, 4, Constant(kConstInterval, 1.5), b); });
  ExpectRows("interval constant", SelectOne(AsTimestamp(moved)), {{"2024-02-29 12:00:00"}});
}

// One dialect function applied to arguments, and what the result must be. A refused function
// throws adt::Exception before any SQL exists; `refusedBy` names the kinds whose records refuse it.
struct FunctionCase {
  const char* name;
  std::function<void(const SqlDialect&, B&, const std::function<std::string(double)>&)> write;
  Cell expected;
  std::vector<int32_t> refusedBy;
  bool numeric = false;                          // compared as numbers (to 1e-9)
  std::map<std::string, Cell> expectedOn = {};   // engine -> a result of its own
  std::map<std::string, const char*> faults = {};  // engine -> known fault
};

const double kThursday = DayNumber(2024, 2, 29, 13, 45, 30);

std::vector<FunctionCase> FunctionCases() {
  using L = std::function<std::string(double)>;
  auto piece = [](const std::string& s) { return SqlPiece(s.data(), s.size()); };
  std::vector<FunctionCase> cases = {
      // Firebird's QMD_LPAD is the stand-in the test creates (the server's databases carry their own).
      {"padSortKey", [](const SqlDialect& d, B& b, const L&) { d.padSortKey(b, "'42'", 5); }, "00042", {}, false,
       {{"h2", "   42"}, {"firebird", "   42"}}},
      {"regexpSubstr", [=](const SqlDialect& d, B& b, const L&) { d.regexpSubstr(b, "'abc123def'", "'[0-9]+'"); },
       "123", {0, 1, 3, 5, 7, 10}},
      {"toNumber", [](const SqlDialect& d, B& b, const L&) { d.toNumber(b, "'12.50'"); }, "12.5", {}, true},
      {"toText", [](const SqlDialect& d, B& b, const L&) { d.toText(b, "42"); }, "42", {}},
      {"toTextOpen/Close",
       [](const SqlDialect& d, B& b, const L&) { b.AppendText(d.toTextOpen).AppendText("42").AppendText(d.toTextClose); },
       "42", {}},
      {"dateToNumber",
       [=](const SqlDialect& d, B& b, const L& lit) { d.dateToNumber(b, piece(lit(DayNumber(2024, 1, 31, 12))), d); },
       "45322.5", {}, true},
      {"daysBetween",
       [=](const SqlDialect& d, B& b, const L& lit) {
         d.daysBetween(b, piece(lit(DayNumber(2024, 3, 1))), piece(lit(DayNumber(2024, 2, 28, 12))));
       },
       "1.5", {}, true},
      {"addDays", [=](const SqlDialect& d, B& b, const L& lit) { d.addDays(b, piece(lit(DayNumber(2024, 2, 28))), "1.5"); },
       "2024-02-29 12:00:00", {}},
  };
  const struct {
    double from;
    int months;
    const char* to;
  } months[] = {{DayNumber(2024, 1, 31), 1, "2024-02-29 00:00:00"},
                {DayNumber(2024, 3, 31, 8), -1, "2024-02-29 08:00:00"},
                {DayNumber(2023, 12, 31), 2, "2024-02-29 00:00:00"},
                {DayNumber(2024, 2, 29), 12, "2025-02-28 00:00:00"}};
  for (const auto& m : months)
    cases.push_back({"addMonths",
                     [=](const SqlDialect& d, B& b, const L& lit) {
                       const std::string n = std::to_string(m.months);
                       d.addMonths(b, piece(lit(m.from)), piece(n));
                     },
                     m.to, {0, 1, 7}});
  const char* const starts[] = {"2024-01-01 00:00:00", "2024-01-01 00:00:00", "2024-02-01 00:00:00",
                                "2024-02-29 13:00:00", "2024-02-26 00:00:00"};
  for (int32_t unit = kTruncYear; unit <= kTruncWeek; ++unit) {
    std::vector<int32_t> refused = {0, 1, 7};
    if (unit == kTruncQuarter) refused.push_back(10);
    cases.push_back({"truncDate",
                     [=](const SqlDialect& d, B& b, const L& lit) { d.truncDate(b, piece(lit(kThursday)), unit); },
                     starts[unit - 1], refused});
    // A year of one digit and a Sunday (the week started on the Monday before).
    const double early = DayNumber(5, 3, 6, 7, 8, 9);
    const char* const earlyStarts[] = {"0005-01-01 00:00:00", "0005-01-01 00:00:00", "0005-03-01 00:00:00",
                                       "0005-03-06 07:00:00", "0005-02-28 00:00:00"};
    cases.push_back({"truncDate (year 5)",
                     [=](const SqlDialect& d, B& b, const L& lit) { d.truncDate(b, piece(lit(early)), unit); },
                     earlyStarts[unit - 1], refused});
  }
  cases.push_back({"monthsBetween",
                   [=](const SqlDialect& d, B& b, const L& lit) {
                     d.monthsBetween(b, piece(lit(DayNumber(2024, 3, 31))), piece(lit(DayNumber(2024, 1, 15))));
                   },
                   engines::CanonicalDouble(2 + 16.0 / 31), {0, 1, 7, 10}, true});
  // MariaDB gets the generic record, whose functions are SQL Server's and whose date literal is
  // a quoted text: these give wrong results or errors there.
  const std::map<std::string, const char*> onMariaDb = {
      {"padSortKey", "SPACE, datalength and \"+\" are SQL Server's; MariaDB has no datalength"},
      {"toNumber", "MariaDB has no CAST to NUMERIC"},
      {"dateToNumber", "the generic date literal is a text to MariaDB: the difference is numeric"},
      {"daysBetween", "the generic date literal is a text to MariaDB: the difference is numeric"},
      {"addDays", "the generic date literal is a text to MariaDB: the sum is numeric"}};
  for (FunctionCase& c : cases) {
    const auto fault = onMariaDb.find(c.name);
    if (fault != onMariaDb.end()) c.faults["mariadb"] = fault->second;
  }
  return cases;
}

TEST_P(GeneratorOnEngine, DialectFunctionsCompute) {
  const auto literal = [&](double day) { return DateLiteral(day); };
  // The server's Firebird databases carry the user-defined QMD_LPAD; a plain one gets a stand-in.
  if (GetParam() == "firebird")
    engine().Exec("CREATE OR ALTER FUNCTION QMD_LPAD(S VARCHAR(8191), W INTEGER) RETURNS VARCHAR(8191) AS "
                  "BEGIN RETURN LPAD(S, W); END");
  for (const FunctionCase& c : FunctionCases()) {
    const bool refused = std::count(c.refusedBy.begin(), c.refusedBy.end(), kind()) > 0;
    std::string sql;
    try {
      sql = Written([&](B& b) { c.write(dialect(), b, literal); });
    } catch (const adt::Exception& e) {
      EXPECT_TRUE(refused) << c.name << " refused: " << e.what();
      continue;
    }
    EXPECT_FALSE(refused) << c.name << " was not refused: " << sql;
    if (refused) continue;
    const auto own = c.expectedOn.find(GetParam());
    const auto fault = c.faults.find(GetParam());
    ExpectRows(c.name, SelectOne(sql), {{own != c.expectedOn.end() ? own->second : c.expected}},
               fault != c.faults.end() ? fault->second : nullptr, c.numeric);
  }
}

TEST_P(GeneratorOnEngine, RowLimitsApply) {
  engines::LoadFixture(engine());
  std::string sql = "SELECT";
  if (dialect().rowLimitStyle == kRowLimitAfterSelect && dialect().appendRowLimit)
    sql = Written([&](B& b) {
      b.AppendText("SELECT");
      dialect().appendRowLimit(b, 2);
    });
  sql += " id FROM person ORDER BY id";
  sql += Written([&](B& b) { AppendRowLimitTail(dialect(), b, 2); });
  EXPECT_EQ(engine().Exec(sql), (Rows{{"1"}, {"2"}})) << sql;
}

// PostgreSQL's typed NULL columns and boolean aggregates.
TEST_P(GeneratorOnEngine, PostgresTypeCastsAndBoolAggregates) {
  if (!dialect().appendTypeCast) GTEST_SKIP() << "the record has no type casts";
  const std::pair<int32_t, const char*> casts[] = {{1, "integer"}, {2, "numeric"}, {3, "character varying"},
                                                   {4, "timestamp without time zone"}, {5, "numeric"},
                                                   {6, "double precision"}, {7, "boolean"}, {13, "character varying"}};
  for (const auto& [type, name] : casts) {
    const std::string cast = Written([&](B& b) { dialect().appendTypeCast(b, type); });
    EXPECT_EQ(Evaluate("pg_typeof(null" + cast + ")::text"), Cell(name)) << cast;
  }
  engines::LoadFixture(engine());
  const std::pair<int32_t, const char*> aggregates[] = {{4, "false"}, {5, "true"}};
  for (const auto& [aggregate, value] : aggregates) {
    const std::string name = Written([&](B& b) { EXPECT_TRUE(dialect().appendBoolAggregate(b, aggregate, 7)); });
    EXPECT_EQ(engine().Exec("SELECT " + name + "(flag) FROM person"), (Rows{{value}})) << name;
  }
}

QVX_ENGINE_TESTS(GeneratorOnEngine);

}  // namespace
}  // namespace sqlgen
