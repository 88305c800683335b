// The log-flush thread with the real log writer: lines of other threads reach the main log
// within the flush period, and the last lines are written when the thread stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/threads.h"
#include "host/flush_log_thread.h"
#include "platform/threads.h"

namespace fs = std::filesystem;

namespace {

class FlushLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adt::LogCallback = nullptr;
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("qvx-flush-" + std::to_string(rd()));
    fs::create_directories(dir_);
    adt::SetLogBasePath((dir_ / "agent").string().c_str());
    adt::SetLogRetention(0);  // one main file: agent.log
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string MainLog() const {
    std::ifstream in(dir_ / "agent.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits for the text in the main log; the thread writes within its period, so a second is
  // far more than it needs.
  bool Reaches(const std::string& text) const {
    for (int i = 0; i < 200; ++i) {
      if (MainLog().find(text) != std::string::npos) return true;
      plat::Sleep(10);
    }
    return false;
  }

  fs::path dir_;
};

TEST_F(FlushLogTest, LinesOfOtherThreadsReachTheFileAndTheLastOnesAtStop) {
  {
    adt::GenericTaskList tasks;
    auto* flush = new host::FlushLogThread;
    EXPECT_EQ(flush->type, 6);
    tasks.Start(flush);
    while (!flush->started.load()) plat::Sleep(2);
    EXPECT_TRUE(adt::AsyncLogMode());

    std::thread writer([] {
      for (int i = 0; i < 50; ++i) adt::SystemAsyncPushLog(adt::kLogInfo, ("line " + std::to_string(i)).c_str());
    });
    writer.join();
    EXPECT_TRUE(Reaches("line 49\r\n"));
    const std::string log = MainLog();
    EXPECT_NE(log.find("INFO  line 0\r\n"), std::string::npos);

    // Lines pushed just before the stop are written by its last flush.
    adt::SystemAsyncPushLog(adt::kLogInfo, "last words");
    adt::SystemAsyncPushLog(adt::kLogError, "last error");
  }
  EXPECT_FALSE(adt::AsyncLogMode());
  const std::string log = MainLog();
  EXPECT_NE(log.find("INFO  last words\r\n"), std::string::npos);
  EXPECT_NE(log.find("last error\r\n"), std::string::npos);
  std::ifstream err(dir_ / "agent.err", std::ios::binary);
  std::stringstream s;
  s << err.rdbuf();
  EXPECT_NE(s.str().find("last error\r\n"), std::string::npos);
  // Synchronous again: a line goes straight to the file.
  adt::SystemAsyncPushLog(adt::kLogInfo, "after stop");
  EXPECT_NE(MainLog().find("after stop"), std::string::npos);
}

}  // namespace
