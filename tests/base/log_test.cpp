#include "base/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "base/cp1251_literal.h"
#include "base/files.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace {

namespace fs = std::filesystem;

adt::LogTime gNow{2024, 3, 20, 10, 11, 12, 13};
void FixedClock(adt::LogTime* out) { *out = gNow; }

// The lines a log overflow marker counts as dropped; none when the line is no marker.
std::optional<unsigned long long> OverflowLines(const std::string& line) {
  unsigned long long bytes = 0, lines = 0;
  const size_t marker = line.find("log overflow: ");
  if (marker == std::string::npos ||
      std::sscanf(line.c_str() + marker, "log overflow: %llu bytes (%llu lines)", &bytes, &lines) != 2)
    return std::nullopt;
  return lines;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qvx-log-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
    base_ = (dir_ / "agent").string();
    adt::SetLogBasePath(base_.c_str());
    adt::SetLogClock(FixedClock);
    adt::SetLogRetention(0);
    adt::SetLogErrSuffix("");
    adt::ResetLogProgramStart();  // every case writes as the process's first writer
  }
  void TearDown() override {
    adt::SetLogClock(nullptr);
    fs::remove_all(dir_);
  }
  std::string Read(const std::string& suffix) {
    std::ifstream in(base_ + suffix, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The file without its "Program start" line, when it has one.
  std::string Lines(const std::string& suffix) {
    std::string text = Read(suffix);
    if (text.find("] Program start: ") != std::string::npos) text.erase(0, text.find("\r\n") + 2);
    return text;
  }
  static std::string Prefix() {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "2024/03/20 10:11:12:013 [%u,%u] ", plat::CurrentProcessId(),
                  plat::CurrentThreadId());
    return buffer;
  }
  fs::path dir_;
  std::string base_;
};

std::vector<std::string> gConsole;
void CaptureConsole(const char* text) { gConsole.push_back(text); }

// A log file that cannot be opened, or that does not take a write (a full disk), is reported
// once, with its path and the system's text, on standard error and on the console; the lines
// after it go on without another report.
TEST_F(LogTest, FileThatCannotBeOpenedOrWrittenIsReportedOnce) {
  gConsole.clear();
  adt::SetLogFailureConsole(CaptureConsole);
  {
    std::ofstream(dir_ / "file") << "x";
  }
  const std::string blocked = (dir_ / "file" / "agent").string();  // a file stands where a folder should
  adt::SetLogBasePath(blocked.c_str());
  ::testing::internal::CaptureStderr();
  adt::SystemWriteLog(adt::kLogInfo, "one");
  adt::SystemWriteLog(adt::kLogError, "two");  // the main file and the side file
  adt::SystemWriteLog(adt::kLogInfo, "three");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(gConsole.size(), 2u) << err;
  const std::string opened = "log file cannot be opened: \"" + blocked + ".log\": ";
  EXPECT_EQ(gConsole[0].rfind(opened, 0), 0u) << gConsole[0];
  EXPECT_GT(gConsole[0].size(), opened.size()) << "the system's text";
  EXPECT_EQ(gConsole[1].rfind("log file cannot be opened: \"" + blocked + ".err\": ", 0), 0u) << gConsole[1];
  EXPECT_EQ(err, gConsole[0] + "\n" + gConsole[1] + "\n");

  // A full disk: the log file leads to the device that takes no byte.
  std::error_code ec;
  fs::create_symlink("/dev/full", base_ + ".log", ec);
  if (!ec && fs::exists("/dev/full")) {
    gConsole.clear();
    adt::SetLogBasePath(base_.c_str());
    ::testing::internal::CaptureStderr();
    adt::SystemWriteLog(adt::kLogInfo, "one");
    adt::SystemWriteLog(adt::kLogInfo, "two");
    err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(gConsole.size(), 1u) << err;
    EXPECT_EQ(gConsole[0], "log file cannot be written: \"" + base_ + ".log\": There is not enough space on the disk.");
    EXPECT_EQ(err, gConsole[0] + "\n");
  }
  adt::SetLogFailureConsole(nullptr);
}

