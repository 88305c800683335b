// What differs between the database systems a search is written for: one constant record per
// system with flag bits, modes, literal words and functions that append SQL fragments.
//
// Public rendering API (also used by the real-engine tests):
//   const SqlDialect& d = DialectByKind(8);
//   d.addMonths(out, "a", "3");            // every function slot appends to `out`
//   d.appendDateLiteral(45000.5, out);
//   AppendRowLimitTail(d, out, 10);        // the row limit written at the end of a statement
// Functions a system lacks throw adt::Exception with the Russian refusal text.
#pragma once
#include <cstdint>
#include <vector>

#include "base/strings.h"

namespace sqlgen {

struct HintSettings;
struct SearchTable;

// Flag bits of SqlDialect::flags.
enum : uint32_t {
  DF_HIERARCHY_AS_WITH = 0x2,
  DF_WITH_RECURSIVE = 0x4,
  DF_NULL_SAFE_CONCAT = 0x8,
  // A backslash in a quoted text may be an escape (MariaDB in its default mode): texts holding a
  // backslash or a quote are bound, never written as literals.
  DF_BACKSLASH_ESCAPES = 0x100,
  // The system has no INTERVAL literal (Firebird): an interval constant is its number of days.
  DF_INTERVAL_AS_DAYS = 0x200,
  // A WITH clause that holds a recursive member is written "with recursive" (SQL Server and
  // kind 1 take no such word).
  DF_RECURSIVE_KEYWORD = 0x400,
  // The row-limit words after SELECT come before DISTINCT (Firebird: select first 10 distinct).
  DF_ROW_LIMIT_BEFORE_DISTINCT = 0x800,
  // FILTER is a reserved word: the alias of the expression-filter wrapper is quoted.
  DF_QUOTE_FILTER_ALIAS = 0x1000,
  // The ORDER BY of a union may not name the union's columns (Firebird takes only positions
  // there): a union sorted by its column names is read as a derived table.
  DF_UNION_ORDER_OUTSIDE = 0x2000,
  // The system has no RPAD: a text is padded to a fixed width by CONVERT(CHAR(n), ...) (SQL Server).
  DF_NO_RPAD = 0x4000,
  // A text of varying length is cast AS CHAR(n): CAST ... AS VARCHAR is refused (MySQL, MariaDB).
  DF_CAST_VARYING_AS_CHAR = 0x8000,
  // An array of row values cannot grow by "||" (H2): the path of a hierarchy is text, as in the
  // systems without arrays.
  DF_NO_ROW_ARRAYS = 0x10000,
  // A stored procedure called without arguments is written without brackets (Firebird's
  // selectable procedures); elsewhere the call keeps its empty brackets: f().
  DF_PROCEDURE_BARE_NAME = 0x80000,
  // A recursive member of a WITH may not be DISTINCT (Firebird, SQL Server): the select over
  // the WITH folds a hierarchy's repeated rows alone.
  DF_NO_DISTINCT_IN_RECURSION = 0x20000,
  // A bare "?" alone, inside ROUND or COALESCE, or joined to a text gets no type or a wrong one
  // (Firebird, H2): a parameter written where it stands is cast to its value's own type, the
  // marker and the literal alike (see AppendTypedValue).
  DF_TYPED_MARKERS = 0x40000,
  // ROUND to digits takes only a numeric (PostgreSQL has no ROUND of a double precision to
  // digits): its operand is cast to NUMERIC.
  DF_ROUND_NUMERIC_ONLY = 0x1000000,
  DF_UNION_BARE_PARTS = 0x10000000,
  DF_EMPTY_STRING_IS_NULL = 0x20000000,
  DF_NODE_COMMENT = 0x40000000,
};

// ORDER BY capability bits.
enum : uint32_t { OB_FIELDS = 1, OB_COL_NUMBERS = 2, OB_EXPESIONS = 4, OB_NULLS_ORDER = 8 };

// Row-limit styles.
enum : int32_t {
  kRowLimitRownum = 0,      // wrapped: select * from (...) where ROWNUM <= n
  kRowLimitAfterSelect = 1, // appendRowLimit right after "select"
  kRowLimitLimit = 2,       // " LIMIT n" at the end
  kRowLimitFetchFirst = 3,  // " FETCH FIRST n ROWS ONLY" at the end (systems with no form of their own)
};

// Truncation units of truncDate.
enum : int32_t { kTruncYear = 1, kTruncQuarter = 2, kTruncMonth = 3, kTruncHour = 4, kTruncWeek = 5 };

// Texts a and b are pieces of already rendered SQL, copied as they are.
using SqlPiece = adt::StringView;

struct SqlDialect {
  uint32_t flags;
  int32_t joinStyle;
  void (*padSortKey)(adt::StringBuilder& out, const char* expression, uint32_t width);
  uint32_t orderByCaps;
  void (*appendRowLimit)(adt::StringBuilder& out, uint32_t rows);
  int32_t rowLimitStyle;
  int32_t dateFamily;
  const char* concatOperator;
  void (*appendStringLiteral)(const char* text, adt::StringBuilder& out, const char* concat);
  const char* likeSpecialChars;
  int32_t procedureCallStyle;
  void (*regexpSubstr)(adt::StringBuilder& out, SqlPiece a, SqlPiece b);
  void (*addMonths)(adt::StringBuilder& out, SqlPiece date, SqlPiece months);
  void (*addDays)(adt::StringBuilder& out, SqlPiece date, SqlPiece days);
  void (*toNumber)(adt::StringBuilder& out, SqlPiece a);
  void (*dateToNumber)(adt::StringBuilder& out, SqlPiece date, const SqlDialect& dialect);
  void (*toText)(adt::StringBuilder& out, SqlPiece a);
  void (*truncDate)(adt::StringBuilder& out, SqlPiece date, int32_t unit);
  void (*daysBetween)(adt::StringBuilder& out, SqlPiece a, SqlPiece b);
  void (*monthsBetween)(adt::StringBuilder& out, SqlPiece a, SqlPiece b);
  void (*appendDateLiteral)(double dayNumber, adt::StringBuilder& out);
  void (*mod)(adt::StringBuilder& out, SqlPiece a, SqlPiece b);  // null: a % b
  void (*appendHints)(const HintSettings& hints, const std::vector<SearchTable>& tables, adt::StringBuilder& out);
  const char* trueWord;
  const char* falseWord;
  const char* toTextOpen;
  const char* toTextClose;
  void (*appendTypeCast)(adt::StringBuilder& out, int32_t dataType);
  bool (*appendBoolAggregate)(adt::StringBuilder& out, int32_t aggregate, int32_t dataType);
};

// The record of a DBKind; kinds without one (4, 9, anything unknown) get the generic record of kind 7.
const SqlDialect& DialectByKind(int32_t kind) noexcept;
// The record a new search starts with before the request's is copied in: flags 0x1,
// orderByCaps 1, everything else empty.
extern const SqlDialect kMinimalDialect;

// Whether an interval constant is written as its number of days, which the system adds to a
// date as it is: SQL Server's forms and Firebird, which has no INTERVAL literal.
bool WritesIntervalsAsDays(const SqlDialect& dialect) noexcept;

// The row limit written after the statement: " LIMIT n" or " FETCH FIRST n ROWS ONLY";
// nothing for the styles that write the limit elsewhere.
void AppendRowLimitTail(const SqlDialect& dialect, adt::StringBuilder& out, uint32_t rows);

}  // namespace sqlgen
