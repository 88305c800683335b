/*
 * Runs the log and path set-up against a temporary installation folder and checks the resulting
 * settings, folders, log files and console lines. A test hands over a command line with Args,
 * calls SetupLog, and then reads the global Settings and the log's base path; the home and updates
 * folders are resolved by later calls that build on what SetupLog stored. All of this state is
 * process-wide, so Reset runs before a test, after it and between the cases of a loop. Refused
 * input must leave no log folder or file behind.
 */
#include "host/log_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "host/command_line.h"
#include "agentlib/process_inputs.h"

using namespace adt::literal;
namespace fs = std::filesystem;

namespace {

// Receives what the log would print on the console, in order, through the writer that SetUp
// installs.
std::vector<std::string> gConsole;
void CaptureConsole(const char* text) { gConsole.push_back(text); }

// Applied to values before comparing, so that the tests do not depend on the separator of the
// system's own paths.
std::string Backslashes(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// A fresh installation folder <tmp>/qvx-log-N/agent holding qvx64.exe, which the tests
// report as the module's path.
class LogSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::temp_directory_path() / ("qvx-log-" + std::to_string(std::random_device{}()));
    fs::create_directories(top_ / "agent");
    exe_ = (top_ / "agent" / "qvx64.exe").string();
    std::ofstream(top_ / "agent" / "qvx64.exe") << "MZ";
    root_ = Backslashes((top_ / "agent").string());
    Reset();
    // Reset leaves the executable path and the console writer alone, so tests can call it between
    // cases without setting these two again.
    host::SetExecutablePath(exe_.c_str());
    host::SetLogConsoleWriter(CaptureConsole);
  }
  void TearDown() override {
    Reset();
    // Both hooks are process-wide and are cleared here so that later tests do not inherit them.
    host::SetExecutablePath(nullptr);
    host::SetLogConsoleWriter(nullptr);
    std::error_code ec;
    fs::remove_all(top_, ec);
  }
  // Puts back the globals that a set-up changes. It does not touch the disk, so folders made by
  // earlier cases of a loop remain.
  static void Reset() {
    host::ResetAgentSettings();
    host::SetProcessArguments(0, nullptr);
    host::TestStart = false;
    host::LogStartupEcho = true;
    adt::LogCallback = nullptr;
    adt::SetLogBasePath("");
    adt::SetLogRetention(0);
    adt::SetMainLogLimits(0, 0);
    gConsole.clear();
  }
  // The strings and the pointers to them are members because the argument array must stay valid
  // after this returns. The pointers are collected only once args_ has its final content, and a
  // new call invalidates the old ones.
  void Args(std::vector<std::string> args) {
    args_ = std::move(args);
    argv_.clear();
    for (const std::string& a : args_) argv_.push_back(a.c_str());
    host::SetProcessArguments(int(argv_.size()), argv_.data());
  }

  fs::path top_;
  std::string exe_;
  std::string root_;  // the installation folder as the agent names it
  std::vector<std::string> args_;
  std::vector<const char*> argv_;
};