// The path of a log file that cannot be opened is written as every value from outside is: a
// folder named with a line break and an escape sequence starts no line of its own, on standard
// error or on the console.
TEST_F(LogTest, PathOfAFileThatCannotBeOpenedCannotForgeALine) {
  gConsole.clear();
  adt::SetLogFailureConsole(CaptureConsole);
  {
    std::ofstream(dir_ / "file") << "x";
  }
  const std::string blocked = (dir_ / "file").string() + "/a\n2026/12/18 00:00:00:000 [1,1] SEC FORGED\x1B[31m";
  adt::SetLogBasePath(blocked.c_str());
  ::testing::internal::CaptureStderr();
  adt::SystemWriteLog(adt::kLogInfo, "one");
  const std::string err = ::testing::internal::GetCapturedStderr();
  adt::SetLogFailureConsole(nullptr);
  ASSERT_EQ(gConsole.size(), 1u) << err;
  const std::string opened = "log file cannot be opened: \"" + (dir_ / "file").string() +
                             "/a\\x0A2026/12/18 00:00:00:000 [1,1] SEC FORGED\\x1B[31m.log\": ";
  EXPECT_EQ(gConsole[0].rfind(opened, 0), 0u) << gConsole[0];
  EXPECT_EQ(gConsole[0].find_first_of("\r\n\x1B"), std::string::npos) << gConsole[0];
  EXPECT_EQ(err, gConsole[0] + "\n");
}

// The program's path in the "Program start" line is written the same way: a program started from
// such a folder forges no line. The case runs a copy of its own program from one.
TEST_F(LogTest, ProgramStartLineCannotForgeALine) {
  if (const char* base = std::getenv("QVX_LOG_START_BASE")) {  // the copy
    adt::SetLogBasePath(base);
    adt::SystemWriteLog(adt::kLogInfo, "written by the copy");
    return;
  }
  const fs::path folder = dir_ / "a\n2026/12/18 00:00:00:000 [1,1] SEC FORGED\x1B[31m";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) GTEST_SKIP() << "the system takes no such folder name";
  char self[adt::kMaxPath + 1];
  const uint32_t n = plat::ModuleFileName(self, sizeof self);
  ASSERT_GT(n, 0u);
  self[n < sizeof self ? n : adt::kMaxPath] = 0;
  const fs::path copy = folder / "log_test";
  fs::copy_file(self, copy, ec);
  ASSERT_FALSE(ec) << ec.message();
  plat::ChildProcess child;
  ASSERT_TRUE(plat::StartChild({copy.string(), "--gtest_filter=LogTest.ProgramStartLineCannotForgeALine"},
                               {{"QVX_LOG_START_BASE", base_}}, &child));
  int rc = -1;
  ASSERT_TRUE(plat::WaitChild(child, 60000, &rc));
  EXPECT_EQ(rc, 0);
  std::string path = copy.string();
  for (size_t at; (at = path.find('\n')) != std::string::npos;) path.replace(at, 1, "\\x0A");
  for (size_t at; (at = path.find('\x1B')) != std::string::npos;) path.replace(at, 1, "\\x1B");
  // Two lines: the copy's start and its line.
  const std::string log = Read(".log");
  const size_t end = log.find("\r\n");
  ASSERT_NE(end, std::string::npos) << log;
  const std::string first = log.substr(0, end);
  const std::string start = "] Program start: " + path + " logtail: 0";
  ASSERT_GE(first.size(), start.size()) << log;
  EXPECT_EQ(first.substr(first.size() - start.size()), start) << log;
  const std::string second = log.substr(end + 2);
  const std::string line = "INFO  written by the copy\r\n";
  ASSERT_GE(second.size(), line.size()) << log;
  EXPECT_EQ(second.substr(second.size() - line.size()), line) << log;
  EXPECT_EQ(second.find_first_of("\r\n\x1B"), second.size() - 2) << log;
  EXPECT_EQ(first.find_first_of("\r\n\x1B"), std::string::npos) << log;
}

