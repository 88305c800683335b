// The spell checker tests' fixture: a temporary home folder and executable folder for the
// dictionary set, its log lines captured, the set unloaded after each case.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "agentlib/settings.h"
#include "natives/spell_dictionaries.h"

namespace natives::spell::test {

inline std::vector<std::string> LogLines;
inline void Sink(int level, const char* text) { LogLines.push_back(std::to_string(level) + " " + text); }

class SpellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ResetAgentSettings();
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("qvx-spell-" + std::to_string(rd()));
    home_ = dir_ / "home";
    root_ = dir_ / "root";
    std::filesystem::create_directories(home_ / "dictionaries");
    std::filesystem::create_directories(root_);
    std::snprintf(host::Settings.HomePath, sizeof host::Settings.HomePath, "%s", home_.string().c_str());
    std::snprintf(host::Settings.RootPath, sizeof host::Settings.RootPath, "%s", root_.string().c_str());
    LogLines.clear();
    adt::LogCallback = Sink;
  }
  void TearDown() override {
    Uninitialize();
    adt::LogCallback = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The log lines ("<level> <text>") that begin with the text.
  static int CountLog(const std::string& start) {
    int n = 0;
    for (const std::string& l : LogLines) n += l.rfind(start, 0) == 0;
    return n;
  }
  static bool HasLog(const std::string& start) { return CountLog(start) > 0; }

  std::filesystem::path dir_, home_, root_;
};

}  // namespace natives::spell::test
