/*
 * Checks what the agent logs while starting and how it edits PATH. The start-time report is built
 * from numbers alone, while the other tests use a fixture that resets the global settings and
 * routes log calls into gLines. Such a test fills Settings, calls the function under test and
 * compares the captured lines or the environment.
 */
#include "host/agent_main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "agentlib/settings.h"
#include "platform/process.h"

namespace host {
namespace {

std::string Report(uint32_t total, std::vector<uint32_t> measured) {
  // Each row is a label, a limit in msec and the measured msec, so measured must hold at least
  // four values, in this order.
  StartTimePhase phases[4] = {{"Read configuration: ", 1000, measured[0]},
                              {"Create JVM: ", 1000, measured[1]},
                              {"Init agent: ", 8000, measured[2]},
                              {"Connect to rv: ", 500, measured[3]}};
  adt::StringBuilder b;
  AppendStartTimeReport(b, total, phases, 4);
  return b.Data();
}

TEST(StartTimeReport, NamesOnlyThePhasesOverTheirThresholds) {
  // 10402 msec shows as 10 sec. 1001 is over 1000 and 501 is over 500, so both are named; 8000
  // only equals its limit and is left out.
  EXPECT_EQ(Report(10402, {900, 1001, 8000, 501}),
            "Agent start time 10 sec(Create JVM: 1001 msec;Connect to rv: 501 msec)");
  // With no phase over its limit the parentheses go too.
  EXPECT_EQ(Report(999, {100, 200, 300, 399}), "Agent start time 0 sec");
  // Seconds are cut, not rounded: 12520 gives 12, not 13.
  EXPECT_EQ(Report(12520, {1000, 1500, 9020, 0}), "Agent start time 12 sec(Create JVM: 1500 msec;Init agent: 9020 msec)");
}

std::vector<std::string> gLines;
// The level goes in front of the text, so a line logged at another level fails the comparison.
void Capture(int level, const char* text) { gLines.push_back(std::to_string(level) + " " + text); }

class AgentMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAgentSettings();
    gLines.clear();
    adt::LogCallback = &Capture;
  }
  void TearDown() override {
    // Otherwise logging by a later test outside this fixture would still add to gLines.
    adt::LogCallback = nullptr;
    ResetAgentSettings();
  }
};

TEST_F(AgentMainTest, VersionLineHasTwoBlanksBeforeTheRevision) {
  LogVersionLine("AgentMainThread: enter");
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "1 AgentMainThread: enter v5.2.3115r5 x64 Edition  $Revision$");
}

TEST_F(AgentMainTest, MetadataLineShowsTheSchemeElseTheLogin) {
  Settings.MetabaseDBTypeName = "ORACLE";
  Settings.MetabaseDB = "//db/orcl";
  Settings.MetabaseLogin = "meta";
  // The scheme is still empty here, so the login ends the line; once set, the scheme takes its
  // place.
  LogMetadataDbLine();
  Settings.MetabaseScheme = "MTD";
  LogMetadataDbLine();
  ASSERT_EQ(gLines.size(), 2u);
  EXPECT_EQ(gLines[0], "1 Metadbase Database: ORACLE //db/orcl meta");
  EXPECT_EQ(gLines[1], "1 Metadbase Database: ORACLE //db/orcl MTD");
}

// A database given with its credentials shows no password.
TEST_F(AgentMainTest, MetadataLineHidesThePasswordInTheDatabase) {
  // Login and scheme stay empty, so the line ends with the database text. In the user/password@db
  // form the mask runs from the first slash to the last @, which covers passwords holding either
  // character; an empty password gets no stars.
  const struct {
    const char* db;
    const char* shown;
  } cases[] = {
      {"meta/Typo3dPw@orcl", "meta/***@orcl"},
      {"jdbc:oracle:thin:meta/Typo3dPw@db:1521:orcl", "jdbc:oracle:thin:meta/***@db:1521:orcl"},
      {"meta/Typo3@dPw@orcl", "meta/***@orcl"},
      {"meta/a/b@orcl", "meta/***@orcl"},
      {"meta/@orcl", "meta/@orcl"},
      {"meta@orcl", "meta@orcl"},
      {"//db/orcl", "//db/orcl"},
      {"C:/data/agent.h2", "C:/data/agent.h2"},
      {"", ""},
      // A connection text with its password as a key's value; a "user/db" form stays.
      {"Server=h;Uid=u;Pwd=Typo3dPw;", "Server=h;Uid=u;Pwd=***;"},
      {"jdbc:postgresql://h/db?user=u&password=Typo3dPw&ssl=1", "jdbc:postgresql://h/db?user=u&password=***&ssl=1"},
      {"meta/orcl", "meta/orcl"},
      // Only the secret values inside a connection text are hidden; a URL's password too.
      {"jdbc:sqlserver://dbhost;password=Typo3dPw;databaseName=prod",
       "jdbc:sqlserver://dbhost;password=***;databaseName=prod"},
      {"jdbc:postgresql://dbhost/proddb?password=Typo3dPw&user=u", "jdbc:postgresql://dbhost/proddb?password=***&user=u"},
      {"jdbc:mysql://root:Typo3dPw@db/x", "jdbc:mysql://root:***@db/x"},
      {"host=h user=u password = Typo3dPw", "host=h user=u password = ***"},
      // Control bytes cannot start a line of their own, in either form.
      {"meta/Typo3dPw@orcl\r\nFORGED", "meta/***@orcl\\x0D\\x0AFORGED"},
      {"orcl\nFORGED\x1B", "orcl\\x0AFORGED\\x1B"},
  };
  Settings.MetabaseDBTypeName = "ORACLE";
  for (const auto& c : cases) {
    gLines.clear();
    Settings.MetabaseDB = c.db;
    LogMetadataDbLine();
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0], std::string("1 Metadbase Database: ORACLE ") + c.shown) << c.db;
  }
}

TEST_F(AgentMainTest, OracleBinFolderComesFirstInPath) {
  struct Case {
    const char* home;
    std::u16string before;
    std::u16string after;
  };
  // An entry already present moves to the front instead of appearing twice, and a trailing
  // backslash in the home is not doubled.
  const Case cases[] = {
      {"C:\\ora", u"X;C:\\ora\\bin;Y", u"C:\\ora\\bin;X;Y"},
      {"C:\\ora\\", u"X;Y", u"C:\\ora\\bin;X;Y"},
      {"C:\\ora", u"C:\\ORA\\bin;X", u"C:\\ora\\bin;C:\\ORA\\bin;X"},  // the match is case-sensitive
  };
  std::u16string saved;
  // PATH belongs to the whole process, so its value is kept before the loop overwrites it.
  const bool had = plat::EnvironmentWide("PATH", saved);
  for (const Case& c : cases) {
    Settings.OracleHome = c.home;
    ASSERT_TRUE(plat::SetEnvironmentWide("PATH", c.before));
    PrependOracleBinToPath();
    std::u16string now;
    ASSERT_TRUE(plat::EnvironmentWide("PATH", now));
    EXPECT_TRUE(now == c.after) << c.home;
  }
  if (had) plat::SetEnvironmentWide("PATH", saved);
  EXPECT_TRUE(gLines.empty());
}

}  // namespace
}  // namespace host