TEST_F(LogTest, LinesGoToTheMainFileAndTheirSideFile) {
  adt::SetLogErrSuffix(" v5.2.3115r5");
  struct Case {
    int level;
    const char* word;
    const char* sideFile;
  };
  const Case cases[] = {
      {0, "DBG ", nullptr},   {1, "INFO  ", nullptr},          {2, "WARN ", nullptr},
      {3, "ERR  v5.2.3115r5 ", ".err"}, {4, "DDL ", ".ddl.log"}, {5, "DANGER ", ".danger.log"},
      {6, "SEC ", nullptr},   {9, " ", nullptr},
  };
  std::string expectedMain;
  for (const Case& c : cases) {
    const std::string line = Prefix() + c.word + "text " + std::to_string(c.level) + "\r\n";
    adt::SystemWriteLog(c.level, ("text " + std::to_string(c.level)).c_str());
    expectedMain += line;
    if (c.sideFile) {
      EXPECT_EQ(Lines(c.sideFile), line) << c.level;
    }
  }
  EXPECT_EQ(Lines(".log"), expectedMain);
  EXPECT_FALSE(fs::exists(base_ + ".warn"));
}

TEST_F(LogTest, FirstWriteOfTheProcessStartsWithProgramStart) {
  adt::SystemWriteLog(3, "first");  // goes to ".err" before the main file
  const std::string err = Read(".err");
  EXPECT_EQ(err.rfind("2024/03/20 10:11:12:013 [", 0), 0u);
  EXPECT_NE(err.find("] Program start: "), std::string::npos);
  EXPECT_NE(err.find(" logtail: 0\r\n" + Prefix() + "ERR first\r\n"), std::string::npos) << err;
  EXPECT_EQ(Read(".log"), Prefix() + "ERR first\r\n");
}

TEST_F(LogTest, AsyncLinesWaitForTheFlush) {
  adt::SetAsyncLogMode(true);
  adt::SystemAsyncPushLog(3, "async error");
  adt::SystemAsyncPushLog(2, "async warning");
  EXPECT_FALSE(fs::exists(base_ + ".log"));
  EXPECT_TRUE(adt::FlushSystemAsyncLog());
  EXPECT_EQ(Lines(".log"), Prefix() + "ERR async error\r\n" + Prefix() + "WARN async warning\r\n");
  EXPECT_EQ(Lines(".err"), Prefix() + "ERR async error\r\n");
  EXPECT_FALSE(adt::FlushSystemAsyncLog());
  adt::SystemAsyncPushLog(1, "last");
  adt::SetAsyncLogMode(false);  // flushes first
  EXPECT_NE(Lines(".log").find("INFO  last\r\n"), std::string::npos);
  adt::SystemAsyncPushLog(1, "sync again");
  EXPECT_NE(Lines(".log").find("INFO  sync again\r\n"), std::string::npos);
}

// A level outside the table has no word but keeps its line, in either mode, exactly once.
TEST_F(LogTest, AsyncPushOfAnyLevelWritesItsLineOnce) {
  adt::SystemAsyncPushLog(-1, "sync minus one");
  adt::SystemAsyncPushLog(7, "sync seven");
  adt::SetAsyncLogMode(true);
  adt::SystemAsyncPushLog(-2, "async minus two");
  adt::SetAsyncLogMode(false);
  EXPECT_EQ(Lines(".log"), Prefix() + " sync minus one\r\n" + Prefix() + " sync seven\r\n" + Prefix() +
                               " async minus two\r\n");
}

