// Parameters: the definition's parameter block, the request's parameter values, value block
// and IN-list conditions, and their conversion (date functions, constants, date periods).
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/dates.h"
#include "base/exceptions.h"
#include "sqlgen/messages.h"
#include "sqlgen/readers.h"

namespace sqlgen {

namespace {

// Decides whether a text value is turned into a number: ReadParams and ReadParamValues send texts
// of these data types through ParseParamNumber and keep the others as text.
bool IsNumericDataType(int32_t dataType) noexcept {
  return dataType == 2 || dataType == 5 || dataType == 6 || dataType == 10;
}

// An integer for a parameter of data type 7 is stored as SQLV_BOOL. The returned reference lasts
// only until the next append to p.values.
SqlValue& AppendInt(SearchParam& p, int32_t value) {
  return p.values.emplace_back(SqlValue::Int(value, p.dataType == 7 ? SQLV_BOOL : SQLV_INT));
}

SqlValue& AppendNull(SearchParam& p, int32_t type = SQLV_NONE) { return p.values.emplace_back(SqlValue::Null(type)); }

// UTF-16 code units, little-endian, as the item carries them.
adt::WString ReadWide(adt::TaggedReader& r) {
  adt::String bytes;
  r.ReadString(bytes);
  // A code unit takes two bytes, so an odd length is refused before the halving below could drop
  // the last byte.
  if (bytes.Length() % 2) adt::ThrowInvalidTagSize(r.Tag(), uint32_t(bytes.Length() + 1), uint32_t(bytes.Length()));
  adt::WString wide;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.Text());
  std::vector<char16_t> units(size_t(bytes.Length() / 2));
  // Low byte first, whatever the machine's byte order: the bytes 41 04 become the unit 0x0441.
  for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(b[2 * i] | b[2 * i + 1] << 8);
  wide.Assign(units.data(), int64_t(units.size()));
  return wide;
}

[[noreturn]] void ThrowBadValue(const char* text, int32_t paramId, const char* value) {
  adt::StringBuilder b;
  b.AppendText(text).AppendInt(paramId).AppendText("): \"").AppendText(value).AppendChar('"');
  throw adt::Exception(b.Data());
}

// After a block: every parameter not converted yet is converted once.
void ConvertPending(SqlSearch& search, std::vector<SearchParam>& list) {
  // The flag matters because ApplyParamConversion is not repeatable: a period's date becomes two
  // dates, and a second run would widen those two into four. The whole list is walked, so
  // parameters left pending by earlier blocks are converted too.
  for (SearchParam& p : list) {
    if (p.converted) continue;
    search.ApplyParamConversion(p);
    p.converted = 1;
  }
}

}  // namespace

// Only the type is set here; the caller fills the matching member (doubleValue, intValue or text)
// through the returned reference, before anything else is appended.
SqlValue& AppendTypedParamValue(SearchParam& param, int32_t carriedType) {
  if (carriedType == SQLV_INT && param.dataType == 7) carriedType = SQLV_BOOL;
  SqlValue& v = param.values.emplace_back();
  v.type = carriedType;
  return v;
}