// The first --agentid wins and switches match in any letter case. A switch without a value counts
// as absent. An .ini argument supplies the agent id, but not when --log is given. A log path loses
// its extension and, if relative, is placed under the installation folder, so "a.txt" becomes
// root\a.
TEST_F(LogSetup, LogPathsFollowTheSwitches) {
  const std::string abs = Backslashes((top_ / "logs").string());
  const struct {
    std::vector<std::string> args;
    std::string agentId, base, folder;
  } cases[] = {
      {{"qvx64"}, "", root_ + "\\log\\qvx64", root_ + "\\log"},
      {{"qvx64", "--agentid", "a1"}, "a1", root_ + "\\log\\a1\\a1", root_ + "\\log\\a1"},
      {{"qvx64", "--AGENTID", "a1", "--agentid", "a2"}, "a1", root_ + "\\log\\a1\\a1", root_ + "\\log\\a1"},
      {{"qvx64", "--agentid"}, "", root_ + "\\log\\qvx64", root_ + "\\log"},
      {{"qvx64", "agent7.ini"}, "agent7", root_ + "\\log\\agent7\\agent7", root_ + "\\log\\agent7"},
      // Only the file's name becomes the agent id, never a folder of the argument.
      {{"qvx64", "C:\\conf\\main.ini"}, "main", root_ + "\\log\\main\\main", root_ + "\\log\\main"},
      {{"qvx64", "../conf/x.ini"}, "x", root_ + "\\log\\x\\x", root_ + "\\log\\x"},
      {{"qvx64", "--log", abs + "\\a.log"}, "", abs + "\\a", abs},
      {{"qvx64", "--Log", "a.txt", "x.ini"}, "", root_ + "\\a", root_},
      {{"qvx64", "--log", "abc"}, "", root_ + "\\abc", root_},
      {{"qvx64", "--log"}, "", root_ + "\\log\\qvx64", root_ + "\\log"},
  };
  for (const auto& c : cases) {
    Reset();
    Args(c.args);
    host::SetupLog();
    // Labels a failure with the last argument of the case.
    const std::string what = c.args.back();
    EXPECT_STREQ(host::Settings.AgentID.Text(), c.agentId.c_str()) << what;
    EXPECT_EQ(Backslashes(adt::LogBasePath()), c.base) << what;
    EXPECT_STREQ(host::Settings.LogFolderPath, c.folder.c_str()) << what;
    EXPECT_STREQ(host::Settings.SysLogFileName.Text(), c.base.c_str()) << what;
    EXPECT_STREQ(host::Settings.RootPath, root_.c_str()) << what;
    EXPECT_STREQ(host::Settings.HomePath, root_.c_str()) << what;
    EXPECT_EQ(host::Settings.DisableLog, 0) << what;
    EXPECT_EQ(adt::LogCallback, &host::LogSink);
  }
  // Left over from the earlier cases; a named agent gets a folder of its own below log.
  EXPECT_TRUE(fs::is_directory(top_ / "agent" / "log" / "a1"));
  EXPECT_TRUE(fs::is_directory(top_ / "agent" / "log" / "main"));
  // The folder part of "C:\conf\main.ini" must not be used for the logs.
  EXPECT_FALSE(fs::exists(fs::path("C:\\conf\\main")));
}

// The first argument names another program in another folder, yet both the stored executable and
// the log base come from the module's path.
TEST_F(LogSetup, ExecutableIsTheModuleNotTheFirstArgument) {
  Args({"C:\\elsewhere\\other.exe"});
  host::SetupLog();
  EXPECT_EQ(Backslashes(host::Settings.ExeFileName), root_ + "\\qvx64.exe");
  EXPECT_EQ(Backslashes(adt::LogBasePath()), root_ + "\\log\\qvx64");
}

TEST_F(LogSetup, RetentionAndSizeLimit) {
  const struct {
    std::vector<std::string> args;
    // Kept when the command line has no --logtail; a switch replaces it, and a switch without a
    // value gives 0.
    int32_t preset;  // LogTailDays before the set-up
    int32_t retention;
  } cases[] = {
      {{"qvx64"}, 7, 7},
      {{"qvx64", "--logtail", "3"}, 7, 3},
      {{"qvx64", "--LOGTAIL", "0"}, 7, 0},
      {{"qvx64", "--logtail", "-1"}, 7, -1},
      {{"qvx64", "--logtail"}, 7, 0},
  };
  for (const auto& c : cases) {
    Reset();
    // A value that no case expects, so a set-up that never passes the retention on to the log
    // would be noticed.
    adt::SetLogRetention(99);
    host::Settings.LogTailDays = c.preset;
    Args(c.args);
    host::SetupLog();
    EXPECT_EQ(adt::LogRetention(), c.retention) << c.args.back();
    EXPECT_EQ(host::Settings.LogTailDays, c.retention) << c.args.back();
  }
}