TEST_F(LogTest, DailyFilesKeepTheRetentionDays) {
  adt::SetLogRetention(7);
  std::vector<std::string> names;
  for (int day = 3; day <= 13; ++day) {
    char name[64];
    std::snprintf(name, sizeof name, "-2024-03-%02d.log", day);
    std::ofstream(base_ + name) << "old";
    names.push_back(name);
  }
  adt::SystemWriteLog(1, "today");
  EXPECT_TRUE(fs::exists(base_ + "-2024-03-03.log"));  // outside the nine days looked at
  for (int day = 4; day <= 12; ++day) EXPECT_FALSE(fs::exists(base_ + names[day - 3])) << day;
  EXPECT_TRUE(fs::exists(base_ + "-2024-03-13.log"));
  EXPECT_EQ(Lines("-2024-03-20.log"), Prefix() + "INFO  today\r\n");
  char day[16];
  std::snprintf(day, sizeof day, "%s", "-2024-03-20");
  adt::StringBuilder b;
  adt::AppendLogFileBase(b);
  EXPECT_EQ(std::string(b.Data()), base_ + day);
}

TEST_F(LogTest, FullSideFileIsCutToItsTail) {
  {
    std::ofstream out(base_ + ".err", std::ios::binary);
    std::string block(1024, 'a');
    for (int i = 0; i < 10 * 1024; ++i) {
      block[0] = char('A' + i % 26);
      out << block;
    }
  }
  const std::string before = Read(".err");
  ASSERT_EQ(before.size(), 0xA00000u);
  adt::WriteSideLog("new line\r\n", ".err");
  const std::string after = Read(".err");
  const std::string head = "Log above is cutted\n";
  ASSERT_EQ(after.rfind(head, 0), 0u);
  EXPECT_EQ(after.compare(head.size(), 0x100000, before, before.size() - 0x100000, 0x100000), 0);
  const std::string rest = after.substr(head.size() + 0x100000);
  EXPECT_NE(rest.find("] Program start: "), std::string::npos);  // first write of this process
  EXPECT_EQ(rest.substr(rest.size() - 10), "new line\r\n");
}

TEST_F(LogTest, RelativeLogSwitchIsJoinedToTheProgramFolder) {
  const std::string program = (dir_ / "p" / "prog.exe").string();
  fs::create_directories(dir_ / "p");
  std::vector<std::string> args = {program, "--other", "--log", "logs/agent.log"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ASSERT_TRUE(adt::InitLogFromArgs(int(argv.size()), argv.data()));
  EXPECT_TRUE(fs::is_directory(dir_ / "p" / "logs"));
  std::string base = adt::LogBasePath();
  for (char& c : base)
    if (c == '\\') c = '/';
  std::string expected = (dir_ / "p" / "logs" / "agent").string();
  for (char& c : expected)
    if (c == '\\') c = '/';
  EXPECT_EQ(base, expected);

  std::vector<char*> none = {argv[0], argv[1], argv[2]};  // "--log" as the last argument
  EXPECT_FALSE(adt::InitLogFromArgs(int(none.size()), none.data()));
}

// A base path that leaves no room for "-YYYY-MM-DD.log" would make the log write files under
// cut names (a 258-character base: ".e" for ".err", ".l" for ".log").
TEST_F(LogTest, BasePathMustLeaveRoomForTheLogsNames) {
  const std::string fits = "C:\\" + std::string(242, 'b');  // 245 + 15 = 260
  adt::SetLogBasePath(fits.c_str());
  adt::SetLogRetention(7);
  char name[adt::kMaxPath + 1];
  adt::LogFileName(name, 45371);  // 2024-03-20
  EXPECT_EQ(std::string(name), fits + "-2024-03-20.log");
  for (size_t length : {246u, 258u, 260u, 300u}) {
    const std::string tooLong = "C:\\" + std::string(length - 3, 'b');
    try {
      adt::SetLogBasePath(tooLong.c_str());
      ADD_FAILURE() << length << " accepted";
    } catch (const adt::IOException& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + tooLong + "\""), std::string::npos) << length;
    }
    EXPECT_EQ(std::string(adt::LogBasePath()), fits);
  }
  // The early "--log" scan sets no log for such a path; the set-up refuses it later.
  const std::string program = (dir_ / "prog.exe").string();
  std::string value = "C:\\" + std::string(250, 'b') + ".log";
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--log"), value.data()};
  EXPECT_FALSE(adt::InitLogFromArgs(int(argv.size()), argv.data()));
  EXPECT_EQ(std::string(adt::LogBasePath()), fits);
}