double ParseParamNumber(const adt::String& text, int32_t paramId) {
  const char* begin = text.Text();
  const char* end = begin + text.Length();
  while (begin < end && (*begin == ' ' || *begin == '\t' || *begin == '\r' || *begin == '\n')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
  if (begin == end) return 0;  // an empty text is 0, as it always was
  // The sign is stepped over for this check only. In "+-5" the character after the plus is a
  // minus, so the text is refused.
  const char* digits = begin;
  if (*digits == '+' || *digits == '-') ++digits;
  // Only decimal digits and a point may start the number: no "nan", "inf" or hex forms.
  const bool decimal = digits < end && ((*digits >= '0' && *digits <= '9') || *digits == '.') &&
                       !(digits + 1 < end && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'));
  double value = 0;
  if (decimal) {
    // std::from_chars accepts a leading minus but no plus, so a plus is dropped first.
    const char* from = *begin == '+' ? begin + 1 : begin;
    // Parsing must use up the whole trimmed text: "1,5" stops at the comma and falls through to
    // the throw, as does an overflowing "1e999", which returns an error code.
    const auto [ptr, ec] = std::from_chars(from, end, value, std::chars_format::general);
    if (ec == std::errc() && ptr == end && std::isfinite(value)) return value;
  }
  ThrowBadValue(msg::kBadParamNumber, paramId, text.Text());
}

bool IsPeriodCode(int32_t type) noexcept {
  return type == 401 || type == 402 || type == 403 || type == 411 || type == 412 || type == 452;
}

void PeriodBounds(int32_t type, double day, int32_t paramId, double& start, double& end) {
  // This test must come before the cast to int32_t below, which is undefined for NaN and for
  // values outside the integer's range.
  if (!std::isfinite(day) || std::fabs(day) > 2958466.0) {  // beyond 9999-12-31
    adt::StringBuilder b;
    adt::FormatDouble(b, day);
    ThrowBadValue(msg::kBadParamDate, paramId, b.Data());
  }
  // The cast drops the fraction toward zero, so -1.25 gives day -1 and a fraction of -0.25; only
  // the fraction's size is a time of day.
  int32_t n = int32_t(day);
  const double fraction = day - n;
  // A time that rounds to a full day in milliseconds belongs to the next day: 45000.999999999
  // yields 86400000 here, and n becomes 45001 instead of 45000.
  if (int64_t(std::fabs(fraction) * 86400000.0 + 0.5) >= 86400000) ++n;
  adt::DateTimeParts d;
  adt::DecodeDate(n, &d);
  auto encode = [](int32_t year, int32_t month, int32_t dayOfMonth) {
    adt::DateTimeParts p;
    p.year = year;
    p.month = month;
    p.day = dayOfMonth;
    return adt::EncodeDateTime(p);
  };
  switch (type) {
    case 401:
    case 412:
      start = n;
      // The next midnight is the next day number, also before 1899-12-30 where the time of
      // day counts away from zero.
      end = n + 1.0;
      break;
    case 402:
    case 452:
      start = encode(d.year, d.month, 1);
      end = encode(d.year, d.month, adt::DaysInMonth(d.month, d.year));
      break;
    case 403:
      start = encode(d.year, 1, 1);
      end = encode(d.year, 12, 31);
      break;
    case 411: {
      // Integer division finds the quarter's first month: for August, (8 - 1) / 3 * 3 + 1 = 7, so
      // the period runs from July 1 to September 30.
      const int32_t first = (d.month - 1) / 3 * 3 + 1;
      start = encode(d.year, first, 1);
      end = encode(d.year, first + 2, adt::DaysInMonth(first + 2, d.year));
      break;
    }
    default: start = end = day;
  }
}

// Works in two stages: the host first supplies the value of a date function or constant, then
// dates of a period type are replaced by the bounds from PeriodBounds. Without a host the first
// stage is skipped and the codes stay in place.
void SqlSearch::ApplyParamConversion(SearchParam& p) {
  if (host) {
    HostCallbacks& h = RequireHost(host);
    if (!p.isNull) {
      if (p.dateFunction) {
        const double day = h.CalcDateFunction(p.dateFunction);
        // Both codes are cleared so that a later call does not ask the host again. A date function
        // thus wins over a constant, and its result replaces any values read before; it is stored
        // only for data type 4.
        p.dateFunction = 0;
        p.constantId = 0;
        p.isNull = 0;
        p.values.clear();
        if (p.dataType == 4) p.values.push_back(SqlValue::Double(day, SQLV_DATE));
      } else if (p.constantId) {
        h.LoadConstantValue(p);
      }
    }
  }
  // The first value's type decides for the whole list; an empty list or a type without a period
  // code is left as it is.
  if (p.values.empty() || p.values[0].type != SQLV_DATE || !IsPeriodCode(p.type)) return;
  // Bounds are stored as neighbouring pairs, so two dates a and b become a's start, a's end, b's
  // start, b's end. A separate vector is needed because p.values is still being walked.
  std::vector<SqlValue> widened;
  widened.reserve(p.values.size() * 2);
  for (const SqlValue& v : p.values) {
    if (v.isNull) {  // a NULL stays NULL at both ends
      widened.push_back(SqlValue::Null(SQLV_DATE));
      widened.push_back(SqlValue::Null(SQLV_DATE));
      continue;
    }
    // Only the first value was checked to be a date; integers and booleans further on keep their
    // number in intValue.
    const double day = v.type == SQLV_INT || v.type == SQLV_BOOL ? v.intValue : v.doubleValue;
    double start, end;
    PeriodBounds(p.type, day, p.id, start, end);
    widened.push_back(SqlValue::Double(start, SQLV_DATE));
    widened.push_back(SqlValue::Double(end, SQLV_DATE));
  }
  p.values = std::move(widened);
  // BuildProcedureCall relies on this flag: it halves the list, so that a single period passes
  // just its start.
  p.isPeriod = 1;
}

// Tag 1 opens a parameter and the tags after it apply to that one. With reset, values and NULL
// state already held for the id are dropped; without it, new values are added behind the old ones.
void SqlSearch::ReadParams(adt::TaggedReader& r, std::vector<SearchParam>& target, bool reset) {
  int32_t current = -1;  // an index: target grows while the block is read
  while (uint8_t tag = r.NextTag()) {
    if (tag == 1) {
      uint8_t pair[8];
      r.ReadValue(pair, sizeof pair);
      int32_t id, dataType;
      std::memcpy(&id, pair, 4);
      std::memcpy(&dataType, pair + 4, 4);
      SearchParam& p = FindOrAddSearchParam(target, id);
      // The reference is turned into an index at once, since adding another parameter may move the
      // vector's storage.
      current = int32_t(&p - target.data());
      p.dataType = dataType;
      p.converted = 0;
      if (reset) {
        p.isNull = 0;
        p.values.clear();
      }
      continue;
    }
    if (current < 0) continue;  // attributes before the first parameter
    SearchParam& p = target[size_t(current)];
    switch (tag) {
      case 3: p.type = r.ReadInt(); break;
      case 7: p.isNull = 1; break;
      case 9: p.dateFunction = r.ReadInt(); break;
      case 10: AppendInt(p, r.ReadInt()); break;
      case 11: p.values.push_back(SqlValue::Double(r.ReadDouble())); break;
      case 12: {
        adt::String text;
        r.ReadString(text);
        if (IsNumericDataType(p.dataType))
          p.values.push_back(SqlValue::Double(ParseParamNumber(text, p.id)));
        else
          p.values.push_back(SqlValue::Text(text));
        break;
      }
      case 13: p.values.push_back(SqlValue::Double(r.ReadDouble(), SQLV_DATE)); break;
      case 14: AppendNull(p); break;
      case 16: r.ReadString(p.name); break;
      case 17: p.constantId = r.ReadInt(); break;
      case 21: p.mappedId = r.ReadInt(); break;
      // Either key discards the values and the NULL mark read so far, so only values that follow
      // it in the block count.
      case 32:
      case 33:
        (tag == 32 ? p.tableKey : p.fieldId) = r.ReadInt();
        p.isNull = 0;
        p.values.clear();
        break;
      default: break;
    }
  }
  // Conversion waits for the end of the block because the period type (tag 3) may arrive after the
  // values it applies to.
  ConvertPending(*this, target);
}

// Request values replace those held for the same id: tag 1 empties the parameter and its codes, so
// an id sent twice keeps only its last set. Data type and period type are not carried here and
// stay as they were.
void SqlSearch::ReadParamValues(adt::TaggedReader& request) {
  auto r = ReadNested(request);
  const bool emptyIsNull = (dialect.flags & DF_EMPTY_STRING_IS_NULL) != 0;
  auto serverDate = [&](const SearchParam& p, double date) {
    return RequireHost(host).ToServerTimeByFormat(date, p.type);
  };
  int32_t current = -1;
  while (uint8_t tag = r->NextTag()) {
    if (tag == 1) {
      SearchParam& p = FindOrAddSearchParam(params, r->ReadInt());
      current = int32_t(&p - params.data());
      p.isPeriod = 0;
      p.values.clear();
      p.isNull = 0;
      p.dateFunction = 0;
      p.constantId = 0;
      continue;
    }
    if (current < 0) continue;
    SearchParam& p = params[size_t(current)];
    switch (tag) {
      case 2: AppendNull(p); break;
      case 3: AppendInt(p, r->ReadInt()); break;
      case 4: p.values.push_back(SqlValue::Double(r->ReadDouble())); break;
      case 5:
      case 8:
      case 9: {
        const double date = r->ReadDouble();
        // Tags 8 and 9 mark the parameter as a period themselves; each still adds one date, just
        // as tag 5 does.
        if (tag != 5) p.isPeriod = 1;
        p.values.push_back(SqlValue::Double(serverDate(p, date), SQLV_DATE));
        break;
      }
      case 6: {
        adt::String text;
        r->ReadString(text);
        // The empty test precedes the numeric one: for a numeric parameter an empty text is NULL
        // in a dialect with this flag, and 0 through ParseParamNumber in the others.
        if (text.Length() == 0 && emptyIsNull)
          AppendNull(p);
        else if (IsNumericDataType(p.dataType))
          p.values.push_back(SqlValue::Double(ParseParamNumber(text, p.id)));
        else
          p.values.push_back(SqlValue::Text(text));
        break;
      }
      case 7:
        p.values.clear();
        p.isNull = 1;
        break;
      case 11: {
        adt::WString wide = ReadWide(*r);
        if (wide.Length() == 0 && emptyIsNull)
          AppendNull(p);
        else
          p.values.push_back(SqlValue::Wide(wide));
        break;
      }
      case 12:
      case 13:
        (tag == 12 ? p.dateFunction : p.constantId) = r->ReadInt();
        // Runs at once instead of through ConvertPending, so the value is in place before the next
        // tag is read.
        ApplyParamConversion(p);
        break;
      default: break;
    }
  }
}

void SqlSearch::ReadParamValueBlock(adt::TaggedReader& request) {
  auto r = ReadNested(request);
  int32_t current = -1;
  // Kept from the latest tag 1 so that a NULL in tag 14 gets the type of its parameter.
  int32_t lastDataType = 0;
  while (uint8_t tag = r->NextTag()) {
    if (tag == 1) {
      uint8_t pair[8];
      r->ReadValue(pair, sizeof pair);
      int32_t id;
      std::memcpy(&id, pair, 4);
      std::memcpy(&lastDataType, pair + 4, 4);
      SearchParam& p = FindOrAddSearchParam(params, id);
      current = int32_t(&p - params.data());
      p.dataType = lastDataType;
      p.values.clear();
      p.isNull = 0;
      p.converted = 0;
      continue;
    }
    if (current < 0) continue;
    SearchParam& p = params[size_t(current)];
    switch (tag) {
      case 3: p.type = r->ReadInt(); break;
      case 7:
        p.values.clear();
        p.isNull = 1;
        break;
      case 10: AppendInt(p, r->ReadInt()); break;
      case 11: p.values.push_back(SqlValue::Double(r->ReadDouble())); break;
      case 12: {
        adt::String text;
        r->ReadString(text);
        // Unlike in the other two readers, text stays text here even for a numeric data type.
        p.values.push_back(SqlValue::Text(text));
        break;
      }
      case 13: {
        const double date = r->ReadDouble();
        // The host converts with the type known at this moment, so tag 3 has to precede the date
        // to have an effect on it.
        p.values.push_back(SqlValue::Double(RequireHost(host).ToServerTimeByFormat(date, p.type), SQLV_DATE));
        break;
      }
      case 14: AppendNull(p, ValueTypeOfDataType(lastDataType)); break;
      case 16: r->ReadString(p.name); break;
      default: break;
    }
  }
  ConvertPending(*this, params);
}

// Tag 10 opens a condition on a field and tag 18 gives it a new parameter. Later values are
// collected in that parameter, or written straight into the right operand when there is none;
// there a second value overwrites the first.
void SqlSearch::ReadInListConditions(adt::TaggedReader& request) {
  auto r = ReadNested(request);
  SearchConditionList& list = conditions[1];
  int32_t condition = -1;  // indexes: both lists grow while the block is read
  int32_t param = -1;
  while (uint8_t tag = r->NextTag()) {
    if (tag == 10) {
      SearchCondition& c = list.items.emplace_back();
      c.left.kind = OPERAND_FIELD;
      c.left.value = 0;
      c.left.fieldId = r->ReadInt();
      condition = int32_t(list.items.size()) - 1;
      // Without this, values of the new field would be added to the previous condition's
      // parameter.
      param = -1;
      continue;
    }
    if (condition < 0) continue;  // values before the first field
    ConditionOperand& right = list.items[size_t(condition)].right;
    if (tag == 18) {
      const int32_t dataType = r->ReadInt();
      SearchParam& p = AppendNewSearchParam(params);
      p.dataType = dataType;
      param = int32_t(params.size()) - 1;
      // Resetting the operand removes any direct value read before the parameter was opened.
      right = ConditionOperand();
      right.kind = OPERAND_PARAM;
      right.value = p.id;
      continue;
    }
    SearchParam* p = param < 0 ? nullptr : &params[size_t(param)];
    switch (tag) {
      case 11:
      case 14:
      case 16: {
        const double number = r->ReadDouble();
        // Tags 11 and 14 are the same double inside a parameter; only a direct operand tells them
        // apart by its kind.
        const int32_t type = tag == 16 ? SQLV_DATE : SQLV_DOUBLE;
        if (p) {
          AppendTypedParamValue(*p, type).doubleValue = number;
        } else {
          right.kind = tag == 11 ? OPERAND_NUMBER : tag == 14 ? OPERAND_DOUBLE : OPERAND_DATE;
          right.number = number;
        }
        break;
      }
      case 12:
        if (p)
          AppendNull(*p, ValueTypeOfDataType(p->dataType));
        else
          right.kind = OPERAND_NULL;
        break;
      case 13: {
        const int32_t value = r->ReadInt();
        if (p) {
          // The type is passed as SQLV_INT, but AppendTypedParamValue stores SQLV_BOOL for data
          // type 7; the number is in intValue either way.
          AppendTypedParamValue(*p, SQLV_INT).intValue = value;
        } else {
          right.kind = OPERAND_INT;
          right.value = value;
        }
        break;
      }
      case 15: {
        adt::String text;
        r->ReadString(text);
        if (p) {
          AppendTypedParamValue(*p, SQLV_STRING).text = text;
        } else {
          right.kind = OPERAND_STRING;
          right.text = text;
        }
        break;
      }
      default: break;
    }
  }
}

}  // namespace sqlgen
