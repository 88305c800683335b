/*
 * Runs argument lists through the command line parser and checks the settings, exceptions and log
 * lines that result. The fixture's Parse puts a program name in front, registers the array and
 * starts the parser, which writes to the global settings that the tests read through S(). A fake
 * environment reader and a log callback stand between the parser and the machine. Settings outlive
 * a parse, so tests that need defaults again call ResetAgentSettings in between.
 */
#include "host/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/log.h"
#include "agentlib/process_inputs.h"
#include "agentlib/settings.h"

namespace {

using namespace adt::literal;

std::vector<std::string> gLog;
void CaptureLog(int level, const char* text) { gLog.push_back(std::to_string(level) + " " + text); }

// Null means the variable is not set, which is the state SetUp restores.
const char* gRvPort = nullptr;
// Answers for one variable only and reports every other name as unset, so the results do not
// depend on the machine's own environment.
bool Environment(const char* name, adt::String& value) {
  if (gRvPort && std::string(name) == "AGENT_RV_PORT") {
    value = gRvPort;
    return true;
  }
  return false;
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ResetAgentSettings();
    gLog.clear();
    gRvPort = nullptr;
    adt::LogCallback = CaptureLog;
    host::SetEnvironmentReader(Environment);
  }
  void TearDown() override {
    adt::LogCallback = nullptr;
    host::SetEnvironmentReader(nullptr);
    // The argument array belongs to the fixture object, so the registration is dropped before that
    // object is destroyed.
    host::SetProcessArguments(0, nullptr);
    host::ResetAgentSettings();
  }
  // Parses "qvx64" followed by args.
  void Parse(std::vector<const char*> args) {
    // Kept in a member so that the array outlives this call. It holds bare pointers, so the texts
    // must stay alive in the caller during the parse.
    args_ = std::move(args);
    args_.insert(args_.begin(), "qvx64");
    host::SetProcessArguments(int(args_.size()), args_.data());
    host::ParseCommandLine();
  }
  std::vector<const char*> args_;
};

const host::AgentSettings& S() { return host::Settings; }

TEST_F(CommandLineTest, SwitchWithoutItsValueThrows) {
  // Each list ends where a required value is due. --login needs both a type and a database, so
  // ORACLE alone is not enough, and the upper-case --KRB.SERVICE fails like its lower-case form.
  const std::vector<std::vector<const char*>> cases = {
      {"--mtdscheme"}, {"--cl_port"}, {"--jvm"}, {"--login", "ORACLE"}, {"--login"}, {"--alone"},
      {"--db_conf"}, {"--jmem"}, {"--extra_jmem"}, {"--update.mirror"}, {"--oratrace.level"},
      {"--key_store"}, {"--KRB.SERVICE"}, {"--db.lifetime"}, {"--enablejobfolder"}, {"--safemode"},
  };
  for (const auto& c : cases) {
    host::ResetAgentSettings();
    try {
      Parse(c);
      // Reached only when Parse returns normally; an exception of another type leaves the test and
      // fails it there.
      ADD_FAILURE() << "no exception for " << c[0];
    } catch (const host::InvalidParametersFollowing& e) {
      EXPECT_STREQ(e.what(), "invalid parameters following") << c[0];
    }
  }
  // What came before the bad switch stays.
  EXPECT_THROW(Parse({"--name", "a", "--mtdscheme"}), host::InvalidParametersFollowing);
  EXPECT_STREQ(S().AgentName.Text(), "a");
}