TEST_F(LogSetup, StartLineIsLoggedAndEchoed) {
  // With a retention of 0 the lines go to the base name plus ".log", without a date, which is the
  // file opened below.
  Args({"qvx64", "--logtail", "0"});
  host::SetupLog();
  const std::string start = std::string("Запуск приложения \""_w1251) + host::Settings.ExeFileName + "\"";
  ASSERT_EQ(gConsole, std::vector<std::string>{start});
  std::ifstream in(top_ / "agent" / "log" / "qvx64.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The level mark in front and the line end behind show that the text is a complete log line.
  EXPECT_NE(text.str().find("SEC " + start + "\r\n"), std::string::npos) << text.str();
}

// A test start with neither --log nor an agent id switches the file log off and leaves the base
// empty.
TEST_F(LogSetup, TestStartWithoutLogOrAgentIdLogsNothing) {
  host::TestStart = true;
  Args({"qvx64", "-t"});
  host::SetupLog();
  EXPECT_EQ(host::Settings.DisableLog, 1);
  EXPECT_STREQ(adt::LogBasePath(), "");
  EXPECT_FALSE(fs::exists(top_ / "agent" / "log"));
  // Even a debug line reaches the console in this mode, while a normal start echoes only from
  // warning level up.
  host::LogSink(adt::kLogDebug, "every line on the console");
  EXPECT_EQ(gConsole, std::vector<std::string>{"every line on the console"});
}

TEST_F(LogSetup, SinkEchoesByLevelAndMode) {
  Args({"qvx64", "--logtail", "0"});
  host::SetupLog();
  // Drops the start line that SetupLog has just echoed.
  gConsole.clear();
  host::LogSink(adt::kLogInfo, "info");
  host::LogSink(adt::kLogWarn, "warn");
  host::LogSink(adt::kLogError, "err");
  // Ends the echo of the start-up phase, so "quiet" reaches only the file; ConsoleDialog then
  // turns the echo on for all levels, debug included.
  host::LogStartupEcho = false;
  host::LogSink(adt::kLogError, "quiet");
  host::Settings.ConsoleDialog = 1;
  host::LogSink(adt::kLogDebug, "console");
  EXPECT_EQ(gConsole, (std::vector<std::string>{"warn", "err", "console"}));

  std::ifstream in(top_ / "agent" / "log" / "qvx64.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The space before and the line end after the word keep a match from being a part of another
  // message.
  for (const char* line : {"info", "warn", "err", "quiet", "console"})
    EXPECT_NE(text.str().find(std::string(" ") + line + "\r\n"), std::string::npos) << line;

  host::Settings.DisableLog = 1;
  host::LogSink(adt::kLogError, "not in the file");
  // Opened anew because the first stream has already read the file to its end.
  std::ifstream again(top_ / "agent" / "log" / "qvx64.log", std::ios::binary);
  std::stringstream after;
  after << again.rdbuf();
  EXPECT_EQ(after.str().find("not in the file"), std::string::npos);
}

TEST_F(LogSetup, AgentIdThatLeadsOutOfTheLogFolderIsRefused) {
  // Covers both slashes, a drive colon, and names made only of dots, with or without a space
  // between them.
  for (const char* id : {"..\\..\\evil", "../evil", "a/b", "a\\b", "..", ". .", "C:evil", "..."}) {
    Reset();
    Args({"qvx64", "--agentid", id});
    try {
      host::SetupLog();
      ADD_FAILURE() << id;
    } catch (const adt::Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("invalid agent id \"") + id +
                    "\": the agent id names a log folder and may hold no \"\\\", \"/\", \":\", \"..\" nor control characters");
    }
    // Refused before any folder is made, even with a log path of its own.
    Args({"qvx64", "--log", "a.log", "--agentid", id});
    // Runs without a Reset in between: the id is checked even when --log means it would not be
    // needed for the folder.
    EXPECT_THROW(host::SetupLog(), adt::Exception) << id;
  }
  // Checked after the loop, so it covers all refused ids at once.
  EXPECT_FALSE(fs::exists(top_ / "agent" / "log"));
  EXPECT_FALSE(fs::exists(top_ / "evil"));
  // Dots inside a name are fine.
  Reset();
  // Two dots are refused only when they make up the name, so this id is used for both folder and
  // file.
  Args({"qvx64", "--agentid", "a..b"});
  host::SetupLog();
  EXPECT_EQ(Backslashes(adt::LogBasePath()), root_ + "\\log\\a..b\\a..b");
}

// Control bytes in the agent id or the log path would make folders of them and split log
// lines: refused before anything is made, shown as \xNN so that the refusal is one line.
TEST_F(LogSetup, ControlBytesInTheAgentIdOrTheLogPathAreRefused) {
  const std::string idRule = ": the agent id names a log folder and may hold no \"\\\", \"/\", \":\", \"..\" nor control characters";
  const std::string logRule = ": the log path names the log files and may hold no control characters";
  // The messages hold the bytes as visible \xNN text. The id may also come from an .ini name, and
  // a bad log path is reported even next to a good agent id.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--agentid", "a\nb"}, "invalid agent id \"a\\x0Ab\"" + idRule},
      {{"--agentid", "a\tb"}, "invalid agent id \"a\\x09b\"" + idRule},
      {{"--agentid", "\r"}, "invalid agent id \"\\x0D\"" + idRule},
      {{"--agentid", "\x1b[31mred"}, "invalid agent id \"\\x1B[31mred\"" + idRule},
      {{"--agentid", "a\x7f"}, "invalid agent id \"a\\x7F\"" + idRule},
      {{"agent\n1.ini"}, "invalid agent id \"agent\\x0A1\"" + idRule},
      {{"--log", "logs\\a\nb.log"}, "invalid log path \"logs\\a\\x0Ab.log\"" + logRule},
      {{"--log", "a\tb.log", "--agentid", "ok"}, "invalid log path \"a\\x09b.log\"" + logRule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Reset();
    // The program name goes first, since the switches are looked for after it.
    std::vector<std::string> args = {exe_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Args(args);
    // The early log of the "--log" switch takes no such path either.
    std::vector<char*> argv;
    // Points into the strings kept by Args, because this call takes writable arguments.
    for (std::string& a : args_) argv.push_back(a.data());
    // False in all cases, also in those that have no --log.
    EXPECT_FALSE(adt::InitLogFromArgs(int(argv.size()), argv.data()));
    ::testing::internal::CaptureStderr();
    try {
      host::SetupLog();
      ADD_FAILURE() << "accepted";
    } catch (const adt::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Standard error must hold the exception's text and a line end, nothing more.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message + "\n");
    EXPECT_EQ(host::Settings.DisableLog, 1);
  }
  std::vector<std::string> made;
  // Lists the whole tree after all cases, so a stray folder anywhere below top_ would show up. The
  // order of iteration is unspecified, hence the sort.
  for (const auto& entry : fs::recursive_directory_iterator(top_)) made.push_back(fs::relative(entry.path(), top_).generic_string());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"agent", "agent/qvx64.exe"}));
}

