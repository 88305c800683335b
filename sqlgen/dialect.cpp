/*
 * Renders the pieces of SQL that database systems word differently, through constant records that
 * hold function pointers, flags and literal words. A caller gets a record from DialectByKind and
 * calls its slots. Each slot function appends to the caller's builder, copying the operand texts
 * as they stand, so operands must be finished SQL. A feature that a system lacks gets a throwing
 * function in its slot, while optional features such as hints or type casts are null there and
 * need a test before the call. The records are constant, and the functions share no changing
 * state.
 */
#include "sqlgen/dialect.h"

#include <cstring>
#include <string_view>

#include "base/exceptions.h"
#include "sqlgen/literals.h"
#include "sqlgen/messages.h"
#include "sqlgen/search.h"

namespace sqlgen {

namespace {

using B = adt::StringBuilder;

// Returns the builder, so calls nest and the innermost one writes first:
// Put(Put(out.AppendText("("), a).AppendText(", "), b) gives "(a, b". Read the fragments below
// from the inside out.
B& Put(B& out, SqlPiece p) { return out.AppendView(p); }

// Being noreturn, it can end a switch case without a break and stand as the whole body of a slot
// function.
[[noreturn]] void Refuse(const char* message) { throw adt::Exception(message); }

// padSortKey
void PadQmdLpad(B& out, const char* e, uint32_t w) {
  out.AppendText(" QMD_LPAD(");
  if (e) out.AppendText(e);
  out.AppendChar(',').AppendUInt(w).AppendText(") ");
}
// Pads on the left with blanks by arithmetic: for f and width 10 the text is "SPACE(10 -
// datalength(f)) + f". The expression is written twice, so it must give the same value both times.
void PadSpace(B& out, const char* e, uint32_t w) {
  out.AppendText("SPACE(").AppendUInt(w).AppendText(" - datalength(");
  if (e) out.AppendText(e);
  out.AppendText(")) + ");
  if (e) out.AppendText(e);
}
void PadLpad(B& out, const char* e, uint32_t w) {
  out.AppendText("LPAD(");
  if (e) out.AppendText(e);
  out.AppendChar(',').AppendUInt(w).AppendChar(')');
}
// Fills with zeros instead of blanks: 42 at width 5 becomes 00042. LPAD also cuts a longer text
// down to the width, so the width must cover the longest value.
void PadLpadZero(B& out, const char* e, uint32_t w) {
  out.AppendText("LPAD(");
  if (e) out.AppendText(e);
  out.AppendChar(',').AppendUInt(w).AppendText(", '0')");
}

// appendRowLimit
void RowLimitFirst(B& out, uint32_t n) { out.AppendText(" first ").AppendUInt(n).AppendChar(' '); }
void RowLimitTop(B& out, uint32_t n) { out.AppendText(" top ").AppendUInt(n).AppendChar(' '); }

// appendStringLiteral
void QuotedText(const char* text, B& out, const char* concat) {
  // PostgreSQL gives a bare quoted literal the type unknown; the cast that follows settles it as
  // text, so that operators and functions can be resolved.
  AppendQuotedString(text, out, concat);
  out.AppendText("::text");
}

// regexpSubstr
void RegexpOracle(B& out, SqlPiece a, SqlPiece b) {
  Put(Put(out.AppendText(" REGEXP_SUBSTR("), a).AppendText(", "), b).AppendChar(')');
}
// If the pattern holds a bracketed group, PostgreSQL returns what the first group matched, whereas
// REGEXP_SUBSTR as called above returns the whole match.
void RegexpPostgres(B& out, SqlPiece a, SqlPiece b) {
  Put(Put(out.AppendText(" substring("), a).AppendText(" from "), b).AppendChar(')');
}
// Fills the slot in place of a null pointer, so callers may call regexpSubstr on any record of the
// kind table and get an exception where it is lacking.
void RegexpRefused(B&, SqlPiece, SqlPiece) { Refuse(msg::kRegexpSubstrRefused); }

// addMonths (a the date, b the months)
void AddMonthsOracle(B& out, SqlPiece a, SqlPiece b) {
  Put(Put(out.AppendText(" ADD_MONTHS("), a).AppendText(", "), b).AppendChar(')');
}
// Calendar months: a month is no fixed number of seconds.
void AddMonthsMsSql(B& out, SqlPiece a, SqlPiece b) {
  // The months go before the date here, the reverse of the parameter order, because DATEADD takes
  // the unit, the count and then the date.
  Put(Put(out.AppendText("DATEADD(month, "), b).AppendText(", "), a).AppendChar(')');
}
void AddMonthsPostgres(B& out, SqlPiece a, SqlPiece b) {
  // An interval literal cannot hold an expression, so the interval is built as text and cast:
  // months of 3 become '3months'. This works for a column or a formula as well as for a constant.
  Put(Put(out.AppendChar('('), a).AppendText("+cast(cast("), b).AppendText(" as text)||'months' as interval))");
}
void AddMonthsH2(B& out, SqlPiece a, SqlPiece b) {
  Put(Put(out.AppendText(" DATEADD('MONTH', "), b).AppendText(", "), a).AppendChar(')');
}
void AddMonthsRefused(B&, SqlPiece, SqlPiece) { Refuse(msg::kAddMonthsRefused); }

// addDays
void AddDaysPlus(B& out, SqlPiece a, SqlPiece b) { Put(Put(out.AppendText("(("), a).AppendText(")+("), b).AppendText("))"); }
// PostgreSQL has no operator that adds a plain number to a timestamp, so AddDaysPlus would fail
// here; the days go through text into an interval, as the months do.
void AddDaysPostgres(B& out, SqlPiece a, SqlPiece b) {
  Put(Put(out.AppendChar('('), a).AppendText("+cast(cast("), b).AppendText(" as text)||'days' as interval))");
}

// toNumber
void ToNumberCast(B& out, SqlPiece a) { Put(out.AppendText("CAST("), a).AppendText(" as NUMERIC)"); }
void ToNumberOracle(B& out, SqlPiece a) { Put(out.AppendText("TO_NUMBER("), a).AppendChar(')'); }
// Firebird and H2 give a plain NUMERIC the scale 0, which rounds the fraction away.
void ToNumberDouble(B& out, SqlPiece a) { Put(out.AppendText("CAST("), a).AppendText(" as DOUBLE PRECISION)"); }

// dateToNumber: the days from day 0 to a, through the record's own date literal and difference.
void DateToNumberCommon(B& out, SqlPiece a, const SqlDialect& d) {
  // Holds the literal of day 0 until daysBetween has copied it, since the piece passed on is only
  // a view of this builder. The record must have both slots filled: kMinimalDialect, with its null
  // pointers, would crash here.
  B zero;
  d.appendDateLiteral(0, zero);
  d.daysBetween(out, a, SqlPiece(zero));
}

// toText
void ToTextConcat(B& out, SqlPiece a) { Put(out.AppendText("(''||("), a).AppendText("))"); }
// VARCHAR(MAX): a plain VARCHAR conversion stops at 30 characters.
void ToTextMsSql(B& out, SqlPiece a) { Put(out.AppendText("CONVERT(VARCHAR(MAX), "), a).AppendChar(')'); }

// Shared by the truncation functions for units outside 1 to 5; the number is put at the end of the
// message so that the bad value can be seen.
[[noreturn]] void UnknownUnit(int32_t unit) {
  B text;
  text.AppendText(msg::kTruncUnitUnknown).AppendInt(unit);
  throw adt::Exception(text.Data());
}

// truncDate
void TruncOracle(B& out, SqlPiece a, int32_t unit) {
  // Indexed by unit - 1, so the order must follow the kTrunc constants: kTruncHour is 4 and picks
  // "HH24". IW is the ISO week, which starts on Monday.
  static const char* const kUnits[] = {"YEAR", "Q", "MONTH", "HH24", "IW"};
  // Must come before the lookup: unit 0 would read index -1 and unit 6 would read past the end.
  // Nothing has been written yet, so the builder stays as it was.
  if (unit < 1 || unit > 5) UnknownUnit(unit);
  Put(out.AppendText("TRUNC("), a).AppendText(", '").AppendText(kUnits[unit - 1]).AppendText("')");
}
// For the units from year to hour it builds the start of the period as text and converts that back
// with style 121, writing the date expression once for each part it needs.
void TruncMsSql(B& out, SqlPiece a, int32_t unit) {
  switch (unit) {
    case kTruncYear:
      Put(out.AppendText("CONVERT(datetime, CONVERT(varchar, YEAR("), a).AppendText("))+'-01-01', 121)");
      return;
    // The first month of the quarter is 1+3*(quarter-1): a date in August is in quarter 3 and
    // gives month 7, so 2024-08-20 becomes '2024-7-01'.
    case kTruncQuarter:
      Put(Put(out.AppendText("CONVERT(datetime, CONVERT(varchar, YEAR("), a)
                  .AppendText("))+'-'+CONVERT(varchar, (1+3*(DATEPART(QUARTER,"),
              a)
          .AppendText(")-1)))+'-01', 121)");
      return;
    case kTruncMonth:
      Put(Put(out.AppendText("CONVERT(datetime, CONVERT(varchar, YEAR("), a).AppendText("))+'-'+CONVERT(varchar, MONTH("), a)
          .AppendText("))+'-01', 121)");
      return;
    // Minutes and seconds are replaced by fixed zeros: 2024-03-05 14:37 becomes '2024-3-5
    // 14:00:00'. The date expression appears four times in the result.
    case kTruncHour:
      Put(Put(Put(Put(out.AppendText("CONVERT(datetime, CONVERT(varchar, YEAR("), a)
                          .AppendText("))+'-'+CONVERT(varchar, MONTH("),
                      a)
                  .AppendText("))+'-'+CONVERT(varchar, DAY("),
              a)
              .AppendText("))+' '+CONVERT(varchar, DATEPART(hour,"),
          a)
          .AppendText("))+':00:00', 121)");
      return;
    case kTruncWeek:
      Put(Put(out.AppendText("dateadd(dd, 1 - datepart(dw, "), a).AppendText("), "), a).AppendChar(')');
      return;
    default:
      UnknownUnit(unit);
  }
}
void TruncPostgres(B& out, SqlPiece a, int32_t unit) {
  // In the order of the kTrunc constants, as the lookup is by unit - 1. PostgreSQL's 'week' goes
  // back to Monday, like Oracle's IW.
  static const char* const kUnits[] = {"year", "quarter", "month", "hour", "week"};
  if (unit < 1 || unit > 5) UnknownUnit(unit);
  Put(out.AppendText("date_trunc('").AppendText(kUnits[unit - 1]).AppendText("', "), a).AppendChar(')');
}
void TruncH2(B& out, SqlPiece a, int32_t unit) {
  // DATE_TRUNC keeps the argument's type and needs no text round trip (which refused one-digit
  // months and years below 1000); weeks start on Monday at midnight.
  static const char* const kUnits[] = {"YEAR", nullptr, "MONTH", "HOUR", "ISO_WEEK"};
  // Has to precede the lookup: the quarter's entry in kUnits is null and must not reach
  // AppendText.
  if (unit == kTruncQuarter) Refuse(msg::kTruncQuarterRefused);
  if (unit < 1 || unit > 5) UnknownUnit(unit);
  Put(out.AppendText("DATE_TRUNC('").AppendText(kUnits[unit - 1]).AppendText("', "), a).AppendChar(')');
}
// Each known unit has its own refusal text, and an unknown number still gets the same message as
// in the other systems. No case falls through, because Refuse and UnknownUnit do not return.
void TruncRefused(B&, SqlPiece, int32_t unit) {
  switch (unit) {
    case kTruncYear: Refuse(msg::kTruncYearRefused);
    case kTruncQuarter: Refuse(msg::kTruncQuarterRefused);
    case kTruncMonth: Refuse(msg::kTruncMonthRefused);
    case kTruncHour: Refuse(msg::kTruncHourRefused);
    case kTruncWeek: Refuse(msg::kTruncWeekRefused);
    default: UnknownUnit(unit);
  }
}

// daysBetween
void DaysMinus(B& out, SqlPiece a, SqlPiece b) { Put(Put(out.AppendText("(("), a).AppendText(")-("), b).AppendText("))"); }
// H2 subtracts timestamps into an INTERVAL: the days are counted from the milliseconds between them.
void DaysH2(B& out, SqlPiece a, SqlPiece b) {
  // DATEDIFF counts from its second argument to its third, so b goes first to give a minus b. The
  // divisor has a decimal point to keep the fraction: twelve hours are 43200000 milliseconds and
  // give 0.5, not 0.
  Put(Put(out.AppendText("(DATEDIFF('MILLISECOND', "), b).AppendText(", "), a).AppendText(")/86400000.0)");
}
void DaysPostgres(B& out, SqlPiece a, SqlPiece b) {
  // Subtracting timestamps gives an interval, whose epoch is its length in seconds: 36 hours are
  // 129600 seconds, and divided by 86400 they give 1.5 days.
  Put(Put(out.AppendText("cast(extract(epoch from ("), a).AppendText(")-("), b).AppendText("))/86400 as numeric)");
}

// monthsBetween
void MonthsOracle(B& out, SqlPiece a, SqlPiece b) {
  Put(Put(out.AppendText(" MONTHS_BETWEEN("), a).AppendText(", "), b).AppendChar(')');
}
void MonthsMsSql(B& out, SqlPiece a, SqlPiece b) {
  // Here too b comes first, for a minus b. Both sides of the division are whole numbers, so the
  // fraction is dropped: 45 days are 3888000 seconds and give 1.
  Put(Put(out.AppendText("(DATEDIFF(second, "), b).AppendText(", "), a).AppendText(") / 2629746)");
}
void MonthsPostgres(B& out, SqlPiece a, SqlPiece b) {
  // The subselect names the result of age() so that its parts can be read while a and b are
  // written only once. From 2023-01-05 to 2024-03-20 the age is 1 year, 2 months and 15 days: 12 +
  // 2 + 15/31, about 14.48. Hours and smaller parts do not count.
  Put(Put(out.AppendText("cast((select extract(year from age)*12+extract(month from age)+(extract(day from age))/31 from age("),
          a)
          .AppendText(", "),
      b)
      .AppendText(") as age) as numeric)");
}
void MonthsRefused(B&, SqlPiece, SqlPiece) { Refuse(msg::kMonthsBetweenRefused); }

// appendDateLiteral. Every form is explicit and locale-free, so the engine reads back the instant
// written; the milliseconds are written where the system keeps them (Oracle's DATE has none).
enum Millis { kNoMillis, kAllMillis, kMillisWhenAny };
// Under kMillisWhenAny an instant on a whole second is written without a fraction, while
// kAllMillis writes one even when it is zero.
bool WithMillis(const DayParts& parts, Millis millis) {
  return millis == kAllMillis || (millis == kMillisWhenAny && parts.millisecond != 0);
}
// The opening and closing texts must together make a complete expression around the date, quotes
// and brackets included, since nothing else is added here.
void WriteDate(double x, B& out, const char* open, char separator, Millis millis, const char* close) {
  const DayParts parts = SplitDayNumber(x);  // refuses before anything is written
  out.AppendText(open);
  AppendDateTimeText(parts, separator, WithMillis(parts, millis), out);
  out.AppendText(close);
}
void DateFirebird(double x, B& out) { WriteDate(x, out, "timestamp '", '-', kMillisWhenAny, "'"); }
void DateQuotedIso(double x, B& out) { WriteDate(x, out, "'", '-', kMillisWhenAny, "'"); }
// The mask ends at the seconds, so the text must end there too: TO_DATE rejects input that goes on
// after its format is used up.
void DateOracle(double x, B& out) { WriteDate(x, out, "TO_DATE('", '-', kNoMillis, "', 'YYYY-MM-DD HH24:MI:SS')"); }
void DateMsSql(double x, B& out) { WriteDate(x, out, "CONVERT(datetime, '", '-', kAllMillis, "', 121)"); }
void DateGeneric(double x, B& out) { WriteDate(x, out, "'", '.', kMillisWhenAny, "'"); }
// Does not go through WriteDate because the closing text depends on the value as well: the mask
// must name MS exactly when milliseconds were written.
void DatePostgres(double x, B& out) {
  const DayParts parts = SplitDayNumber(x);
  const bool millis = WithMillis(parts, kMillisWhenAny);
  out.AppendText(" to_timestamp('");
  AppendDateTimeText(parts, '-', millis, out);
  out.AppendText(millis ? "', 'YYYY-MM-DD HH24:MI:SS.MS')" : "', 'YYYY-MM-DD HH24:MI:SS')");
}
void DateH2(double x, B& out) { WriteDate(x, out, "(TIMESTAMP '", '-', kMillisWhenAny, "')"); }

// mod
void ModOracle(B& out, SqlPiece a, SqlPiece b) { Put(Put(out.AppendText(" MOD("), a).AppendChar(','), b).AppendChar(')'); }

// Hint texts go inside a /*+ ... */ comment: none may end it early, nor hold a zero byte that
// would hide the rest of the text from this check.
void CheckHintText(const adt::String& text) {
  const std::string_view view(text.Text(), size_t(text.Length()));
  const bool zero = view.find('\0') != std::string_view::npos;
  if (zero || view.find("*/") != std::string_view::npos) {
    B m;
    m.AppendText(zero ? msg::kHintZeroByte : msg::kHintClosesComment).AppendString(text);
    throw adt::Exception(m.Data());
  }
}
// Lets digits through and nothing else, so "25" passes while "-1", "2.5" and " 25" throw. An empty
// text passes too, and HintsOracle then leaves that hint out.
void CheckHintNumber(const adt::String& text) {
  for (int32_t i = 0; i < text.Length(); ++i) {
    if (text.Text()[i] < '0' || text.Text()[i] > '9') {
      B m;
      m.AppendText(msg::kHintNotNumber).AppendString(text);
      throw adt::Exception(m.Data());
    }
  }
}

void HintsOracle(const HintSettings& hints, const std::vector<SearchTable>& tables, B& out) {
  // All checks run before the first append, so a refused hint leaves the builder untouched. The
  // index hints of excluded tables are checked as well, although they are not written later.
  CheckHintNumber(hints.indexCaching);
  CheckHintNumber(hints.indexCostAdj);
  CheckHintText(hints.freeHint);
  for (const SearchTable& t : tables) CheckHintText(t.indexHint);

  // The comment is opened by the first hint that has something to write, so settings with no hints
  // add nothing to the statement, not even an empty comment.
  bool opened = false;
  auto open = [&]() {
    if (!opened) out.AppendText("/*+");
    opened = true;
  };
  if (!hints.indexCaching.IsEmpty()) {
    open();
    out.AppendText(" opt_param('optimizer_index_caching' ").AppendString(hints.indexCaching).AppendChar(')');
  }
  if (!hints.indexCostAdj.IsEmpty()) {
    open();
    out.AppendText(" opt_param('optimizer_index_cost_adj' ").AppendString(hints.indexCostAdj).AppendChar(')');
  }
  if (!hints.freeHint.IsEmpty()) {
    open();
    out.AppendChar(' ').AppendString(hints.freeHint);
  }
  // Gathered apart because the loop goes table by table while each hint lists its tables together;
  // one table may add to the index, leading and join method texts at once.
  B index, nested, hash, merge, leading;
  for (size_t p = 0; p < tables.size(); ++p) {
    const SearchTable& t = tables[p];
    // The position still counts for a skipped table: if the second of three is excluded, the
    // others stay T0 and T2. The aliases in the statement have to be numbered in the same way.
    if (t.excluded) continue;
    if (!t.indexHint.IsEmpty())
      index.AppendText(" index(T").AppendUInt(uint32_t(p)).AppendChar(' ').AppendString(t.indexHint).AppendChar(')');
    // A table goes into one join method list at most; a value other than 1, 2 or 3 leaves it out
    // of all three.
    B* method = t.joinHint == 1 ? &nested : t.joinHint == 2 ? &hash : t.joinHint == 3 ? &merge : nullptr;
    if (method) method->AppendText(" T").AppendUInt(uint32_t(p));
    // The break lists a table once even if its key is repeated. The order in the hint is that of
    // the tables, not of the keys: keys 7, 5 with tables keyed 5, 7 give " leading( T0 T1)".
    for (int32_t key : hints.leadingKeys) {
      if (key == t.key) {
        leading.AppendText(" T").AppendUInt(uint32_t(p));
        break;
      }
    }
  }
  // The word brings the opening bracket and each item its own leading blank, so nested loops for
  // tables 0 and 2 give " USE_NL( T0 T2)". An empty list returns before open(), so it cannot start
  // a comment.
  auto list = [&](const char* word, const B& items) {
    if (items.Length() == 0) return;
    open();
    out.AppendText(word).AppendBuilder(items).AppendChar(')');
  };
  list(" leading(", leading);
  list(" USE_NL(", nested);
  list(" USE_HASH(", hash);
  list(" USE_MERGE(", merge);
  // These entries are complete index(...) hints with their own brackets, one for each table, so
  // they are copied as they are and not wrapped by list.
  if (index.Length()) {
    open();
    out.AppendBuilder(index);
  }
  if (opened) out.AppendText(" */ ");
}

// appendTypeCast (PostgreSQL)
void TypeCastPostgres(B& out, int32_t type) {
  // The cast is a suffix to the expression already in the builder. In PostgreSQL "::" binds
  // tighter than arithmetic, so a compound expression must be bracketed first: 1+2::numeric casts
  // only the 2. Types without a case get no cast and no error.
  switch (type) {
    case 1: out.AppendText("::integer"); return;
    case 2: case 5: out.AppendText("::numeric"); return;
    case 3: case 9: case 13: out.AppendText("::character varying"); return;
    case 4: out.AppendText("::timestamp without time zone"); return;
    case 6: case 10: case -1: out.AppendText("::double precision"); return;
    case 7: out.AppendText("::boolean"); return;
    case 14: out.AppendText("::geometry"); return;
    default: return;
  }
}

// appendBoolAggregate (PostgreSQL)
bool BoolAggregatePostgres(B& out, int32_t aggregate, int32_t type) {
  // True means that the function name has been written, without its bracket; false means that
  // nothing was written and the caller must name the aggregate itself. Type 7 is the one
  // TypeCastPostgres casts to boolean.
  if (type != 7) return false;
  if (aggregate == 4) {
    out.AppendText("bool_and");
    return true;
  }
  if (aggregate == 5) {
    out.AppendText("bool_or");
    return true;
  }
  return false;
}

constexpr const char* kBars = "||";
// Opening and closing halves for turning a value into text by joining it to an empty one; they
// must be written as a pair. The inner brackets hold a compound value together, giving the same
// form as ToTextConcat.
constexpr const char* kConcatOpen = "(''||(";
constexpr const char* kConcatClose = "))";

//                                  flags joinStyle padSortKey orderByCaps appendRowLimit rowLimitStyle dateFamily
//                                  concat stringLiteral likeSpecial procStyle regexp addMonths addDays toNumber
//                                  dateToNumber toText truncDate daysBetween monthsBetween dateLiteral mod hints
//                                  true false toTextOpen toTextClose typeCast boolAggregate
constexpr SqlDialect kInterBase = {0x10000002 | DF_INTERVAL_AS_DAYS | DF_RECURSIVE_KEYWORD | DF_ROW_LIMIT_BEFORE_DISTINCT |
                                       DF_QUOTE_FILTER_ALIAS | DF_UNION_ORDER_OUTSIDE |
                                       DF_PROCEDURE_BARE_NAME | DF_NO_DISTINCT_IN_RECURSION | DF_TYPED_MARKERS,
                                   0, PadQmdLpad, 3, RowLimitFirst, kRowLimitAfterSelect, 0,
                                   kBars, AppendQuotedString, "%_", 0, RegexpRefused, AddMonthsRefused, AddDaysPlus,
                                   ToNumberDouble, DateToNumberCommon, ToTextConcat, TruncRefused, DaysMinus,
                                   MonthsRefused, DateFirebird, nullptr, nullptr,
                                   "1", "0", kConcatOpen, kConcatClose, nullptr, nullptr};
// The values are positional, so a new field in SqlDialect means a new value at the same place in
// every record. A null appendRowLimit goes with a style that writes the limit elsewhere, here at
// the end of the statement.
constexpr SqlDialect kKind1 = {0x2, 0, PadSpace, 7, nullptr, kRowLimitFetchFirst, 0,
                               kBars, AppendQuotedString, "%_", 0, RegexpRefused, AddMonthsRefused, AddDaysPlus,
                               ToNumberCast, DateToNumberCommon, ToTextConcat, TruncRefused, DaysMinus,
                               MonthsRefused, DateQuotedIso, nullptr, nullptr,
                               "1", "0", kConcatOpen, kConcatClose, nullptr, nullptr};
// The same as kOracle but for two things: it lacks DF_NODE_COMMENT, and it has the toTextOpen and
// toTextClose words that are null there. A change to one record usually belongs in both.
constexpr SqlDialect kOracleOdbc = {0x20000000, 0, PadLpad, 15, nullptr, kRowLimitRownum, 0,
                                    kBars, AppendQuotedString, "%_", 1, RegexpOracle, AddMonthsOracle, AddDaysPlus,
                                    ToNumberOracle, DateToNumberCommon, ToTextConcat, TruncOracle, DaysMinus,
                                    MonthsOracle, DateOracle, ModOracle, HintsOracle,
                                    "1", "0", kConcatOpen, kConcatClose, nullptr, nullptr};
// The longer likeSpecialChars covers the brackets and the caret, which form character sets in SQL
// Server's LIKE. A dateFamily of 1 makes WritesIntervalsAsDays true without the flag.
constexpr SqlDialect kMsSql = {0x40000002 | DF_NO_RPAD | DF_NO_DISTINCT_IN_RECURSION, 0, PadSpace, 7, RowLimitTop, kRowLimitAfterSelect, 1,
                               "+", AppendQuotedString, "%_^[]", 2, RegexpRefused, AddMonthsMsSql, AddDaysPlus,
                               ToNumberCast, DateToNumberCommon, ToTextMsSql, TruncMsSql, DaysMinus,
                               MonthsMsSql, DateMsSql, nullptr, nullptr,
                               "1", "0", "CONVERT(VARCHAR(MAX), ", ")", nullptr, nullptr};
// Differs from kMsSql only by lacking DF_NODE_COMMENT, so the two should be kept in step.
constexpr SqlDialect kKind5 = {0x2 | DF_NO_RPAD | DF_NO_DISTINCT_IN_RECURSION, 0, PadSpace, 7, RowLimitTop, kRowLimitAfterSelect, 1,
                               "+", AppendQuotedString, "%_^[]", 2, RegexpRefused, AddMonthsMsSql, AddDaysPlus,
                               ToNumberCast, DateToNumberCommon, ToTextMsSql, TruncMsSql, DaysMinus,
                               MonthsMsSql, DateMsSql, nullptr, nullptr,
                               "1", "0", "CONVERT(VARCHAR(MAX), ", ")", nullptr, nullptr};
// toTextOpen and toTextClose are null here, so code that writes them must test for that; the
// toText function is set all the same.
constexpr SqlDialect kOracle = {0x60000000, 0, PadLpad, 15, nullptr, kRowLimitRownum, 0,
                                kBars, AppendQuotedString, "%_", 1, RegexpOracle, AddMonthsOracle, AddDaysPlus,
                                ToNumberOracle, DateToNumberCommon, ToTextConcat, TruncOracle, DaysMinus,
                                MonthsOracle, DateOracle, ModOracle, HintsOracle,
                                "1", "0", nullptr, nullptr, nullptr, nullptr};
// Also serves kinds that have no row of their own, so it refuses the regular expression, month and
// truncation functions rather than guess a syntax.
constexpr SqlDialect kGeneric = {0x40000102 | DF_RECURSIVE_KEYWORD | DF_CAST_VARYING_AS_CHAR, 0, PadSpace, 7, nullptr, kRowLimitFetchFirst, 0,
                                 kBars, AppendQuotedString, "%_", 0, RegexpRefused, AddMonthsRefused, AddDaysPlus,
                                 ToNumberCast, DateToNumberCommon, ToTextConcat, TruncRefused, DaysMinus,
                                 MonthsRefused, DateGeneric, nullptr, nullptr,
                                 "1", "0", kConcatOpen, kConcatClose, nullptr, nullptr};
// The only record with appendTypeCast and appendBoolAggregate set; for the others callers have to
// test these two for null.
constexpr SqlDialect kPostgres = {0x4000000E | DF_RECURSIVE_KEYWORD | DF_ROUND_NUMERIC_ONLY, 0, PadLpadZero, 15, nullptr, kRowLimitLimit, 2,
                                  kBars, QuotedText, "%_", 0, RegexpPostgres, AddMonthsPostgres, AddDaysPostgres,
                                  ToNumberCast, DateToNumberCommon, ToTextConcat, TruncPostgres, DaysPostgres,
                                  MonthsPostgres, DatePostgres, nullptr, nullptr,
                                  "TRUE", "FALSE", kConcatOpen, kConcatClose, TypeCastPostgres, BoolAggregatePostgres};
// Months can be added here but not counted between dates, and TruncH2 refuses quarters, so a
// filled slot does not mean that every unit works.
constexpr SqlDialect kH2 = {0x40000006 | DF_RECURSIVE_KEYWORD | DF_NO_ROW_ARRAYS | DF_TYPED_MARKERS, 0, PadLpad, 7, nullptr, kRowLimitLimit, 2,
                            kBars, AppendQuotedString, "%_", 0, RegexpRefused, AddMonthsH2, AddDaysPlus,
                            ToNumberDouble, DateToNumberCommon, ToTextConcat, TruncH2, DaysH2,
                            MonthsRefused, DateH2, nullptr, nullptr,
                            "true", "false", kConcatOpen, kConcatClose, nullptr, nullptr};

struct KindRow {
  int32_t kind;
  const SqlDialect* dialect;
};
// Found by comparing kinds, not by position, so gaps and order do not matter. The pointers lead to
// constants that live as long as the program.
constexpr KindRow kDialectByKind[] = {{0, &kInterBase}, {1, &kKind1},    {2, &kOracleOdbc},
                                      {3, &kMsSql},     {5, &kKind5},    {6, &kOracle},
                                      {7, &kGeneric},   {8, &kPostgres}, {10, &kH2}};

}  // namespace

// Its function slots are null, not refusing functions, so none may be called until a full record
// has been copied over it. Its rowLimitStyle of 0 equals kRowLimitRownum, for which
// AppendRowLimitTail writes nothing.
const SqlDialect kMinimalDialect = {0x1, 0, nullptr, 1, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Never fails: kind 4 matches no row and gets the very object that kind 7 gets, so the result does
// not tell an unknown kind from the generic one. The reference stays valid for the whole run.
const SqlDialect& DialectByKind(int32_t kind) noexcept {
  for (const KindRow& row : kDialectByKind)
    if (row.kind == kind) return *row.dialect;
  return kGeneric;
}

bool WritesIntervalsAsDays(const SqlDialect& dialect) noexcept {
  // True for kinds 0, 3 and 5 of the table, whose addDays is the plain sum of AddDaysPlus, which
  // takes a number of days as it is.
  return dialect.dateFamily == 1 || (dialect.flags & DF_INTERVAL_AS_DAYS) != 0;
}

// Call it after the rest of the statement is in the builder. A record whose style is
// kRowLimitAfterSelect but which has no appendRowLimit gets the FETCH FIRST form, so that its
// limit is not lost. Zero rows are not special: LIMIT 0 is written.
void AppendRowLimitTail(const SqlDialect& dialect, adt::StringBuilder& out, uint32_t rows) {
  if (dialect.rowLimitStyle == kRowLimitLimit) {
    out.AppendText(" LIMIT ").AppendUInt(rows);
  } else if (dialect.rowLimitStyle == kRowLimitFetchFirst ||
             (dialect.rowLimitStyle == kRowLimitAfterSelect && !dialect.appendRowLimit)) {
    out.AppendText(" FETCH FIRST ").AppendUInt(rows).AppendText(" ROWS ONLY");
  }
}

}  // namespace sqlgen