TEST_F(CommandLineTest, PositionalIniFile) {
  // The first argument that is neither a switch nor a switch's value becomes the ini file, with
  // slashes turned into backslashes; second.ini is therefore ignored. Words starting with - or /
  // are passed over. --tns and --generator without a value do not throw, unlike the switches in
  // the test above.
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"agent.ini", "--debug"}, "agent.ini"},
      {{"--debug", "agent.ini"}, "agent.ini"},
      {{"--debugmail", "admin", "agent.ini"}, "agent.ini"},
      {{"--home.path", "D:\\agent"}, ""},
      {{"--log", "x.log", "--logtail", "3", "--tns", "t", "--rv-key", "k"}, ""},
      {{"--conf.path", "x.conf", "--rv-pipe", "p"}, ""},
      {{"--CONF.PATH", "x.conf"}, "x.conf"},  // matches only in exact case
      {{"conf/agent.ini", "second.ini"}, "conf\\agent.ini"},
      {{"-x", "/y", "z.ini"}, "z.ini"},
      {{"--readonly", "agent.ini"}, "agent.ini"},
      {{"--tns"}, ""},
      {{"--generator", "2"}, ""},  // the generator's value is read when the generator is chosen
      {{"--GENERATOR", "nightly", "agent.ini"}, "agent.ini"},
      {{"agent.ini", "--generator"}, "agent.ini"},
  };
  for (const auto& [args, expected] : cases) {
    host::ResetAgentSettings();
    Parse(args);
    EXPECT_STREQ(S().IniFileName, expected) << args[0];
  }
}

TEST_F(CommandLineTest, LoginTakesOptionalCredentials) {
  // The type is stored in upper case. Credentials end at the next switch, so --debug is not taken
  // as the password and still sets DebugMode.
  Parse({"--login", "pgsql", "//db/main", "user", "--debug"});
  EXPECT_STREQ(S().MetabaseDBTypeName.Text(), "PGSQL");
  EXPECT_STREQ(S().MetabaseDB.Text(), "//db/main");
  EXPECT_STREQ(S().MetabaseLogin.Text(), "user");
  EXPECT_TRUE(S().MetabasePassword.IsEmpty());
  EXPECT_EQ(S().DebugMode, 1);
  EXPECT_EQ(S().ReadPositionalIniEnabled, 0);

  host::ResetAgentSettings();
  // With user and password both given, the next plain word is the ini file again.
  Parse({"--login", "H2", "mp:db", "u", "p", "agent.ini"});
  EXPECT_STREQ(S().MetabasePassword.Text(), "p");
  EXPECT_STREQ(S().IniFileName, "agent.ini");

  host::ResetAgentSettings();
  Parse({"--db_conf", "main"});
  EXPECT_STREQ(S().MetabaseDBConf.Text(), "main");
  EXPECT_EQ(S().ReadPositionalIniEnabled, 0);
}