// The refusal goes to standard error and, logged as the start-up's end logs it, to the console
// only: no log file is made for it anywhere (the log has no base yet).
TEST_F(LogSetup, AgentIdRefusalMakesNoFile) {
  const fs::path cwd = fs::current_path();
  // A log file opened by a relative name would land here, inside the tree that is searched at the
  // end.
  fs::current_path(top_);
  Args({"qvx64", "--agentid", "../../x"});
  ::testing::internal::CaptureStderr();
  std::string what;
  try {
    host::SetupLog();
  } catch (const adt::Exception& e) {
    what = e.what();
  }
  // Still under the capture, so a copy of this line on standard error would break the comparison
  // below. It must reach the console writer although the set-up has thrown.
  adt::WriteLog(adt::kLogError, ("AMT10: " + what).c_str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Restored before the ASSERT, which leaves the test on failure, and before TearDown removes the
  // folder.
  fs::current_path(cwd);
  ASSERT_FALSE(what.empty());
  EXPECT_EQ(err, what + "\n");
  EXPECT_EQ(gConsole, std::vector<std::string>{"AMT10: " + what});
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(top_))
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), top_).generic_string());
  EXPECT_EQ(files, std::vector<std::string>{"agent/qvx64.exe"});
}

TEST_F(LogSetup, UncreatableLogFolderThrowsNamingIt) {
  // The "installation folder" is a file, so no folder can be made below it.
  std::ofstream(top_ / "blocker") << "x";
  const std::string exe = (top_ / "blocker" / "qvx64.exe").string();
  host::SetExecutablePath(exe.c_str());
  Args({"qvx64"});
  try {
    host::SetupLog();
    ADD_FAILURE();
  } catch (const adt::IOException& e) {
    const std::string folder = Backslashes((top_ / "blocker").string()) + "\\log";
    // The message must start with the quoted folder that could not be made, here blocker\log; the
    // system's reason after it is left open.
    EXPECT_EQ(Backslashes(e.what()).rfind("\"" + folder + "\": ", 0), 0u) << e.what();
  }
}

