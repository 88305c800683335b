// The agent's guard on Windows: a stack overflow, a raised software code and an access violation
// on the agent's thread each end the process with exit code 1 after the line and its stack
// reached the log file (the log was asynchronous when it happened).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/child_process.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AgentGuardTest, EveryStructuredExceptionGivesTheLineAndExitCode1) {
  for (const char* mode : {"overflow", "raise", "access"}) {
    char folder[MAX_PATH + 1] = "";
    ASSERT_NE(::GetTempPathA(sizeof folder, folder), 0u);
    const std::string base = std::string(folder) + "qvx_guard_probe_" + mode;
    std::remove((base + ".log").c_str());
    plat::ChildProcess child;
    ASSERT_TRUE(plat::StartChild({QVX_GUARD_PROBE, base, mode}, {}, &child)) << mode;
    int exitCode = -1;
    ASSERT_TRUE(plat::WaitChild(child, 60000, &exitCode)) << mode;
    EXPECT_EQ(exitCode, 1) << mode;
    const std::string log = ReadAll(base + ".log");
    const size_t at = log.find("qvx terminated: system exception\r\nStack [");
    EXPECT_NE(at, std::string::npos) << mode << ":\n" << log;
    std::remove((base + ".log").c_str());
  }
}

}  // namespace
