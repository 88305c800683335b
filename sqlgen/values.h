// Values and formula tokens of a search: the records literals are written from.
#pragma once
#include <cstdint>
#include <utility>

#include "base/strings.h"

namespace sqlgen {

enum SqlValueType : int32_t {
  SQLV_NONE = 0,
  SQLV_INT = 1,
  SQLV_DOUBLE = 2,
  SQLV_STRING = 3,
  SQLV_TEXT = 4,
  SQLV_DATE = 5,
  SQLV_WSTRING = 6,
  SQLV_BOOL = 7,
};

// One parameter or bind value. A new value is not null, of type SQLV_NONE, with empty texts;
// copies share texts.
struct SqlValue {
  uint8_t isNull = 0;
  int32_t type = SQLV_NONE;
  int32_t intValue = 0;       // SQLV_INT, SQLV_BOOL
  double doubleValue = 0;     // SQLV_DOUBLE, SQLV_DATE
  adt::String text;           // SQLV_STRING, SQLV_TEXT
  adt::WString wideText;      // SQLV_WSTRING
  int32_t carriedInt = 0;     // carried along by every copy
  adt::String carriedText;

  static SqlValue Null(int32_t type) {
    SqlValue v;
    v.isNull = 1;
    v.type = type;
    return v;
  }
  static SqlValue Int(int32_t value, int32_t type = SQLV_INT) {
    SqlValue v;
    v.type = type;
    v.intValue = value;
    return v;
  }
  static SqlValue Double(double value, int32_t type = SQLV_DOUBLE) {
    SqlValue v;
    v.type = type;
    v.doubleValue = value;
    return v;
  }
  static SqlValue Text(const adt::String& value, int32_t type = SQLV_STRING) {
    SqlValue v;
    v.type = type;
    v.text = value;
    return v;
  }
  static SqlValue Wide(const adt::WString& value) {
    SqlValue v;
    v.type = SQLV_WSTRING;
    v.wideText = value;
    return v;
  }
};

// Data type code of the metadata -> SqlValueType.
int32_t ValueTypeOfDataType(int32_t dataType) noexcept;

// Value kinds of a constant token.
enum : int32_t {
  kConstNull = 0,
  kConstInt = 1,
  kConstDouble = 2,
  kConstDate = 3,
  kConstText = 4,
  kConstNumber = 7,
  kConstInterval = 8,  // days
};

// One element of a formula or of a condition expression. A new token has every field 0
// and the empty text.
struct ExpressionToken {
  int32_t kind = 0;  // 0 table field, 1 operator or function, 2 constant, 3 parameter, 4 system field, 5 typed constant
  int32_t code = 0;
  int32_t tableKey = 0;
  int32_t fieldId = 0;
  int32_t braceCount = 0;
  int32_t valueKind = 0;
  int32_t declaredType = 0;
  int32_t intValue = 0;
  double value = 0;
  adt::String text;
  int32_t digits = 0;
  int32_t paramId = 0;
  int32_t boolMark = 0;  // 1 the integer is a boolean, 2 a boolean field read as a number
  uint8_t allNull = 0;
  uint8_t nullSafe1 = 0;
  uint8_t nullSafe2 = 0;
  uint8_t explicitNull = 0;  // not kept by copies

  ExpressionToken() = default;
  ExpressionToken(const ExpressionToken& o)
      : kind(o.kind), code(o.code), tableKey(o.tableKey), fieldId(o.fieldId), braceCount(o.braceCount),
        valueKind(o.valueKind), declaredType(o.declaredType), intValue(o.intValue), value(o.value), text(o.text),
        digits(o.digits), paramId(o.paramId), boolMark(o.boolMark), allNull(o.allNull), nullSafe1(o.nullSafe1),
        nullSafe2(o.nullSafe2) {}
  ExpressionToken& operator=(const ExpressionToken& o) {
    if (this != &o) {
      ExpressionToken copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  ExpressionToken(ExpressionToken&&) = default;
  ExpressionToken& operator=(ExpressionToken&&) = default;
};

}  // namespace sqlgen