// The log adds up to 15 characters ("-YYYY-MM-DD.log") to its base: a base that leaves no room
// for them is refused, never cut into other file names.
TEST_F(LogSetup, LogBaseWithoutRoomForItsNamesIsRefused) {
  const std::string fits = "\\" + std::string(244, 'b');  // 245 + 15 = 260
  Args({"qvx64", "--log", fits + ".log"});
  host::SetupLog();
  // The leading backslash makes the path absolute, so nothing is put in front and the length stays
  // exactly 245.
  EXPECT_EQ(std::string(adt::LogBasePath()), fits);

  // 246 is the first length that fails, as 246 + 15 = 261 exceeds 260.
  for (size_t length : {246u, 250u, 256u}) {
    Reset();
    const std::string base = "\\" + std::string(length - 1, 'b');
    Args({"qvx64", "--log", base + ".log"});
    try {
      host::SetupLog();
      ADD_FAILURE() << length << " accepted";
    } catch (const adt::IOException& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + base + "\""), std::string::npos) << e.what();
    }
    // The refused base must not be left set, not even in a shortened form.
    EXPECT_STREQ(adt::LogBasePath(), "") << length;
  }
}

// Here the last switch wins, unlike --agentid, and a relative path is placed under the
// installation folder.
TEST_F(LogSetup, HomePath) {
  const struct {
    std::vector<std::string> args;
    std::string home;
  } cases[] = {
      {{"qvx64"}, root_},
      {{"qvx64", "--home.path", "rel"}, root_ + "\\rel"},
      {{"qvx64", "--HOME.PATH", "D:\\h"}, "D:\\h"},
      {{"qvx64", "--home.path", "D:\\h", "--home.path", "/srv/h"}, "/srv/h"},
  };
  for (const auto& c : cases) {
    Reset();
    Args(c.args);
    // Must run before ResolveHomePath: it stores the installation folder that is the default home
    // and the start of relative ones.
    host::SetupLog();
    host::ResolveHomePath();
    EXPECT_STREQ(host::Settings.HomePath, c.home.c_str()) << c.args.back();
  }
  Reset();
  Args({"qvx64", "--home.path", "x", "--home.path"});
  host::SetupLog();
  // A switch without a value is an error here, even though an earlier one had a value.
  EXPECT_THROW(host::ResolveHomePath(), host::InvalidParametersFollowing);
}

// An empty setting means updates\clients below the home folder, a relative one is placed below
// home, and an absolute one is used unchanged.
TEST_F(LogSetup, ClientUpdatesFolder) {
  const struct {
    std::vector<std::string> args;
    const char* updatePath;
    std::string patch;
  } cases[] = {
      {{"qvx64"}, "", root_ + "\\updates\\clients"},
      {{"qvx64", "--home.path", "D:\\h"}, "upd", "D:\\h\\upd"},
      {{"qvx64", "--home.path", "D:\\h"}, "E:\\u", "E:\\u"},
  };
  for (const auto& c : cases) {
    Reset();
    Args(c.args);
    host::SetupLog();
    host::ResolveHomePath();
    // Set after Reset, which would clear it, and before the call that reads it.
    host::Settings.PatchConfPath = c.updatePath;
    host::ResolveClientUpdatesPath();
    EXPECT_STREQ(host::Settings.PatchPath, c.patch.c_str()) << c.updatePath;
    EXPECT_STREQ(host::Settings.DumpPath, adt::LogBasePath()) << c.updatePath;
    // The dump path follows the log base and stays in the installation folder even when the home
    // is D:\h.
    EXPECT_EQ(Backslashes(host::Settings.DumpPath), root_ + "\\log\\qvx64");
  }
}

}  // namespace