TEST_F(LogTest, ConcurrentLoggersLoseNoLine) {
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) adt::SystemWriteLog(1, ("line " + std::to_string(t) + "." + std::to_string(i)).c_str());
    });
  for (auto& th : threads) th.join();
  // Under load the pending text may pass its limit: those lines are dropped, and a marker line
  // counts them. Every line is either in the file once or counted by a marker, and each
  // thread's lines keep their order.
  std::istringstream in(Lines(".log"));
  std::set<std::string> seen;
  std::vector<int> last(kThreads, -1);
  unsigned long long dropped = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (const std::optional<unsigned long long> n = OverflowLines(line)) {
      dropped += *n;
      continue;
    }
    const size_t at = line.find("INFO  ");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_TRUE(seen.insert(line.substr(at + 6)).second) << line;
    int thread = -1, index = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + at + 6, "line %d.%d", &thread, &index), 2) << line;
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
    EXPECT_GT(index, last[size_t(thread)]) << line;
    last[size_t(thread)] = index;
  }
  EXPECT_EQ(seen.size() + dropped, size_t(kThreads * kLines));
}

// The base path replaced while other threads log and name the log's files: every name and
// every line belongs to the old path or the new one (the two of different lengths, in different
// folders), never to a path half replaced.
TEST_F(LogTest, BasePathReplacedWhileThreadsLogIsNeverTorn) {
  const std::string paths[2] = {(dir_ / "a" / "agent").string(),
                                (dir_ / "bbbbbbbbbbbbbbbbbbbbbbbb" / "other-name-that-is-longer").string()};
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "bbbbbbbbbbbbbbbbbbbbbbbb");
  adt::SetLogBasePath(paths[0].c_str());
  std::atomic<bool> done{false};
  std::atomic<long> flips{0};
  std::thread setter([&] {
    for (int i = 1; !done.load(); ++i) {
      adt::SetLogBasePath(paths[i % 2].c_str());
      flips.fetch_add(1);
    }
  });
  while (flips.load() == 0) std::this_thread::yield();

  constexpr int kNamers = 2, kLoggers = 2, kNames = 20000, kLines = 300;
  std::atomic<int> torn{0};
  std::mutex exampleLock;
  std::string example;
  auto isOneOf = [&](const std::string& name, const char* ending) {
    return name == paths[0] + ending || name == paths[1] + ending;
  };
  auto note = [&](const std::string& name) {
    if (torn.fetch_add(1) == 0) {
      std::lock_guard<std::mutex> guard(exampleLock);
      example = name;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kNamers; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kNames; ++i) {
        char name[adt::kMaxPath + 1];
        adt::LogFileName(name, 45371);
        if (!isOneOf(name, ".log")) note(name);
        adt::StringBuilder b;
        adt::AppendLogFileBase(b);
        if (!isOneOf(b.Data(), "")) note(b.Data());
        const std::string base = adt::LogBasePath();
        if (!isOneOf(base, "")) note(base);
      }
    });
  for (int t = 0; t < kLoggers; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        adt::SystemWriteLog(adt::kLogError, ("line " + std::to_string(t) + "." + std::to_string(i)).c_str());
    });
  for (auto& th : threads) th.join();
  done = true;
  setter.join();
  EXPECT_EQ(torn.load(), 0) << "e.g. " << example;

  std::set<std::string> expected;
  for (const std::string& p : paths) {
    expected.insert(p + ".log");
    expected.insert(p + ".err");
  }
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    if (!entry.is_directory()) {
      EXPECT_EQ(expected.count(entry.path().string()), 1u) << entry.path();
    }
  }

  // Each line is in one of the two side files exactly once; in the main files once, unless
  // the pending text overflowed and a marker counts it.
  auto count = [&](const char* ending, unsigned long long* dropped) {
    std::map<std::string, int> seen;
    for (const std::string& p : paths) {
      std::ifstream in(p + ending, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (const std::optional<unsigned long long> n = OverflowLines(line)) {
          *dropped += *n;
          continue;
        }
        const size_t at = line.find("ERR line ");
        if (at != std::string::npos) ++seen[line.substr(at + 4)];
      }
    }
    return seen;
  };
  unsigned long long sideDropped = 0, mainDropped = 0;
  const std::map<std::string, int> side = count(".err", &sideDropped);
  const std::map<std::string, int> main = count(".log", &mainDropped);
  EXPECT_EQ(side.size(), size_t(kLoggers * kLines));
  EXPECT_EQ(main.size() + mainDropped, size_t(kLoggers * kLines));
  for (const auto& [line, n] : side) EXPECT_EQ(n, 1) << line;
  for (const auto& [line, n] : main) EXPECT_EQ(n, 1) << line;
}

