/*
 * Turns numbers, day numbers, texts and formula constants into SQL text, either as literals or as
 * a "?" marker with the value appended to a list of binds. A text meant to be inline passes the
 * binding check first; after that the value's type picks the number, date, string or boolean
 * writer, and the dialect record supplies the concatenation operator, the boolean words and
 * optional hooks. Output goes to the caller's builder, and no state is kept between calls. Markers
 * and binds grow in step, so pieces of SQL that carry markers must keep the order in which they
 * were written.
 */
#include "sqlgen/literals.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/dates.h"
#include "base/encodings.h"
#include "base/exceptions.h"
#include "sqlgen/messages.h"

namespace sqlgen {

namespace {

// The number goes through FormatDouble, not AppendCompletedDouble: that one calls this function
// for a non-finite value, so using it here would recurse without end.
[[noreturn]] void ThrowWithNumber(const char* message, double value) {
  adt::StringBuilder text;
  text.AppendText(message);
  adt::FormatDouble(text, value);
  throw adt::Exception(text.Data());
}

// The shortest text that reads back as the same double (so a literal finds the rows a bind value
// finds), completed so that the engine reads it as an approximate number. A whole number of more
// than 17 digits is written with an exponent: an exact literal that long overflows Firebird's
// 64-bit decimals.
void AppendCompletedDouble(double value, adt::StringBuilder& out) {
  // Without this check to_chars would write "inf" or "nan", which SQL would read as a name and not
  // as a number.
  if (!std::isfinite(value)) ThrowWithNumber(msg::kNumberNotFinite, value);
  if (value == 0) value = 0;  // no "-0"
  char text[64];
  // Plain to_chars picks the shorter of fixed and exponent form, at most 24 characters for a
  // double, so the buffer also has room for the ".0" added below.
  std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  if (std::string_view(text, size_t(r.ptr - text)).find_first_of(".eE") == std::string_view::npos) {
    // The sign is not a digit, so it is taken off the count. 5 becomes "5.0", while
    // 123456789012345680 has 18 digits and is rewritten as 1.2345678901234568e+17.
    if (r.ptr - text - (value < 0) > 17) {
      r = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    } else {
      *r.ptr++ = '.';
      *r.ptr++ = '0';
    }
  }
  out.Append(text, r.ptr - text);
}

}  // namespace

// An unlisted code gives SQLV_NONE, which AppendParamLiteral writes as null. AppendConstantLiteral
// tests the same codes directly (3 for a string result, 7 for a boolean one), so a change to this
// mapping has to be matched there.
int32_t ValueTypeOfDataType(int32_t dataType) noexcept {
  switch (dataType) {
    case 1: case 11: return SQLV_INT;
    case 2: case 5: case 6: case 10: case -1: return SQLV_DOUBLE;
    case 3: case 9: case 12: return SQLV_STRING;
    case 4: return SQLV_DATE;
    case 7: return SQLV_BOOL;
    case 8: return SQLV_TEXT;
    case 13: return SQLV_WSTRING;
    default: return SQLV_NONE;
  }
}

DayParts SplitDayNumber(double x) {
  // Days 1 and 2958465 are 0001-01-01 minus the epoch and 9999-12-31.
  constexpr double kFirstDay = -693593.0;
  constexpr double kLastDay = 2958466.0;
  // The lower bound lies a whole day before the first date because the cast below truncates toward
  // zero: -693593.5 still has the day -693593 and means noon of 0001-01-01. The test must come
  // before the casts, since converting NaN or a huge double to an integer is undefined behaviour.
  if (!std::isfinite(x) || x <= kFirstDay - 1 || x >= kLastDay) ThrowWithNumber(msg::kDateOutOfRange, x);
  const int32_t d = int32_t(x);  // toward zero
  // The fraction counts forward from midnight for negative day numbers too, hence fabs: -1.25
  // splits into day -1 and 0.25, which is 21600000 ms, so the result is 1899-12-29 06:00.
  const auto ms = int64_t(std::fabs(x - d) * 86400000.0 + 0.5);
  DayParts parts;
  adt::DateTimeParts date;
  if (ms < 86400000) {
    adt::DecodeDate(d, &date);
    parts.hour = int32_t(ms / 3600000);
    parts.minute = int32_t(ms / 60000 - int64_t(parts.hour) * 60);
    parts.second = int32_t((ms % 60000) / 1000);
    parts.millisecond = int32_t(ms % 1000);
  } else {
    // Rounding reached 86400000 ms, which would read as hour 24; the day moves on instead and the
    // time fields keep their zeros.
    adt::DecodeDate(d + 1, &date);
  }
  // The carry can leave the permitted years: 2958465.999999999 passes the first test, rounds up to
  // a full day and becomes day 2958466, in the year 10000.
  if (date.year < 1 || date.year > 9999) ThrowWithNumber(msg::kDateOutOfRange, x);
  parts.year = date.year;
  parts.month = date.month;
  parts.day = date.day;
  return parts;
}

// Writes one '0' for each power of ten below 10^digits that the value does not reach: 7 with 3
// digits is under 10 and under 100, giving "007". A longer value is written whole, never cut. The
// power is 64-bit because 10^10, reached with 10 digits, does not fit in 32 bits.
void AppendZeroPadded(uint32_t value, int32_t digits, adt::StringBuilder& out) {
  uint64_t power = 10;
  for (int32_t i = 1; i < digits; ++i, power *= 10)
    if (value < power) out.AppendChar('0');
  out.AppendUInt(value);
}

void AppendDateTimeText(const DayParts& p, char dateSeparator, bool milliseconds, adt::StringBuilder& out) {
  AppendZeroPadded(uint32_t(p.year), 4, out);
  out.AppendChar(dateSeparator);
  AppendZeroPadded(uint32_t(p.month), 2, out);
  out.AppendChar(dateSeparator);
  AppendZeroPadded(uint32_t(p.day), 2, out);
  out.AppendChar(' ');
  AppendZeroPadded(uint32_t(p.hour), 2, out);
  out.AppendChar(':');
  AppendZeroPadded(uint32_t(p.minute), 2, out);
  out.AppendChar(':');
  AppendZeroPadded(uint32_t(p.second), 2, out);
  if (milliseconds) {
    out.AppendChar('.');
    AppendZeroPadded(uint32_t(p.millisecond), 3, out);
  }
}

void AppendDoubleLiteral(double value, adt::StringBuilder& out) { AppendCompletedDouble(value, out); }

// Works on a zero-terminated text, so it stops at the first zero byte; callers that may hold one
// check for it beforehand. Each run without quotes becomes one literal and each single quote a
// literal of its own, so a'' gives three pieces.
void AppendQuotedString(const char* text, adt::StringBuilder& out, const char* concat) {
  if (!text || !*text) {
    out.AppendText("''");
    return;
  }
  bool first = true;
  auto separate = [&]() {
    if (!first && concat) out.AppendText(concat);
    first = false;
  };
  const char* p = text;
  while (*p) {
    separate();
    if (*p == '\'') {
      // The outer two quotes delimit the literal and the inner two stand for one quote character.
      out.AppendText("''''");
      ++p;
      continue;
    }
    const char* end = std::strchr(p, '\'');
    if (!end) end = p + std::strlen(p);
    out.AppendChar('\'').Append(p, end - p).AppendChar('\'');
    p = end;
  }
}

void AppendStringLiteral(const SqlDialect& dialect, const char* text, adt::StringBuilder& out) {
  AppendQuotedString(text, out, dialect.concatOperator);
}

void AppendDateLiteral(const SqlDialect& dialect, double dayNumber, adt::StringBuilder& out) {
  if (dialect.appendDateLiteral) {
    dialect.appendDateLiteral(dayNumber, out);
    return;
  }
  // Splitting comes before the opening quote is written, so a date out of range throws with out
  // unchanged.
  const DayParts parts = SplitDayNumber(dayNumber);
  out.AppendChar('\'');
  AppendDateTimeText(parts, '-', parts.millisecond != 0, out);
  out.AppendChar('\'');
}

namespace {

void AppendBoolWord(const SqlDialect& dialect, bool value, adt::StringBuilder& out) {
  const char* word = value ? dialect.trueWord : dialect.falseWord;
  if (word) out.AppendText(word);
}

// UTF-16 to Windows-1251; a unit without a mapping becomes '?'.
adt::String WideToCp1251(const adt::WString& wide) {
  adt::String out;
  const int32_t n = wide.Length();
  if (n == 0) return out;
  // Each UTF-16 unit yields at most one byte, so n bytes are enough; the real length k is set at
  // the end, as a surrogate pair shrinks to one byte.
  char* p = out.Allocate(n);
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t cp = wide.Text()[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && wide.Text()[i + 1] >= 0xDC00 && wide.Text()[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair into one code point, so that it is converted once and not as two
      // halves: D83D DE00 gives 10000 + F400 + 200 = 1F600 (hex). An unpaired half is passed on as
      // it is.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide.Text()[i + 1] - 0xDC00);
      ++i;
    }
    p[k++] = char(adt::UnicodeToCp1251(cp));
  }
  out.SetLength(k);
  return out;
}

}  // namespace

void AppendParamLiteral(const SqlDialect& dialect, const SqlValue& value, adt::StringBuilder& out) {
  // The null flag wins over the type, so a typed NULL never reaches the writers that read its
  // value fields.
  if (value.isNull) {
    out.AppendText("null");
    return;
  }
  switch (value.type) {
    case SQLV_NONE: out.AppendText("null"); return;
    case SQLV_INT: out.AppendInt(value.intValue); return;
    case SQLV_DOUBLE: AppendDoubleLiteral(value.doubleValue, out); return;
    case SQLV_STRING:
    case SQLV_TEXT: AppendStringLiteral(dialect, value.text.Text(), out); return;
    case SQLV_DATE: AppendDateLiteral(dialect, value.doubleValue, out); return;
    case SQLV_WSTRING: AppendStringLiteral(dialect, WideToCp1251(value.wideText).Text(), out); return;
    case SQLV_BOOL: AppendBoolWord(dialect, value.intValue != 0, out); return;
    default: return;
  }
}

bool TextNeedsBinding(const SqlDialect& dialect, adt::StringView text) noexcept {
  // Goes by the stored length and not by a terminator; that is how it sees a zero byte, at which
  // the pointer-based string writers would stop.
  for (uint64_t i = 0; i < text.Length(); ++i) {
    const char c = text[i];
    if (c == 0 || ((c == '\\' || c == '\'') && (dialect.flags & DF_BACKSLASH_ESCAPES))) return true;
  }
  return false;
}

bool ValueNeedsBinding(const SqlDialect& dialect, const SqlValue& value) {
  if (value.isNull) return false;
  switch (value.type) {
    case SQLV_STRING:
    case SQLV_TEXT: return TextNeedsBinding(dialect, value.text);
    // The check runs on the converted bytes because AppendParamLiteral writes those, not the
    // UTF-16 units.
    case SQLV_WSTRING: return TextNeedsBinding(dialect, WideToCp1251(value.wideText));
    default: return false;
  }
}

namespace {

// A copy of the value, or the value itself when it was made for the call, goes to binds.
template <class Value>
void AppendValueTo(const SqlDialect& dialect, Value&& value, bool inlineValue, adt::StringBuilder& out,
                   std::vector<SqlValue>& binds, int32_t boundType) {
  // Asking for inline values does not rule out markers: a text that fails the check is still
  // bound, so callers have to pass binds on in either case.
  if (inlineValue && !ValueNeedsBinding(dialect, value)) {
    AppendParamLiteral(dialect, value, out);
    return;
  }
  out.AppendChar('?');
  binds.push_back(std::forward<Value>(value));
  // The type is changed on the stored element, after the copy or move, so a caller's const value
  // keeps its own type.
  if (boundType >= 0) binds.back().type = boundType;
}

}  // namespace

void AppendValue(const SqlDialect& dialect, const SqlValue& value, bool inlineValue, adt::StringBuilder& out,
                 std::vector<SqlValue>& binds, int32_t boundType) {
  AppendValueTo(dialect, value, inlineValue, out, binds, boundType);
}

void AppendValue(const SqlDialect& dialect, SqlValue&& value, bool inlineValue, adt::StringBuilder& out,
                 std::vector<SqlValue>& binds, int32_t boundType) {
  AppendValueTo(dialect, std::move(value), inlineValue, out, binds, boundType);
}

namespace {

// The type of a value's CAST; false, with nothing written, for a value of no type.
bool AppendCastType(const SqlDialect& dialect, const SqlValue& value, adt::StringBuilder& out) {
  auto varchar = [&](int32_t length) { out.AppendText("VARCHAR(").AppendInt(length > 0 ? length : 1).AppendChar(')'); };
  switch (value.type) {
    case SQLV_INT: out.AppendText("INTEGER"); return true;
    case SQLV_DOUBLE: out.AppendText("DOUBLE PRECISION"); return true;
    case SQLV_DATE: out.AppendText("TIMESTAMP"); return true;
    case SQLV_STRING:
    case SQLV_TEXT: varchar(value.text.Length()); return true;
    // UTF-16 units: never fewer than the characters of the text.
    case SQLV_WSTRING: varchar(value.wideText.Length()); return true;
    case SQLV_BOOL: {
      const char* word = dialect.trueWord;
      // Tested before anything is written, to keep the promise that false leaves out untouched.
      if (!word) return false;
      out.AppendText(word[0] >= '0' && word[0] <= '9' ? "INTEGER" : "BOOLEAN");
      return true;
    }
    default: return false;
  }
}

}  // namespace

void AppendTypedValue(const SqlDialect& dialect, const SqlValue& value, bool inlineValue, adt::StringBuilder& out,
                      std::vector<SqlValue>& binds) {
  // The type is built apart because it may turn out that there is none, and by then "CAST(" must
  // not be in out. A NULL keeps its type: an inline integer NULL gives CAST(null AS INTEGER).
  adt::StringBuilder type;
  if (!(dialect.flags & DF_TYPED_MARKERS) || !AppendCastType(dialect, value, type)) {
    AppendValue(dialect, value, inlineValue, out, binds);
    return;
  }
  out.AppendText("CAST(");
  AppendValue(dialect, value, inlineValue, out, binds);
  out.AppendText(" AS ").AppendBuilder(type).AppendChar(')');
}

void AppendTextValue(const SqlDialect& dialect, const adt::String& text, bool inlineValue, adt::StringBuilder& out,
                     std::vector<SqlValue>& binds) {
  // Takes the same decision as AppendValueTo, on the bare text, so a text with an unquotable byte
  // is bound even when inline values are asked for.
  if (inlineValue && !TextNeedsBinding(dialect, adt::StringView(text))) {
    AppendStringLiteral(dialect, text.Text(), out);
    return;
  }
  out.AppendChar('?');
  SqlValue& v = binds.emplace_back();
  v.type = SQLV_STRING;
  v.text = text;
}

void AppendIntValue(int32_t value, bool inlineValue, adt::StringBuilder& out, std::vector<SqlValue>& binds) {
  if (inlineValue) {
    out.AppendInt(value);
    return;
  }
  out.AppendChar('?');
  SqlValue& v = binds.emplace_back();
  v.type = SQLV_INT;
  v.intValue = value;
}

void AppendDoubleValue(const SqlDialect& dialect, double value, int32_t type, bool inlineValue,
                       adt::StringBuilder& out, std::vector<SqlValue>& binds) {
  if (inlineValue) {
    // Dates and plain numbers share the double field; only the type tells a day number from an
    // ordinary number.
    if (type == SQLV_DATE)
      AppendDateLiteral(dialect, value, out);
    else
      AppendDoubleLiteral(value, out);
    return;
  }
  out.AppendChar('?');
  SqlValue& v = binds.emplace_back();
  v.type = type;
  v.doubleValue = value;
}

void AppendConstantLiteral(const SqlDialect& dialect, bool quoteConstants, int32_t resultKind,
                           const ExpressionToken& token, adt::StringBuilder& out) {
  switch (token.valueKind) {
    case kConstInt:
      // A constant marked as boolean is written as a word whatever quoteConstants says; an
      // unmarked integer becomes one only for a boolean result with quoting on.
      if (token.boolMark == 1 || (quoteConstants && resultKind == 7)) {
        AppendBoolWord(dialect, token.intValue != 0, out);
      } else if (quoteConstants && resultKind == 3) {
        out.AppendChar('\'').AppendInt(token.intValue).AppendChar('\'');
      } else {
        out.AppendInt(token.intValue);
      }
      return;
    case kConstDouble:
    case kConstNumber: {
      const bool quote = quoteConstants && resultKind == 3;
      if (quote) out.AppendChar('\'');
      AppendCompletedDouble(token.value, out);
      if (quote) out.AppendChar('\'');
      return;
    }
    case kConstDate: AppendDateLiteral(dialect, token.value, out); return;
    case kConstText:
      if (dialect.appendStringLiteral)
        dialect.appendStringLiteral(token.text.Text(), out, dialect.concatOperator);
      else
        AppendQuotedString(token.text.Text(), out, dialect.concatOperator);
      return;
    case kConstInterval:
      if (WritesIntervalsAsDays(dialect)) {
        AppendDoubleLiteral(token.value, out);
      } else {
        const double seconds = token.value * 86400.0;
        // The bound stays just under the int64 limit of about 9.22e18, so the cast below is
        // defined. The message shows the value in days, as the token holds it.
        if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.2e18) ThrowWithNumber(msg::kNumberNotFinite, token.value);
        // Part seconds are dropped toward zero: 1.5 days give interval '129600' second, and -0.5
        // days give '-43200'.
        const auto whole = int64_t(seconds);
        out.AppendText("interval '");
        if (whole < 0) out.AppendChar('-');
        // The magnitude is formed in unsigned arithmetic, where negation cannot overflow; the sign
        // has already been written.
        out.AppendUInt64(whole < 0 ? uint64_t(0) - uint64_t(whole) : uint64_t(whole)).AppendText("' second");
      }
      return;
    // A token with no known constant kind gets a neutral value for the result: 0 for the numeric
    // kinds listed, an empty text for kind 3, otherwise null, cast where the dialect has a hook
    // for it.
    default:
      switch (resultKind) {
        case 1: case 2: case 5: out.AppendChar('0'); return;
        case 3: out.AppendText("''"); return;
        default:
          out.AppendText("null");
          if (dialect.appendTypeCast) dialect.appendTypeCast(out, resultKind);
          return;
      }
  }
}

