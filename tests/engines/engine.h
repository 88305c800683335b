// Real database engines for tests: PostgreSQL, MariaDB, Firebird (embedded) and H2 (in this
// process's JVM), each started by the test process itself with its data in a temporary folder.
//
// Text crossing: every connection runs in UTF-8. SQL texts and text bind values are given
// either as UTF-8 or as Windows-1251 (what the search SQL generator writes); Windows-1251 is
// converted to UTF-8 before it reaches the engine, so Cyrillic letters arrive as themselves.
// Result cells come back as UTF-8 in one canonical text per type, the same on every engine:
//   integers           decimal ("-42")
//   exact decimals     decimal without trailing fractional zeros ("2.5", "3", "-0.25")
//   floating point     the shortest text that reads back as the same double ("0.1", "1e+21")
//   booleans           "true" / "false" (MariaDB has none: its TINYINT gives "1" / "0")
//   timestamps         "YYYY-MM-DD hh:mm:ss" plus "." and the fraction without trailing zeros
//                      (with a time zone: the UTC wall time; sessions and the JVM run in UTC)
//   dates              "YYYY-MM-DD"
//   texts              the characters as they are (CHAR values keep their declared length)
//   NULL               no value (std::nullopt), distinct from the empty text
//
// "?" marks a bind value in every engine (PostgreSQL's $n are written by the harness).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engines {

enum class Charset { Utf8, Win1251 };

// A typed bind value.
struct Value {
  enum class Kind { Null, Int, Double, Text, Timestamp, Bool };
  Kind kind = Kind::Null;
  int64_t i = 0;      // Int, Bool
  double d = 0;       // Double; Timestamp: days since 1899-12-30 plus the fraction of the day
  std::string text;   // Text, always UTF-8 once made

  static Value Null() { return {}; }
  static Value Int(int64_t v) { return {Kind::Int, v, 0, {}}; }
  static Value Double(double v) { return {Kind::Double, 0, v, {}}; }
  static Value Text(std::string_view utf8) { return {Kind::Text, 0, 0, std::string(utf8)}; }
  static Value Text1251(std::string_view cp1251);
  static Value Timestamp(double dayNumber) { return {Kind::Timestamp, 0, dayNumber, {}}; }
  static Value Bool(bool v) { return {Kind::Bool, v ? 1 : 0, 0, {}}; }
};

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

// A failure of an engine: its name, the engine's own message and the statement.
class EngineError : public std::runtime_error {
 public:
  EngineError(std::string engine, std::string message, std::string_view sql = {});
  const std::string& engine() const { return engine_; }
  const std::string& message() const { return message_; }  // the engine's own text
 private:
  std::string engine_, message_;
};

// Column types of the dialect-neutral fixture description.
enum class ColumnType { Int, Double, Text, Timestamp, Bool };

class Engine {
 public:
  virtual ~Engine() = default;
  virtual const char* Name() const = 0;  // "postgresql", "mariadb", "firebird", "h2"

  // Runs one statement with its bind values, in its own transaction (committed on success),
  // and returns its rows (none for statements without a result).
  virtual Rows Exec(std::string_view sql, const std::vector<Value>& binds = {}, Charset cs = Charset::Utf8) = 0;
  // The number of bind markers the engine counts in the prepared statement.
  virtual int ParamCount(std::string_view sql, Charset cs = Charset::Utf8) = 0;

  // The column type the engine declares for a fixture type.
  std::string TypeName(ColumnType type) const { return TypeNames()[int(type)]; }
  // What a one-row SELECT without a table needs after its select list ("" or " FROM RDB$DATABASE").
  virtual std::string OneRowFrom() const { return {}; }
  // False where booleans are small integers (MariaDB): their cells read "1" and "0".
  virtual bool HasBoolean() const { return true; }
  // Milliseconds the engine took to start (and create its database).
  double startMs = 0;
  // The column labels of the last statement Exec ran, as the engine gives them (its own case);
  // empty for a statement without a result.
  std::vector<std::string> columns;

 protected:
  // The declared types of ColumnType's members, in their order.
  virtual const char* const* TypeNames() const = 0;
};

// The engine of this process, started on first use and stopped when the process ends.
// nullptr with *why set when its programs are not installed; a failure to start throws
// EngineError (on every call).
Engine* GetEngine(std::string_view name, std::string* why);
// The four names, in a fixed order.
const std::vector<std::string>& EngineNames();

// Canonical texts of values, as the engines' cells are written.
std::string CanonicalDouble(double v);
std::string CanonicalTimestamp(double dayNumber);  // to the millisecond
// The day number of a canonical timestamp text; false when it is none.
bool ParseTimestamp(std::string_view text, double* dayNumber);

// UTF-8 of Windows-1251 bytes.
std::string Utf8Of1251(std::string_view cp1251);

// Rows as one readable text, for messages: [1, NULL, 'a''b'] per row.
std::string Format(const Rows& rows);

}  // namespace engines