// Holds the first writer inside its main-file write while others log.
std::atomic<bool> gHoldWriter{false};
std::atomic<bool> gWriterHeld{false};
thread_local int tClockCalls = 0;
thread_local bool tIsWriter = false;
void BlockingClock(adt::LogTime* out) {
  *out = gNow;
  if (tIsWriter && gHoldWriter.load() && ++tClockCalls == 2) {  // the second call names the main file
    gWriterHeld = true;
    while (gHoldWriter.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(LogTest, OverfullPendingTextIsDroppedWithAMarker) {
  adt::SetLogClock(BlockingClock);
  gHoldWriter = true;
  std::thread writer([] {
    tIsWriter = true;
    adt::SystemWriteLog(1, "writer");
  });
  while (!gWriterHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string text(1000, 'x');
  for (int i = 0; i < 70; ++i) adt::SystemWriteLog(1, text.c_str());  // returns at once each time
  adt::SystemWriteLog(1, "after the drop");
  gHoldWriter = false;
  writer.join();
  const std::string log = Lines(".log");
  EXPECT_NE(log.find("INFO  writer\r\n"), std::string::npos);
  const size_t marker = log.find("WARN log overflow: ");
  ASSERT_NE(marker, std::string::npos) << log.substr(0, 300);
  EXPECT_NE(log.find(" lines) of log lines were dropped\r\n", marker), std::string::npos);
  EXPECT_NE(log.find("INFO  after the drop\r\n", marker), std::string::npos);
  // Every line is either in the file or counted by the marker.
  const size_t open = log.find(" (", marker);
  const int dropped = std::atoi(log.c_str() + open + 2);
  int written = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++written;
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(written + dropped, 70);
}

// A value from outside keeps its letters (Windows-1251 bytes from 0x80 up) and shows every
// control byte, DEL too, as \xNN; a limit keeps that many of its bytes and counts the rest.
TEST(LogValue, ControlBytesAsHexAndTheRestCounted) {
  using namespace adt::literal;
  const std::string left = " ... (ещё "_w1251;
  const std::string bytes = " байт не показано)"_w1251;
  const struct {
    std::string value;
    uint64_t limit;
    std::string shown;
  } cases[] = {
      {"plain", adt::kLogValueWhole, "plain"},
      {"", adt::kLogValueWhole, ""},
      {"a\r\n2026/12/18 00:00:00:000 [1,1] SEC forged", adt::kLogValueWhole,
       "a\\x0D\\x0A2026/12/18 00:00:00:000 [1,1] SEC forged"},
      {std::string("\0\x01\t\x1B[31m\x07\x1F\x7F", 11), adt::kLogValueWhole,
       "\\x00\\x01\\x09\\x1B[31m\\x07\\x1F\\x7F"},
      {std::string("Пароль "_w1251) + "\x80\x98\xFF", adt::kLogValueWhole, std::string("Пароль "_w1251) + "\x80\x98\xFF"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef" + left + "1" + bytes},
      {"\n\n\n\n", 2, "\\x0A\\x0A" + left + "2" + bytes},
      {"abc", 0, left + "3" + bytes},
  };
  for (const auto& c : cases) {
    adt::StringBuilder out;
    out.AppendText("> ");
    adt::AppendLogValue(out, adt::StringView(c.value.data(), c.value.size()), c.limit);
    EXPECT_EQ(std::string(out.Data(), size_t(out.Length())), "> " + c.shown) << c.value;
  }
  // A long value: the line stays within the limit, the count is exact.
  const std::string big(5 << 20, '\n');
  adt::StringBuilder out;
  adt::AppendLogValue(out, adt::StringView(big.data(), big.size()), adt::kLogValueVerboseLimit);
  std::string expected;
  for (uint64_t i = 0; i < adt::kLogValueVerboseLimit; ++i) expected += "\\x0A";
  expected += left + std::to_string(big.size() - adt::kLogValueVerboseLimit) + bytes;
  EXPECT_EQ(std::string(out.Data()), expected);
}

// A text of several lines is one entry: each line break continues it on a tab-indented line, a
// tab stays (a stack's indent), every other control byte is written as \xNN, so that no line
// erases the console's line or reads as two to a reader that parts lines at VT, FF or 0x1C-0x1E.
TEST(LogValue, OneEntryContinuesItsLinesAndEscapesTheRest) {
  const struct {
    std::string text;
    std::string entry;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a\r\nb\nc\rd\r\n\n", "a\r\n\tb\r\n\tc\r\n\td"},
      {"x\n\tat a.b(C.java:1)", "x\r\n\t\tat a.b(C.java:1)"},
      {"\x1b[2K\x1b[1G2026/12/18 00:00:00:000 [1,1] SEC forged", "\\x1B[2K\\x1B[1G2026/12/18 00:00:00:000 [1,1] SEC forged"},
      {std::string("a\vb\fc\x1c\x1d\x1e\x07\x7F\0z", 12), "a\\x0Bb\\x0Cc\\x1C\\x1D\\x1E\\x07\\x7F\\x00z"},
  };
  for (const auto& c : cases) {
    const adt::String entry = adt::OneLogEntry(adt::String(adt::StringView(c.text.data(), c.text.size())));
    EXPECT_EQ(std::string(entry.Text(), size_t(entry.Length())), c.entry) << c.text;
  }
}

// A hidden piece shows "***" and counts as those three bytes, whatever its length: no count
// tells the secret's length, and a cut never shows a part of it.
TEST(LogValue, HiddenPiecesCountAsTheirMark) {
  using namespace adt::literal;
  const auto note = [](int n) { return " ... (ещё "_w1251 + std::to_string(n) + " байт не показано)"_w1251; };
  adt::StringBuilder out;
  {
    adt::LogValueWriter w(out, 9);
    w.Text("pwd=");
    w.Hidden(4000);
    w.Text(";x=\r");
    w.End();
  }
  EXPECT_EQ(std::string(out.Data()), "pwd=***;x" + note(2));
  for (const uint64_t secret : {1u, 5000u}) {
    out.Clear();
    {
      adt::LogValueWriter w(out, 4);
      w.Text("ab");
      w.Hidden(secret);  // no room for its mark: left out, counted as 3
      w.Hidden(0);       // an empty value: nothing
      w.End();
    }
    EXPECT_EQ(std::string(out.Data()), "ab" + note(3));
  }
  // Text after a hidden piece that did not fit is left out too.
  out.Clear();
  {
    adt::LogValueWriter w(out, 4);
    w.Text("ab");
    w.Hidden(9);
    w.Text("cd");
    w.End();
  }
  EXPECT_EQ(std::string(out.Data()), "ab" + note(5));
}

}  // namespace
