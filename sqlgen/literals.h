// SQL literals: numbers, dates, quoted texts, parameter values and formula constants.
//
// Public rendering API (also used by the real-engine tests):
//   AppendParamLiteral(DialectByKind(8), SqlValue::Text("O'Brien"), out);
// Values that have no faithful literal (non-finite numbers, days outside 0001-9999) throw
// adt::Exception.
#pragma once
#include <cstdint>
#include <vector>

#include "base/strings.h"
#include "sqlgen/dialect.h"
#include "sqlgen/values.h"

namespace sqlgen {

// The calendar parts of a day number (days since 1899-12-30 plus the fraction of the day):
// the whole days truncated toward zero, the fraction in milliseconds rounded half up; a
// fraction that reaches a whole day gives midnight of the next day.
struct DayParts {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t millisecond = 0;
};
// Throws for a non-finite day number or one outside the years 1 to 9999.
DayParts SplitDayNumber(double dayNumber);

// The decimal text of value, left-padded with '0' to at least `digits` characters.
void AppendZeroPadded(uint32_t value, int32_t digits, adt::StringBuilder& out);
// "YYYY-MM-DD hh:mm:ss" (sep between the date parts), optionally with ".mmm".
void AppendDateTimeText(const DayParts& parts, char dateSeparator, bool milliseconds, adt::StringBuilder& out);

// The shortest text that reads back as the same double, completed by ".0" when it has no '.',
// 'e' or 'E' (a whole number of more than 17 digits is written with an exponent instead).
void AppendDoubleLiteral(double value, adt::StringBuilder& out);
// A quoted text joined at its single quotes by the concatenation operator (none when null):
// ab -> 'ab', a'b -> 'a'||''''||'b'; null or empty -> ''.
void AppendQuotedString(const char* text, adt::StringBuilder& out, const char* concat);
// The same with the dialect's concatenation operator.
void AppendStringLiteral(const SqlDialect& dialect, const char* text, adt::StringBuilder& out);
// The dialect's date literal, or '<YYYY-MM-DD hh:mm:ss>' (".mmm" added when the time has
// milliseconds) for a record without one.
void AppendDateLiteral(const SqlDialect& dialect, double dayNumber, adt::StringBuilder& out);
// A parameter or bind value: "null" for NULL and SQLV_NONE, else by its type.
void AppendParamLiteral(const SqlDialect& dialect, const SqlValue& value, adt::StringBuilder& out);
// True when a text has no literal that the dialect's engines read back whole: it holds a zero
// byte (a literal ends there), or a quote or a backslash where a backslash is an escape.
bool TextNeedsBinding(const SqlDialect& dialect, adt::StringView text) noexcept;
// The same for a value's text as its literal would hold it (a UTF-16 text after conversion).
bool ValueNeedsBinding(const SqlDialect& dialect, const SqlValue& value);
// The one way a value from a request or a definition enters generated text: its literal when
// values are written inline and the dialect can quote it, else "?" with the value appended to
// binds (its type replaced by boundType when that is not negative).
void AppendValue(const SqlDialect& dialect, const SqlValue& value, bool inlineValue, adt::StringBuilder& out,
                 std::vector<SqlValue>& binds, int32_t boundType = -1);
// The same for a value made for the call: a bound one is moved to binds.
void AppendValue(const SqlDialect& dialect, SqlValue&& value, bool inlineValue, adt::StringBuilder& out,
                 std::vector<SqlValue>& binds, int32_t boundType = -1);
// AppendValue of a value that stands where the engine has nothing to take its type from (a
// parameter written where it stands in a formula). On records with DF_TYPED_MARKERS the marker,
// and the literal alike, is cast to the value's own type: CAST(? AS INTEGER), DOUBLE PRECISION,
// TIMESTAMP, VARCHAR(n) of the text's length (at least 1), a boolean as the record writes it
// (INTEGER where its words are numbers, else BOOLEAN). A value of no type is written as it is.
void AppendTypedValue(const SqlDialect& dialect, const SqlValue& value, bool inlineValue, adt::StringBuilder& out,
                      std::vector<SqlValue>& binds);
// AppendValue of SqlValue::Text(text), SqlValue::Int(value) and SqlValue::Double(value, type):
// a bound value is made in binds, with no value made and moved first.
void AppendTextValue(const SqlDialect& dialect, const adt::String& text, bool inlineValue, adt::StringBuilder& out,
                     std::vector<SqlValue>& binds);
void AppendIntValue(int32_t value, bool inlineValue, adt::StringBuilder& out, std::vector<SqlValue>& binds);
void AppendDoubleValue(const SqlDialect& dialect, double value, int32_t type, bool inlineValue,
                       adt::StringBuilder& out, std::vector<SqlValue>& binds);
// A formula constant, for a formula whose result has the data type resultKind.
void AppendConstantLiteral(const SqlDialect& dialect, bool quoteConstants, int32_t resultKind,
                           const ExpressionToken& token, adt::StringBuilder& out);
// The same where no value can be bound (a query description carries none): a text is written as
// a literal the dialect's engines read back whole; where a backslash is an escape, a text holding
// a backslash or a quote is one literal with each of them doubled. False, with nothing written,
// for a text that has no such literal (a zero byte ends it).
bool AppendUnboundConstantLiteral(const SqlDialect& dialect, bool quoteConstants, int32_t resultKind,
                                  const ExpressionToken& token, adt::StringBuilder& out);

}  // namespace sqlgen
