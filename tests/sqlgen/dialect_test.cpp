// The dialect records: every rendering function of every record with its exact text, the
// refusals, the kind table and the flags that differ.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/cp1251_literal.h"
#include "sqlgen/dialect.h"
#include "sqlgen/literals.h"
#include "sqlgen/messages.h"
#include "sqlgen/search.h"
#include "tests/sqlgen/fakes.h"

namespace sqlgen {
namespace {

using test::Thrown;
using Render = std::function<void(adt::StringBuilder&, const SqlDialect&)>;

// Renders into a fresh builder, so the result holds what this one call wrote and nothing else. The
// length is passed explicitly, which keeps any zero byte in the compared text instead of cutting
// it there.
std::string Text(int32_t kind, const Render& f) {
  adt::StringBuilder b;
  f(b, DialectByKind(kind));
  return std::string(b.Data(), size_t(b.Length()));
}

// One expectation: `render` is run against the record that `kind` selects and its output must
// equal `expected` to the last space. `function` only labels a failure; "rowLimitTail" is the
// label for the free function AppendRowLimitTail, not for a slot of the record.
struct Row {
  const char* function;
  int32_t kind;
  Render render;
  std::string expected;
};

// The lambda captures the pointer, not the characters, so the text must outlive it; string
// literals do. A null expression is a valid input here and renders as an empty one: "
// QMD_LPAD(,10) ".
Render Pad(const char* e, uint32_t w) { return [=](adt::StringBuilder& b, const SqlDialect& d) { d.padSortKey(b, e, w); }; }
// `slot` points to a data member that itself holds a function pointer, so `d.*slot` first reads
// the record's field and then calls it. A slot that is null in the chosen record, as `mod` is in
// several, must not be given a row. The operands are always "a" then "b", so an expected text such
// as "DATEADD(month, b, a)" shows that the record swaps them.
Render Two(void (*SqlDialect::*slot)(adt::StringBuilder&, SqlPiece, SqlPiece)) {
  return [=](adt::StringBuilder& b, const SqlDialect& d) { (d.*slot)(b, "a", "b"); };
}
Render One(void (*SqlDialect::*slot)(adt::StringBuilder&, SqlPiece)) {
  return [=](adt::StringBuilder& b, const SqlDialect& d) { (d.*slot)(b, "a"); };
}
// The unit codes can be read off the rows of the table: 1 year, 2 quarter, 3 month, 4 hour, 5
// week.
Render Trunc(int32_t unit) { return [=](adt::StringBuilder& b, const SqlDialect& d) { d.truncDate(b, "a", unit); }; }
// The number counts days from 1899-12-30 00:00, with the time of day as the fraction: 0.5 is noon
// of that day and 45000.25 is 2023-03-15 06:00.
Render DateLit(double x) { return [=](adt::StringBuilder& b, const SqlDialect& d) { d.appendDateLiteral(x, b); }; }
// Passes the record's own concatenation operator, because a quote inside the text is written as a
// separate piece joined to its neighbours: "a'b" becomes 'a'+''''+'b' for kind 3, while kind 7
// joins with ||.
Render Str(const char* s) {
  return [=](adt::StringBuilder& b, const SqlDialect& d) { d.appendStringLiteral(s, b, d.concatOperator); };
}
// Calls the slot directly, so it fits only records that have one; kind 7, for example, holds null
// there.
Render RowLimit(uint32_t n) { return [=](adt::StringBuilder& b, const SqlDialect& d) { d.appendRowLimit(b, n); }; }
// Goes through the free function, which copes with a null `appendRowLimit` slot. It writes nothing
// for kinds 0 and 6, whose limit does not belong at the end of the statement.
Render Tail(uint32_t n) { return [=](adt::StringBuilder& b, const SqlDialect& d) { AppendRowLimitTail(d, b, n); }; }
Render Cast(int32_t t) { return [=](adt::StringBuilder& b, const SqlDialect& d) { d.appendTypeCast(b, t); }; }
// The record is handed over a second time as an argument, and the subtracted epoch comes out in
// that system's own date literal: to_timestamp(...) for kind 8, a quoted text with dots for kind
// 7.
Render DateToNumber() { return [](adt::StringBuilder& b, const SqlDialect& d) { d.dateToNumber(b, "a", d); }; }

// A day has 86400000 milliseconds, so this is 12:00:00.001. The sum is not exact in binary, so the
// expected ".001" also depends on rounding to the nearest millisecond.
const double kNoonAndOneMs = 0.5 + 1.0 / 86400000;

// Must stay above the table: the rows copy this string during static initialization, which runs in
// order of definition within a file.
const std::string kMsTruncHour =
    "CONVERT(datetime, CONVERT(varchar, YEAR(a))+'-'+CONVERT(varchar, MONTH(a))+'-'+CONVERT(varchar, DAY(a))+' '"
    "+CONVERT(varchar, DATEPART(hour,a))+':00:00', 121)";

// Building the table only creates closures; no rendering function runs until a test calls it. For
// dates before the epoch the fraction still counts forward from midnight: -1.25 is one day back,
// 29 December, at 06:00. Rounding can carry into the next day: 0.9999999999 lies about 9
// microseconds before midnight and gives 31 December 00:00:00. In string literals no empty piece
// is written beside a quote, so a lone quote is just ''''.
const Row kRows[] = {
    {"padSortKey", 0, Pad("e", 10), " QMD_LPAD(e,10) "},
    {"padSortKey", 0, Pad(nullptr, 10), " QMD_LPAD(,10) "},
    {"padSortKey", 7, Pad("e", 10), "SPACE(10 - datalength(e)) + e"},
    {"padSortKey", 6, Pad("e", 10), "LPAD(e,10)"},
    {"padSortKey", 8, Pad("e", 10), "LPAD(e,10, '0')"},
    {"appendRowLimit", 0, RowLimit(5), " first 5 "},
    {"appendRowLimit", 3, RowLimit(5), " top 5 "},
    {"rowLimitTail", 8, Tail(5), " LIMIT 5"},
    {"rowLimitTail", 10, Tail(5), " LIMIT 5"},
    {"rowLimitTail", 7, Tail(5), " FETCH FIRST 5 ROWS ONLY"},
    {"rowLimitTail", 1, Tail(5), " FETCH FIRST 5 ROWS ONLY"},
    {"rowLimitTail", 0, Tail(5), ""},
    {"rowLimitTail", 6, Tail(5), ""},
    {"appendStringLiteral", 7, Str("O'Brien"), "'O'||''''||'Brien'"},
    {"appendStringLiteral", 3, Str("a'b"), "'a'+''''+'b'"},
    {"appendStringLiteral", 7, Str("'"), "''''"},
    {"appendStringLiteral", 7, Str("''"), "''''||''''"},
    {"appendStringLiteral", 7, Str(""), "''"},
    {"appendStringLiteral", 7, Str(nullptr), "''"},
    {"appendStringLiteral", 8, Str(""), "''::text"},
    {"appendStringLiteral", 8, Str("ab"), "'ab'::text"},
    {"regexpSubstr", 6, Two(&SqlDialect::regexpSubstr), " REGEXP_SUBSTR(a, b)"},
    {"regexpSubstr", 8, Two(&SqlDialect::regexpSubstr), " substring(a from b)"},
    {"addMonths", 6, Two(&SqlDialect::addMonths), " ADD_MONTHS(a, b)"},
    {"addMonths", 3, Two(&SqlDialect::addMonths), "DATEADD(month, b, a)"},
    {"addMonths", 5, Two(&SqlDialect::addMonths), "DATEADD(month, b, a)"},
    {"addMonths", 8, Two(&SqlDialect::addMonths), "(a+cast(cast(b as text)||'months' as interval))"},
    {"addMonths", 10, Two(&SqlDialect::addMonths), " DATEADD('MONTH', b, a)"},
    {"addDays", 0, Two(&SqlDialect::addDays), "((a)+(b))"},
    {"addDays", 8, Two(&SqlDialect::addDays), "(a+cast(cast(b as text)||'days' as interval))"},
    {"toNumber", 0, One(&SqlDialect::toNumber), "CAST(a as DOUBLE PRECISION)"},
    {"toNumber", 10, One(&SqlDialect::toNumber), "CAST(a as DOUBLE PRECISION)"},
    {"toNumber", 8, One(&SqlDialect::toNumber), "CAST(a as NUMERIC)"},
    {"toNumber", 7, One(&SqlDialect::toNumber), "CAST(a as NUMERIC)"},
    {"toNumber", 2, One(&SqlDialect::toNumber), "TO_NUMBER(a)"},
    {"toText", 0, One(&SqlDialect::toText), "(''||(a))"},
    {"toText", 3, One(&SqlDialect::toText), "CONVERT(VARCHAR(MAX), a)"},
    {"truncDate", 6, Trunc(1), "TRUNC(a, 'YEAR')"},
    {"truncDate", 6, Trunc(2), "TRUNC(a, 'Q')"},
    {"truncDate", 6, Trunc(3), "TRUNC(a, 'MONTH')"},
    {"truncDate", 6, Trunc(4), "TRUNC(a, 'HH24')"},
    {"truncDate", 6, Trunc(5), "TRUNC(a, 'IW')"},
    {"truncDate", 3, Trunc(1), "CONVERT(datetime, CONVERT(varchar, YEAR(a))+'-01-01', 121)"},
    {"truncDate", 3, Trunc(2),
     "CONVERT(datetime, CONVERT(varchar, YEAR(a))+'-'+CONVERT(varchar, (1+3*(DATEPART(QUARTER,a)-1)))+'-01', 121)"},
    {"truncDate", 3, Trunc(3), "CONVERT(datetime, CONVERT(varchar, YEAR(a))+'-'+CONVERT(varchar, MONTH(a))+'-01', 121)"},
    {"truncDate", 3, Trunc(4), kMsTruncHour},
    {"truncDate", 3, Trunc(5), "dateadd(dd, 1 - datepart(dw, a), a)"},
    {"truncDate", 8, Trunc(1), "date_trunc('year', a)"},
    {"truncDate", 8, Trunc(2), "date_trunc('quarter', a)"},
    {"truncDate", 8, Trunc(3), "date_trunc('month', a)"},
    {"truncDate", 8, Trunc(4), "date_trunc('hour', a)"},
    {"truncDate", 8, Trunc(5), "date_trunc('week', a)"},
    {"truncDate", 10, Trunc(1), "DATE_TRUNC('YEAR', a)"},
    {"truncDate", 10, Trunc(3), "DATE_TRUNC('MONTH', a)"},
    {"truncDate", 10, Trunc(4), "DATE_TRUNC('HOUR', a)"},
    {"truncDate", 10, Trunc(5), "DATE_TRUNC('ISO_WEEK', a)"},
    {"daysBetween", 0, Two(&SqlDialect::daysBetween), "((a)-(b))"},
    {"daysBetween", 8, Two(&SqlDialect::daysBetween), "cast(extract(epoch from (a)-(b))/86400 as numeric)"},
    {"daysBetween", 10, Two(&SqlDialect::daysBetween), "(DATEDIFF('MILLISECOND', b, a)/86400000.0)"},
    {"monthsBetween", 6, Two(&SqlDialect::monthsBetween), " MONTHS_BETWEEN(a, b)"},
    {"monthsBetween", 3, Two(&SqlDialect::monthsBetween), "(DATEDIFF(second, b, a) / 2629746)"},
    {"monthsBetween", 8, Two(&SqlDialect::monthsBetween),
     "cast((select extract(year from age)*12+extract(month from age)+(extract(day from age))/31 from age(a, b) as age) "
     "as numeric)"},
    {"mod", 6, Two(&SqlDialect::mod), " MOD(a,b)"},
    {"dateToNumber", 7, DateToNumber(), "((a)-('1899.12.30 00:00:00'))"},
    {"dateToNumber", 8, DateToNumber(),
     "cast(extract(epoch from (a)-( to_timestamp('1899-12-30 00:00:00', 'YYYY-MM-DD HH24:MI:SS')))/86400 as numeric)"},
    {"dateToNumber", 10, DateToNumber(), "(DATEDIFF('MILLISECOND', (TIMESTAMP '1899-12-30 00:00:00'), a)/86400000.0)"},
    {"dateToNumber", 0, DateToNumber(), "((a)-(timestamp '1899-12-30 00:00:00'))"},
    {"appendDateLiteral", 0, DateLit(0), "timestamp '1899-12-30 00:00:00'"},
    {"appendDateLiteral", 1, DateLit(0.5), "'1899-12-30 12:00:00'"},
    {"appendDateLiteral", 2, DateLit(45000.25), "TO_DATE('2023-03-15 06:00:00', 'YYYY-MM-DD HH24:MI:SS')"},
    {"appendDateLiteral", 3, DateLit(kNoonAndOneMs), "CONVERT(datetime, '1899-12-30 12:00:00.001', 121)"},
    {"appendDateLiteral", 7, DateLit(0.5), "'1899.12.30 12:00:00'"},
    {"appendDateLiteral", 7, DateLit(-1.25), "'1899.12.29 06:00:00'"},
    {"appendDateLiteral", 7, DateLit(0.9999999999), "'1899.12.31 00:00:00'"},
    {"appendDateLiteral", 8, DateLit(0.5), " to_timestamp('1899-12-30 12:00:00', 'YYYY-MM-DD HH24:MI:SS')"},
    {"appendDateLiteral", 10, DateLit(45000.5), "(TIMESTAMP '2023-03-15 12:00:00')"},
    // Milliseconds are kept wherever the system's literal holds them (not in Oracle's DATE).
    {"appendDateLiteral", 0, DateLit(kNoonAndOneMs), "timestamp '1899-12-30 12:00:00.001'"},
    {"appendDateLiteral", 1, DateLit(kNoonAndOneMs), "'1899-12-30 12:00:00.001'"},
    {"appendDateLiteral", 6, DateLit(kNoonAndOneMs), "TO_DATE('1899-12-30 12:00:00', 'YYYY-MM-DD HH24:MI:SS')"},
    {"appendDateLiteral", 7, DateLit(kNoonAndOneMs), "'1899.12.30 12:00:00.001'"},
    {"appendDateLiteral", 7, DateLit(-1.25 - 0.25 / 86400), "'1899.12.29 06:00:00.250'"},
    {"appendDateLiteral", 8, DateLit(kNoonAndOneMs),
     " to_timestamp('1899-12-30 12:00:00.001', 'YYYY-MM-DD HH24:MI:SS.MS')"},
    {"appendDateLiteral", 10, DateLit(kNoonAndOneMs), "(TIMESTAMP '1899-12-30 12:00:00.001')"},
    {"appendTypeCast", 8, Cast(1), "::integer"},
    {"appendTypeCast", 8, Cast(2), "::numeric"},
    {"appendTypeCast", 8, Cast(5), "::numeric"},
    {"appendTypeCast", 8, Cast(3), "::character varying"},
    {"appendTypeCast", 8, Cast(13), "::character varying"},
    {"appendTypeCast", 8, Cast(4), "::timestamp without time zone"},
    {"appendTypeCast", 8, Cast(-1), "::double precision"},
    {"appendTypeCast", 8, Cast(7), "::boolean"},
    {"appendTypeCast", 8, Cast(14), "::geometry"},
    {"appendTypeCast", 8, Cast(8), ""},
};

TEST(DialectTest, EveryFunctionWritesItsText) {
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports all the
  // differing rows.
  for (const Row& row : kRows) EXPECT_EQ(Text(row.kind, row.render), row.expected) << row.function << " kind " << row.kind;
}

// A refused function is a filled slot that throws when called. That differs from a null slot, such
// as `mod` or `appendHints` in some records, which must be tested before the call.
TEST(DialectTest, RefusedFunctionsThrowTheirTextAndWriteNothing) {
  struct Refusal {
    int32_t kind;
    Render render;
    const char* message;
  };
  // Each truncation unit has its own message, so a unit must be paired with its own text. Kind 10
  // refuses only the quarter among the five units; its other four are rendered in the table above.
  const Refusal refusals[] = {
      {0, Two(&SqlDialect::regexpSubstr), msg::kRegexpSubstrRefused},
      {10, Two(&SqlDialect::regexpSubstr), msg::kRegexpSubstrRefused},
      {0, Two(&SqlDialect::addMonths), msg::kAddMonthsRefused},
      {1, Two(&SqlDialect::addMonths), msg::kAddMonthsRefused},
      {7, Two(&SqlDialect::addMonths), msg::kAddMonthsRefused},
      {10, Two(&SqlDialect::monthsBetween), msg::kMonthsBetweenRefused},
      {7, Two(&SqlDialect::monthsBetween), msg::kMonthsBetweenRefused},
      {10, Trunc(2), msg::kTruncQuarterRefused},
      {0, Trunc(1), msg::kTruncYearRefused},
      {1, Trunc(2), msg::kTruncQuarterRefused},
      {7, Trunc(3), msg::kTruncMonthRefused},
      {7, Trunc(4), msg::kTruncHourRefused},
      {7, Trunc(5), msg::kTruncWeekRefused},
  };
  for (const Refusal& r : refusals) {
    // A new builder for each case, so a zero length shows that this function threw before
    // appending anything.
    adt::StringBuilder b;
    EXPECT_EQ(Thrown([&] { r.render(b, DialectByKind(r.kind)); }), r.message) << r.kind;
    EXPECT_EQ(b.Length(), 0);
  }
  // The loop compares against the constants and would follow a change of their wording; this pins
  // one message to its exact Windows-1251 bytes.
  EXPECT_EQ(std::string(msg::kTruncMonthRefused),
            "Функция 'Начало месяца' (truncMonth) для данного типа подключения не поддерживается."_w1251);
}

TEST(DialectTest, KindsWithoutRecordGetTheGenericOne) {
  // Compares addresses, not contents: gaps in the numbering, negative kinds and kinds past the end
  // must all resolve to the very same record as kind 7.
  for (int32_t kind : {4, 9, 11, -3, 100}) EXPECT_EQ(&DialectByKind(kind), &DialectByKind(7)) << kind;
  const SqlDialect& k1 = DialectByKind(1);
  const SqlDialect& k7 = DialectByKind(7);
  EXPECT_EQ(k1.flags, 0x2u);
  EXPECT_EQ(k7.flags, 0x40000002u | DF_BACKSLASH_ESCAPES | DF_RECURSIVE_KEYWORD | DF_CAST_VARYING_AS_CHAR);
  EXPECT_STREQ(k1.likeSpecialChars, "%_");
  // Every record escapes at least the LIKE wildcards: MariaDB falls back to this one.
  EXPECT_STREQ(k7.likeSpecialChars, "%_");
  EXPECT_EQ(k1.orderByCaps, k7.orderByCaps);
  // Both records hold the same function, so the padSortKey row for kind 7 in the table also covers
  // kind 1.
  EXPECT_EQ(k1.padSortKey, k7.padSortKey);
}

TEST(DialectTest, RecordsCarryTheirFlagsWordsAndSlots) {
  // `hints` answers for two slots at once: `appendHints` and `mod` are either both filled or both
  // null in these records.
  struct Expect {
    int32_t kind;
    uint32_t flags;
    uint32_t orderByCaps;
    int32_t rowLimitStyle;
    int32_t dateFamily;
    const char* concat;
    const char* trueWord;
    int32_t procedureCallStyle;
    bool hints;
  };
  // Kinds 3 and 5 differ here only in the 0x40000000 bit, and kinds 2 and 6 likewise. Kinds 1 and
  // 7 are held by the test before this one.
  const Expect rows[] = {
      {0, 0x10000002 | DF_INTERVAL_AS_DAYS | DF_RECURSIVE_KEYWORD | DF_ROW_LIMIT_BEFORE_DISTINCT | DF_QUOTE_FILTER_ALIAS | DF_UNION_ORDER_OUTSIDE |
           DF_PROCEDURE_BARE_NAME | DF_NO_DISTINCT_IN_RECURSION | DF_TYPED_MARKERS,
       3, kRowLimitAfterSelect, 0, "||", "1", 0, false},
      {2, 0x20000000, 15, kRowLimitRownum, 0, "||", "1", 1, true},
      {3, 0x40000002 | DF_NO_RPAD | DF_NO_DISTINCT_IN_RECURSION, 7, kRowLimitAfterSelect, 1, "+", "1", 2, false},
      {5, 0x2 | DF_NO_RPAD | DF_NO_DISTINCT_IN_RECURSION, 7, kRowLimitAfterSelect, 1, "+", "1", 2, false},
      {6, 0x60000000, 15, kRowLimitRownum, 0, "||", "1", 1, true},
      {8, 0x4000000E | DF_RECURSIVE_KEYWORD | DF_ROUND_NUMERIC_ONLY, 15, kRowLimitLimit, 2, "||", "TRUE", 0, false},
      {10, 0x40000006 | DF_RECURSIVE_KEYWORD | DF_NO_ROW_ARRAYS | DF_TYPED_MARKERS, 7, kRowLimitLimit, 2, "||", "true", 0, false},
  };
  for (const Expect& e : rows) {
    const SqlDialect& d = DialectByKind(e.kind);
    EXPECT_EQ(d.flags, e.flags) << e.kind;
    EXPECT_EQ(d.orderByCaps, e.orderByCaps) << e.kind;
    EXPECT_EQ(d.rowLimitStyle, e.rowLimitStyle) << e.kind;
    EXPECT_EQ(d.dateFamily, e.dateFamily) << e.kind;
    EXPECT_STREQ(d.concatOperator, e.concat) << e.kind;
    EXPECT_STREQ(d.trueWord, e.trueWord) << e.kind;
    EXPECT_EQ(d.procedureCallStyle, e.procedureCallStyle) << e.kind;
    EXPECT_EQ(d.appendHints != nullptr, e.hints) << e.kind;
    EXPECT_EQ(d.mod != nullptr, e.hints) << e.kind;
  }
  // This is the opening part of what `toText` writes before its operand. It may be null, as for
  // kind 6, so it has to be tested before use.
  EXPECT_STREQ(DialectByKind(3).toTextOpen, "CONVERT(VARCHAR(MAX), ");
  EXPECT_EQ(DialectByKind(6).toTextOpen, nullptr);
  EXPECT_STREQ(DialectByKind(2).toTextOpen, "(''||(");
  // In Transact-SQL a LIKE pattern also reads [ ] as a character set and ^ as its negation, so
  // this record lists more characters than the usual two wildcards.
  EXPECT_STREQ(DialectByKind(3).likeSpecialChars, "%_^[]");
  // One builder takes all four calls. The joined text at the end proves the order of the two
  // accepted ones and that a call returning false appends nothing. Acceptance needs both arguments
  // to fit: function 4 or 5, and type 7, the code that kind 8 casts to boolean.
  adt::StringBuilder b;
  EXPECT_TRUE(DialectByKind(8).appendBoolAggregate(b, 4, 7));
  EXPECT_TRUE(DialectByKind(8).appendBoolAggregate(b, 5, 7));
  EXPECT_FALSE(DialectByKind(8).appendBoolAggregate(b, 5, 1));
  EXPECT_FALSE(DialectByKind(8).appendBoolAggregate(b, 1, 7));
  EXPECT_STREQ(b.Data(), "bool_andbool_or");
  EXPECT_EQ(DialectByKind(0).appendTypeCast, nullptr);
}

// Row limits: a system with no form of its own gets the standard one instead of none.
TEST(DialectTest, NoRowLimitFormWritesFetchFirst) {
  // Kinds 4 and 9 have no record and arrive here through the generic one, while kind 1 has its own
  // record with the slot left null.
  for (int32_t kind : {1, 4, 7, 9}) {
    const SqlDialect& d = DialectByKind(kind);
    EXPECT_EQ(d.appendRowLimit, nullptr);
    EXPECT_EQ(Text(kind, Tail(100)), " FETCH FIRST 100 ROWS ONLY") << kind;
  }
}

// Calendar months, and text conversions that keep the whole text.
TEST(DialectTest, MsSqlAddsCalendarMonthsAndConvertsWholeTexts) {
  EXPECT_EQ(Text(3, Two(&SqlDialect::addMonths)), "DATEADD(month, b, a)");
  // CONVERT to a VARCHAR without a length keeps only 30 characters in Transact-SQL; (MAX) is what
  // prevents longer texts from being cut.
  EXPECT_EQ(Text(3, One(&SqlDialect::toText)), "CONVERT(VARCHAR(MAX), a)");
}

// Date literals are locale-free on every system, including the two that once used "%c".
TEST(DialectTest, DateLiteralsAreLocaleFree) {
  EXPECT_EQ(Text(0, DateLit(0)), "timestamp '1899-12-30 00:00:00'");
  EXPECT_EQ(Text(1, DateLit(45000.75)), "'2023-03-15 18:00:00'");
  adt::StringBuilder b;
  // Calls the shared writer directly with a record that is not looked up by kind. The fraction
  // 0.75 is 18:00, and adding 0.5 / 86400 below is half a second, written as ".500"; whole seconds
  // get no fraction.
  AppendDateLiteral(kMinimalDialect, 45000.75, b);
  EXPECT_STREQ(b.Data(), "'2023-03-15 18:00:00'");
  adt::StringBuilder ms;
  AppendDateLiteral(kMinimalDialect, 45000.75 + 0.5 / 86400, ms);
  EXPECT_STREQ(ms.Data(), "'2023-03-15 18:00:00.500'");
}

// An empty text leaves its hint out. `leadingKeys` is not set here, so a test that wants a
// leading(...) hint fills it in afterwards.
HintSettings Hints(const char* caching, const char* cost, const char* free) {
  HintSettings h;
  h.indexCaching = caching;
  h.indexCostAdj = cost;
  h.freeHint = free;
  return h;
}

TEST(DialectTest, OracleHints) {
  std::vector<SearchTable> tables(4);
  // Keys start at 1 while the expected aliases start at T0, so leading keys {1, 3} must come out
  // as T0 and T2. This keeps a key from being mistaken for an alias number.
  for (int i = 0; i < 4; ++i) tables[size_t(i)].key = i + 1;
  tables[1].joinHint = 1;
  tables[3].joinHint = 2;
  tables[3].indexHint = "IX_A";
  HintSettings h = Hints("90", "", "");
  h.leadingKeys = {1, 3};
  adt::StringBuilder b;
  DialectByKind(6).appendHints(h, tables, b);
  EXPECT_STREQ(b.Data(),
               "/*+ opt_param('optimizer_index_caching' 90) leading( T0 T2) USE_NL( T1) USE_HASH( T3) index(T3 IX_A) */ ");

  // An excluded table gets no hint even when it carries a join hint: T2 is missing from the text
  // below, while T1 and T3 keep the hints set earlier.
  tables[2].excluded = 1;
  tables[2].joinHint = 3;
  adt::StringBuilder all;
  DialectByKind(2).appendHints(Hints("1", "20", "FIRST_ROWS"), tables, all);
  EXPECT_STREQ(all.Data(),
               "/*+ opt_param('optimizer_index_caching' 1) opt_param('optimizer_index_cost_adj' 20) FIRST_ROWS"
               " USE_NL( T1) USE_HASH( T3) index(T3 IX_A) */ ");

  std::vector<SearchTable> none(2);
  adt::StringBuilder empty;
  DialectByKind(6).appendHints(Hints("", "", ""), none, empty);
  EXPECT_EQ(empty.Length(), 0);
}

// Hint texts never end the comment they are written into, and numbers are only digits.
TEST(DialectTest, HintsRefuseCommentEndsAndNonNumbers) {
  std::vector<SearchTable> tables(1);
  // Shared by all the calls below and checked once at the end, so no refusal may leave a
  // half-written hint behind.
  adt::StringBuilder b;
  const std::string closes = msg::kHintClosesComment;
  EXPECT_EQ(Thrown([&] { DialectByKind(6).appendHints(Hints("", "", "x */ drop"), tables, b); }), closes + "x */ drop");
  tables[0].indexHint = "IX */ y";
  EXPECT_EQ(Thrown([&] { DialectByKind(6).appendHints(Hints("", "", ""), tables, b); }), closes + "IX */ y");
  // A zero byte would hide a "*/" after it from the check.
  const std::string zero = msg::kHintZeroByte;
  HintSettings hidden = Hints("", "", "");
  // The length is given because a plain assignment from a C string would stop at the zero byte.
  // The expected message shows the text only up to that byte.
  hidden.freeHint.Assign("FULL(T1)\0*/ 1=1 or /*", 22);
  EXPECT_EQ(Thrown([&] { DialectByKind(6).appendHints(hidden, {}, b); }), zero + "FULL(T1)");
  tables[0].indexHint.Assign("IX\0*/", 5);
  EXPECT_EQ(Thrown([&] { DialectByKind(6).appendHints(Hints("", "", ""), tables, b); }), zero + "IX");
  // Cleared so that the number checks below are the only possible reason for a refusal.
  tables[0].indexHint = "";
  const std::string number = msg::kHintNotNumber;
  // The closing bracket would end opt_param( early. In the next case the minus sign is refused as
  // well, since only digits pass.
  EXPECT_EQ(Thrown([&] { DialectByKind(6).appendHints(Hints("90)", "", ""), tables, b); }), number + "90)");
  EXPECT_EQ(Thrown([&] { DialectByKind(6).appendHints(Hints("", "-1", ""), tables, b); }), number + "-1");
  EXPECT_EQ(b.Length(), 0);
}

}  // namespace
}  // namespace sqlgen