TEST_F(CommandLineTest, SwitchesWithRulesOfTheirOwn) {
  // The extra amount is added to the base: 1792 - 512 shows a default of 1280, and below 1024 +
  // 512 gives 1536 while JavaHeapBase stays 1024.
  Parse({"--extra_jmem", "512"});
  EXPECT_EQ(S().JavaHeapMax, 1792);
  host::ResetAgentSettings();
  Parse({"--jmem", "1024", "--extra_jmem", "512"});
  EXPECT_EQ(S().JavaHeapMax, 1536);
  EXPECT_EQ(S().JavaHeapBase, 1024);

  host::ResetAgentSettings();
  Parse({"--update.mirror", "A", "--update.mirror", "B"});
  EXPECT_STREQ(S().UpdateMirrors.Text(), "A|B");

  host::ResetAgentSettings();
  // Only the exact prefix --JO with something after it counts: -JOx has one dash, --JO is empty
  // and --jo differs in case, which leaves two options.
  Parse({"-JOx", "--JO-Xss4m", "--JO", "--jo-Xmx1g", "--JO-Da=b"});
  ASSERT_EQ(S().JvmExtraOptions.Count(), 2u);
  EXPECT_STREQ(S().JvmExtraOptions[0].Text(), "-Xss4m");
  EXPECT_STREQ(S().JvmExtraOptions[1].Text(), "-Da=b");

  host::ResetAgentSettings();
  Parse({"--jdbg", "5005"});
  EXPECT_STREQ(S().JvmDebug.Text(), "-agentlib:jdwp=transport=dt_socket,server=y,suspend=y,address=127.0.0.1:5005");

  host::ResetAgentSettings();
  // Giving a level also turns tracing on, and without a file id of its own the trace takes the
  // agent id.
  Parse({"--agentid", "A1", "--oratrace.level", "5"});
  EXPECT_EQ(S().Oratrace, 1);
  EXPECT_EQ(S().OratraceLevel, 5);
  EXPECT_STREQ(S().OratraceFileId.Text(), "A1");
  host::ResetAgentSettings();
  // A plain --oratrace uses level 12 and keeps the file id given before it.
  Parse({"--oratrace.fileid", "F", "--oratrace"});
  EXPECT_EQ(S().OratraceLevel, 12);
  EXPECT_STREQ(S().OratraceFileId.Text(), "F");

  host::ResetAgentSettings();
  // The word after --debugmail is another switch, so the value becomes "default". --console sets
  // Alone as well as ConsoleDialog.
  Parse({"--debugmail", "--console"});
  EXPECT_STREQ(S().DebugMail.Text(), "default");
  EXPECT_EQ(S().Alone, 1);
  EXPECT_EQ(S().ConsoleDialog, 1);

  host::ResetAgentSettings();
  Parse({"--gc.z", "--gc.g1", "--mixupdateclient", "--enablejobfolder", "jobs", "--repl-sample-tl",
         "--db.disable-cascading-delete-check", "--http.auth.off", "--readonly", "--embedded", "--alone", "me"});
  EXPECT_EQ(S().GcMode, 2);
  EXPECT_EQ(S().StrictUpdateClient, 0);
  EXPECT_EQ(S().DisableJavaSchedJobs, 0);
  EXPECT_STREQ(S().JavaSchedJobFolders.Text(), "jobs");
  EXPECT_EQ(S().ReplSample, 1);
  EXPECT_EQ(S().EnableCascadingDeleteCheck, 0);
  EXPECT_EQ(S().httpAuth, 2);
  EXPECT_EQ(S().ReadonlyMode, 1);
  EXPECT_EQ(S().EmbeddedMode, 1);
  EXPECT_STREQ(S().AloneName.Text(), "me");
  // The words jobs and me were used up as values, so neither is taken for an ini file.
  EXPECT_TRUE(S().IniFileName[0] == 0);
}

TEST_F(CommandLineTest, SwitchNamesIgnoreCaseAndShareTheKeyRules) {
  // Ports keep 16 bits: 70000 - 65536 = 4464. The offset is given in hours and stored in minutes,
  // -2.5 * 60 = -150, and the lifetime goes from seconds to msec. Port 0 becomes 4999 and a fail
  // count of -3 becomes 0, while a minimum length of 0 is kept.
  Parse({"--DEBUG", "--Cl_Port", "70000", "--TZOFFSET", "-2.5", "--conv.srv.port", "0", "--auth.fail.count", "-3",
         "--auth.password.min.length", "0", "--db.lifetime", "30", "--schemetailempty", "--mtdscheme", "S"});
  EXPECT_EQ(S().DebugMode, 1);
  EXPECT_EQ(S().ClientConnectionPort, 4464);
  EXPECT_EQ(S().tzoffset, -150);
  EXPECT_EQ(S().conversionServicePort, 4999);
  EXPECT_EQ(S().authFailCount, 0);
  EXPECT_EQ(S().authPasswordMinLength, 0);
  EXPECT_EQ(S().ConnectionLifetime, 30000);
  EXPECT_EQ(S().SchemeTailEmpty, 1);
  EXPECT_STREQ(S().MetabaseScheme.Text(), "S");
}

TEST_F(CommandLineTest, EnvironmentVariables) {
  gRvPort = "70000";
  Parse({});
  EXPECT_EQ(S().AgentManagerPort, 4464);
  EXPECT_TRUE(S().AgentWelcome.IsEmpty());
  ASSERT_EQ(gLog.size(), 1u);
  // Logged even when the variable is unset. The verbose tests below count this line too, so their
  // own lines start at index 1.
  EXPECT_EQ(gLog[0], "1 AGENT_WELCOME = ");
  host::ResetAgentSettings();
  // 65536 is 0 in 16 bits, and a zero port falls back to 5002, so the zero test has to come after
  // the cut.
  gRvPort = "65536";
  Parse({});
  EXPECT_EQ(S().AgentManagerPort, 5002);
}

