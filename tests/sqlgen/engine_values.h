// Bind values of the generator as the engine harness takes them.
#pragma once
#include "sqlgen/values.h"
#include "tests/engines/engine.h"

namespace sqlgen::test {

inline engines::Value ToEngine(const SqlValue& v) {
  using engines::Value;
  if (v.isNull) return Value::Null();
  switch (v.type) {
    case SQLV_INT: return Value::Int(v.intValue);
    case SQLV_BOOL: return Value::Bool(v.intValue != 0);
    case SQLV_DOUBLE: return Value::Double(v.doubleValue);
    case SQLV_DATE: return Value::Timestamp(v.doubleValue);
    case SQLV_STRING: case SQLV_TEXT: return Value::Text1251(v.text.Text());
    default: return Value::Null();
  }
}

}  // namespace sqlgen::test