bool AppendUnboundConstantLiteral(const SqlDialect& dialect, bool quoteConstants, int32_t resultKind,
                                  const ExpressionToken& token, adt::StringBuilder& out) {
  const adt::StringView text(token.text);
  if (token.valueKind != kConstText) {
    AppendConstantLiteral(dialect, quoteConstants, resultKind, token, out);
    return true;
  }
  // The length test keeps memchr away from the data pointer of an empty text. Refusing a zero byte
  // here matters because AppendConstantLiteral passes the text on as a zero-terminated string.
  if (text.Length() > 0 && std::memchr(text.Data(), 0, size_t(text.Length()))) return false;
  const bool escapes = (dialect.flags & DF_BACKSLASH_ESCAPES) && text.Length() > 0 &&
                       (std::memchr(text.Data(), '\\', size_t(text.Length())) ||
                        std::memchr(text.Data(), '\'', size_t(text.Length())));
  if (!escapes) {
    AppendConstantLiteral(dialect, quoteConstants, resultKind, token, out);
    return true;
  }
  // One literal, whatever "||" means to the engine: a backslash doubled, a quote doubled.
  out.AppendChar('\'');
  for (uint64_t i = 0; i < text.Length(); ++i) {
    // Writes the character an extra time before its normal copy: a\b'c becomes 'a\\b''c'.
    if (text[i] == '\\' || text[i] == '\'') out.AppendChar(text[i]);
    out.AppendChar(text[i]);
  }
  out.AppendChar('\'');
  return true;
}

}  // namespace sqlgen