TEST_F(CommandLineTest, VerboseReportsKerberosSwitches) {
  // Only switches after --verbose are reported, so the value "quiet" leaves no line.
  Parse({"--krb.service", "quiet", "--verbose", "--krb.service", "HTTP/x", "--ad.dc", "dc1"});
  ASSERT_EQ(gLog.size(), 3u);
  EXPECT_EQ(gLog[1], "1 [verbose] read arg --krb.service=HTTP/x");
  EXPECT_EQ(gLog[2], "1 [verbose] read arg --ad.dc=dc1");
  // A keytab is no secret word: the file's path is shown.
  gLog.clear();
  Parse({"--verbose", "--krb.keytab", "C:\\krb\\http.keytab"});
  ASSERT_EQ(gLog.size(), 2u);
  EXPECT_EQ(gLog[1], "1 [verbose] read arg --krb.keytab=C:\\krb\\http.keytab");
}

// A switch's value in a verbose line: control bytes as \xNN, secrets inside it hidden, at most
// kLogValueVerboseLimit bytes repeated.
TEST_F(CommandLineTest, VerboseSwitchValuesAreEscapedMaskedAndBounded) {
  const std::string big(100000, 'v');
  // Holds real CR and LF bytes, so without escaping the rest would look like a log line of its
  // own.
  const std::string escaped = "HTTP/x\r\n2026/12/18 00:00:00:000 [1,1] SEC forged\x1B\x07";
  Parse({"--verbose", "--krb.service", escaped.c_str(), "--ad.dc", "dc1?token=Typo3dPw&x=1", "--krb.httpservice",
         big.c_str()});
  ASSERT_EQ(gLog.size(), 4u);
  EXPECT_EQ(gLog[1], "1 [verbose] read arg --krb.service=HTTP/x\\x0D\\x0A2026/12/18 00:00:00:000 [1,1] SEC forged\\x1B\\x07");
  EXPECT_EQ(gLog[2], "1 [verbose] read arg --ad.dc=dc1?token=***&x=1");
  // The limit covers the switch name and the equals sign as well. These take 18 bytes, so limit -
  // 18 bytes of the value are shown and the tail counts 100018 - limit as left out.
  const size_t name = std::strlen("--krb.httpservice=");
  EXPECT_EQ(gLog[3], "1 [verbose] read arg --krb.httpservice=" + big.substr(0, adt::kLogValueVerboseLimit - name) +
                         " ... (ещё "_w1251 + std::to_string(big.size() + name - adt::kLogValueVerboseLimit) +
                         " байт не показано)"_w1251);
}

TEST_F(CommandLineTest, GroupParsersLeaveTheIndexOnTheLastArgument) {
  std::vector<const char*> args = {"qvx64", "--jvm", "x.dll", "--db.killsession", "--debug"};
  host::SetProcessArguments(int(args.size()), args.data());
  // Calls the group parsers directly. A parser that accepts a switch leaves i on the last argument
  // it used, 2 after --jvm x.dll, so that the caller's own step reaches the next one.
  int i = 1;
  EXPECT_TRUE(host::ParseJvmSwitch(i));
  EXPECT_EQ(i, 2);
  EXPECT_STREQ(S().JVM.Text(), "x.dll");
  i = 3;
  // A parser that refuses a switch must leave i alone, because the same index is then offered to
  // the next group.
  EXPECT_FALSE(host::ParseJvmSwitch(i));
  EXPECT_TRUE(host::ParseDbSwitch(i));
  EXPECT_EQ(i, 3);
  i = 4;
  EXPECT_FALSE(host::ParseDbSwitch(i));
}

}  // namespace
