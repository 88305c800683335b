// Bind values of the generator as the engine harness takes them, and generated statements run
// on an engine.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlgen/values.h"
#include "tests/engines/engine.h"
#include "tests/sqlgen/tag_dump.h"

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

// Runs a generated statement (Windows-1251) with its bind values: it must count one value per
// "?"; a refusal by the engine is a test failure that names the statement and gives no rows.
inline engines::Rows ExecGenerated(engines::Engine& engine, const std::string& sql, const std::vector<SqlValue>& values,
                                   bool backslashEscapes = false) {
  EXPECT_EQ(size_t(CountBindMarkers(sql, backslashEscapes)), values.size()) << engines::Utf8Of1251(sql);
  std::vector<engines::Value> binds;
  for (const SqlValue& v : values) binds.push_back(ToEngine(v));
  try {
    return engine.Exec(sql, binds, engines::Charset::Win1251);
  } catch (const engines::EngineError& e) {
    ADD_FAILURE() << e.message() << "\n" << engines::Utf8Of1251(sql);
  }
  return {};
}

}  // namespace sqlgen::test
