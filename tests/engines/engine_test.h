// Test cases over the real engines: TEST_P(EngineTest, ...) runs once per engine, and
// QVX_ENGINE_TESTS(EngineTest) instantiates them. ctest runs one process per engine (the filter
// "*/<engine>"), which starts its engine once.
#pragma once
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "tests/engines/engine.h"

namespace engines {

class EngineTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string why;
    engine_ = GetEngine(GetParam(), &why);
    if (!engine_) GTEST_SKIP() << "engine not installed: " << why;
    static bool reported = false;
    if (!reported) {
      reported = true;
      std::cout << GetParam() << " started in " << int(engine_->startMs) << " ms" << std::endl;
      ::testing::Test::RecordProperty("start_ms", int(engine_->startMs));
    }
  }
  Engine& engine() { return *engine_; }
  // SELECT <expressions> as the engine writes a one-row query without a table.
  std::string SelectOne(const std::string& expressions) { return "SELECT " + expressions + engine_->OneRowFrom(); }

 private:
  Engine* engine_ = nullptr;
};

inline std::string EngineTestName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace engines

#define QVX_ENGINE_TESTS(suite) \
  INSTANTIATE_TEST_SUITE_P(Engines, suite, ::testing::ValuesIn(::engines::EngineNames()), ::engines::EngineTestName)
