/*
 * Checks how the host turns its settings into JVM start options, how those options are converted
 * and printed, and how a start fails when a file it needs is unusable. The fixture's tests fill
 * the process-wide Settings, call Build and compare the strings it returns, often as one whole
 * list so that order and extra options count too. Building also writes resolved values back into
 * Settings, so the fixture resets them first and loops set their inputs again before the next
 * build. The tests outside the fixture call the helpers directly, without its temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "host/java_bridge.h"
#include "agentlib/jni_helpers.h"
#include "host/jvm_host.h"
#include "agentlib/settings.h"
#include "platform/files.h"
#include "platform/jvm_runtime.h"
#include "platform/threads.h"
#include "tests/support/fifo.h"

namespace fs = std::filesystem;
using host::Settings;

namespace {

// Process-wide, so SetUp empties it. An entry is the level, a space and the text, for example "1
// ojdbc.method=oci".
std::vector<std::string> logLines;
void CaptureLog(int level, const char* text) { logLines.push_back(std::to_string(level) + " " + text); }

// Copies the list into plain strings so that gtest can compare and print it. Calling it twice is
// not neutral: the second build starts from the GcMode, JavaHeapMax and tzoffset that the first
// one stored.
std::vector<std::string> Build() {
  adt::StringList list;
  host::BuildJvmOptions(Settings, list);
  std::vector<std::string> out;
  for (uint64_t i = 0; i < list.Count(); ++i) out.push_back(list[i].Text());
  return out;
}

// Compares whole options, so an option that merely begins with the wanted text does not count.
bool Has(const std::vector<std::string>& options, const std::string& o) {
  for (const std::string& x : options)
    if (x == o) return true;
  return false;
}

class JvmOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first: the paths and the time zone below are written into the settings that this
    // call resets.
    host::ResetAgentSettings();
    adt::LogCallback = &CaptureLog;
    logLines.clear();
    // The dump, fatal error and GC log options take their file names from this base plus "_p" and
    // the process id.
    adt::SetLogBasePath("C:\\logs\\qvx");
    adt::SetLogRetention(0);
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("qvx-opt-" + std::to_string(rd()));
    fs::create_directories(root_ / "lib");
    fs::create_directories(root_ / "jdbc");
    // The upper-case extension shows that jars are found whatever their case; the text file beside
    // it must stay out of the class path.
    std::ofstream(root_ / "jdbc" / "driver.JAR") << "x";
    std::ofstream(root_ / "jdbc" / "readme.txt") << "x";
    adt::CopyPath(Settings.RootPath, root_.string().c_str());
    adt::CopyPath(Settings.HomePath, root_.string().c_str());
    // A fixed offset keeps the expected lists independent of the machine's own time zone.
    Settings.tzoffset = 180;
    pid_ = std::to_string(plat::CurrentProcessId());
  }
  void TearDown() override {
    adt::LogCallback = nullptr;
    // With an error code the removal does not throw, so a file still in use cannot fail the test
    // here.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A path under the root in the agent's form: the root, then "\"-joined parts.
  std::string Under(const std::string& parts) const { return root_.string() + "\\" + parts; }

  // Serves as both RootPath and HomePath, so relative files and the lib and jdbc folders are all
  // looked up below it.
  fs::path root_;
  std::string pid_;
};

TEST_F(JvmOptionsTest, DefaultsGiveTheFullListInOrder) {
  const std::vector<std::string> expected = {
      "-Djava.class.path=" + Under("lib\\agent.jar") + ";" + Under("jdbc\\driver.JAR") + ";" + Under("lib\\ojdbc.jar") +
          ";" + Under("lib\\h2-modern.jar"),
      "-Dslf4j.provider=org.slf4j.impl.VexaLoggerServiceProvider",
      "-Xmx2048m",
      "-XX:+HeapDumpOnOutOfMemoryError",
      "-XX:HeapDumpPath=C:\\logs\\qvx_p" + pid_ + ".hdump",
      "-XX:ErrorFile=C:\\logs\\qvx_p" + pid_ + "-jvmfatal.log",
      "-XX:MaxGCPauseMillis=500",
      "-XX:+UseG1GC",
      "-Duser.timezone=GMT+03:00",
      "-ea",
  };
  EXPECT_EQ(Build(), expected);
  // The build chose G1 for the 2048 MB heap and kept that choice in the settings.
  EXPECT_EQ(Settings.GcMode, 2);  // stored back
}

TEST_F(JvmOptionsTest, EverySourceInItsPlace) {
  // Mixes both kinds of line end, blank lines and a last line without an end; exactly three
  // options must come out. Binary mode keeps these bytes as written on any platform.
  std::ofstream(root_ / "jvm.opts", std::ios::binary) << "-Da=1\r\n\r\n-Db=2\n\n-Dc=3";
  adt::CopyPath(Settings.JvmOptionsFile, "jvm.opts");  // relative: under HomePath
  // The folder stays empty: its existence alone moves agent.jar and the H2 jar from lib to
  // lib\5.2.3115 in the class path.
  fs::create_directories(root_ / "lib" / "5.2.3115");
  fs::create_directories(root_ / "ext");
  std::ofstream(root_ / "ext" / "plugin.jar") << "x";
  Settings.JvmExtDir = Under("ext").c_str();
  Settings.OCI = 1;
  Settings.OracleHome = "C:\\ora";
  Settings.H2Legacy = 1;
  // An explicit class path takes the place of the Oracle driver jars, even with OCI and OracleHome
  // set; the second build below clears it to see them.
  Settings.JvmClassPath = "C:\\x.jar;C:\\y.jar";
  Settings.JvmPermGenMb = 256;
  // Above 4096, so both heap dump options are missing from the expected list while the ErrorFile
  // option stays.
  Settings.JavaHeapMax = 5000;
  Settings.GcMode = 4;
  Settings.GcLog = 1;
  Settings.JvmExtraOptions.Add("-Dextra=1");
  Settings.JvmExtraOptions.Add("-Xcheck:jni");
  // 330 minutes are 5 hours and 30 minutes, and the negative sign is kept, giving GMT-05:30.
  Settings.tzoffset = -330;
  // A debug string brings three fixed options with it, placed directly before it.
  Settings.JvmDebug = "-agentlib:jdwp=transport=dt_socket,server=y,suspend=y,address=*:8000";
  const std::vector<std::string> expected = {
      "-Da=1",
      "-Db=2",
      "-Dc=3",
      "-Djava.class.path=" + Under("lib\\5.2.3115\\agent.jar") + ";" + Under("jdbc\\driver.JAR") + ";" +
          Under("ext\\plugin.jar") + ";" + Under("lib\\5.2.3115\\h2-legacy.jar") + ";C:\\x.jar;C:\\y.jar",
      "-Dslf4j.provider=org.slf4j.impl.VexaLoggerServiceProvider",
      "-XX:PermSize=256m",
      "-Xmx5000m",
      "-XX:ErrorFile=C:\\logs\\qvx_p" + pid_ + "-jvmfatal.log",
      "-XX:+UnlockExperimentalVMOptions",
      "-XX:+UseZGC",
      "-Xlog:gc*:C:\\logs\\qvx_p" + pid_ + ".gclog",
      "-Dextra=1",
      "-Xcheck:jni",
      "-Duser.timezone=GMT-05:30",
      "-Xdebug",
      "-Xnoagent",
      "-Djava.compiler=NONE",
      "-agentlib:jdwp=transport=dt_socket,server=y,suspend=y,address=*:8000",
      "-ea",
  };
  EXPECT_EQ(Build(), expected);
  // Checked before the second build, which would append its own lines to the same vector.
  EXPECT_EQ(logLines, (std::vector<std::string>{"1 orahome=C:\\ora", "1 ojdbc.method=oci"}));

  // oci with an Oracle home and no class path of its own: the Oracle client's jars.
  Settings.JvmClassPath = adt::String();
  // Index 3 is the class path because the options file still supplies the first three entries;
  // another line in that file would shift it.
  const std::string cp = Build()[3];
  // The semicolons at both ends of the searched text prove that the two jars are whole,
  // neighbouring entries in this order.
  EXPECT_NE(cp.find(";C:\\ora\\jdbc\\lib\\ojdbc14.jar;C:\\ora\\jlib\\orai18n.jar;"), std::string::npos) << cp;
}

// The first two members are inputs; the rest is the heap size left in Settings, whether heap dumps
// are on, and the options between ErrorFile and the time zone.
struct HeapCase {
  int32_t jmem;
  int32_t gc;
  int32_t storedHeap;
  bool dump;
  std::vector<std::string> collector;
};

// The rows sit on the limits: 64 is raised to 128, G1 is chosen from 2048 when no collector is
// set, and heap dumps stop after 4096. An explicit collector skips the pause target, and mode 1
// adds no option at all.
TEST_F(JvmOptionsTest, HeapDumpsAndCollectorByHeapSize) {
  const HeapCase cases[] = {
      {64, 0, 128, true, {"-XX:MaxGCPauseMillis=1000"}},
      {2047, 0, 2047, true, {"-XX:MaxGCPauseMillis=1000"}},
      {2048, 0, 2048, true, {"-XX:MaxGCPauseMillis=500", "-XX:+UseG1GC"}},
      {4096, 0, 4096, true, {"-XX:MaxGCPauseMillis=500", "-XX:+UseG1GC"}},
      {4097, 0, 4097, false, {"-XX:MaxGCPauseMillis=500", "-XX:+UseG1GC"}},
      {1024, 1, 1024, true, {}},
      {1024, 3, 1024, true, {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseShenandoahGC"}},
  };
  for (const HeapCase& c : cases) {
    SCOPED_TRACE(c.jmem);
    // Both inputs are set in each round because the previous build may have changed them.
    Settings.JavaHeapMax = c.jmem;
    Settings.GcMode = c.gc;
    const std::vector<std::string> o = Build();
    EXPECT_EQ(Settings.JavaHeapMax, c.storedHeap);
    EXPECT_EQ(o[2], "-Xmx" + std::to_string(c.storedHeap) + "m");
    EXPECT_EQ(Has(o, "-XX:+HeapDumpOnOutOfMemoryError"), c.dump);
    // With dumps, ErrorFile is at index 5 after the class path, provider, heap size and two dump
    // options; without them it is at index 3.
    const size_t at = c.dump ? 6 : 4;  // after the ErrorFile option
    // The last two options, time zone and -ea, are cut off. For mode 1 both ends meet at index 6
    // of 8 options, which gives an empty list.
    std::vector<std::string> collector(o.begin() + long(at), o.end() - 2);
    EXPECT_EQ(collector, c.collector);
  }
}

// Zero takes the minus sign, and 765 minutes become 12 hours and 45 minutes.
TEST_F(JvmOptionsTest, TimeZoneFromTheSettingOrTheSystem) {
  const std::pair<int32_t, const char*> cases[] = {
      {180, "-Duser.timezone=GMT+03:00"}, {-330, "-Duser.timezone=GMT-05:30"}, {0, "-Duser.timezone=GMT-00:00"},
      {765, "-Duser.timezone=GMT+12:45"}, {-60, "-Duser.timezone=GMT-01:00"}};
  for (const auto& [minutes, option] : cases) {
    Settings.tzoffset = minutes;
    // The time zone is the last but one option, before -ea.
    EXPECT_EQ(Build().end()[-2], option);
  }
  int system = 0;
  ASSERT_TRUE(plat::LocalUtcOffsetMinutes(&system));
  // This marker makes the build ask the system for its offset and store the answer in place of the
  // marker.
  Settings.tzoffset = host::kTzOffsetNotSet;
  Build();
  EXPECT_EQ(Settings.tzoffset, system);
}

TEST_F(JvmOptionsTest, MissingOptionsFileEndsCreation) {
  // An absolute path is used as it is, unlike the relative "jvm.opts" that was found under
  // HomePath.
  adt::CopyPath(Settings.JvmOptionsFile, Under("missing.opts").c_str());
  EXPECT_THROW(Build(), adt::IOException);
}

// An options file that is a named pipe ends the creation at once with the open's error.
TEST_F(JvmOptionsTest, OptionsFileThatIsAPipeEndsCreationAtOnce) {
  const std::string pipe = Under("pipe.opts");
  if (!testfifo::Make(root_ / "pipe.opts")) GTEST_SKIP() << "no named pipes here";
  adt::CopyPath(Settings.JvmOptionsFile, pipe.c_str());
  std::string error;
  EXPECT_TRUE(testfifo::EndsAtOnce(root_ / "pipe.opts", [&] {
    try {
      Build();
    } catch (const adt::IOException& e) {
      error = e.what();
    }
  }));
  // rfind from position 0 yields 0 only if the message starts with this text; whatever follows is
  // left open.
  EXPECT_EQ(error.rfind("\"" + pipe + "\": The file type being saved or retrieved has been blocked.", 0), 0u) << error;
}

// A runtime library that is a named pipe ends the start at once with the loading error: the
// system's loader would wait for the pipe's writer forever.
TEST_F(JvmOptionsTest, RuntimeLibraryThatIsAPipeEndsTheStartAtOnce) {
  fs::create_directories(root_ / "jdk" / "lib" / "server");
  const fs::path pipe = root_ / "jdk" / "lib" / "server" / "libjvm.so";
  if (!testfifo::Make(pipe)) GTEST_SKIP() << "no named pipes here";
  // Filled by hand, so the test goes straight to loading and needs no installed Java.
  host::LocatedJre runtime;
  runtime.javaHome.AssignText(Under("jdk").c_str());
  runtime.libraryPath.AssignText(Under("jdk\\lib\\server\\libjvm.so").c_str());
  std::string error;
  EXPECT_TRUE(testfifo::EndsAtOnce(pipe, [&] {
    try {
      host::LoadJvm(runtime);
      ADD_FAILURE() << "a JVM from a pipe";
    } catch (const adt::Exception& e) {
      error = e.what();
    }
  }));
  // The message is in code page 1251, so the expected head needs the literal's conversion to match
  // byte for byte.
  const std::string head = std::string("Ошибка загрузки библиотеки JRE "_w1251) + Under("jdk\\lib\\server\\libjvm.so");
  EXPECT_EQ(error.rfind(head, 0), 0u) << error;
  EXPECT_NE(error.find("The file type being saved or retrieved has been blocked."), std::string::npos) << error;
}

TEST(JvmOptionText, ClassPathAndDumpPathsInTheSystemsForm) {
  // Uses the platform's own conversion for the expected text, so the test holds whichever path
  // form the system has.
  auto native = [](const char* p) {
    char out[1024];
    plat::NativePath(p, out, sizeof out);
    return std::string(out);
  };
  const std::string sep(1, plat::kClassPathSeparator);
  EXPECT_EQ(std::string(host::NativeJvmOption("-Djava.class.path=lib\\agent.jar;jdbc\\a.jar").Text()),
            "-Djava.class.path=" + native("lib\\agent.jar") + sep + native("jdbc\\a.jar"));
  EXPECT_EQ(std::string(host::NativeJvmOption("-XX:ErrorFile=logs\\qvx_p1-jvmfatal.log").Text()),
            "-XX:ErrorFile=" + native("logs\\qvx_p1-jvmfatal.log"));
  // A property that is not a known path keeps its backslashes, since its value may mean something
  // else.
  EXPECT_STREQ(host::NativeJvmOption("-Dsome.path=a\\b").Text(), "-Dsome.path=a\\b");
}

TEST(JvmOptionText, LogLineMasksSecretValues) {
  adt::StringList options;
  // Names match in any letter case, and the Cyrillic name is given once in code page 1251 and once
  // in the source's own encoding. One entry hides a second property behind a space, whose value
  // must be masked too.
  for (const char* o : {"-Xmx128m", "-Djavax.net.ssl.keyStorePassword=hunter2", "-Dapi.TOKEN=abc", "-Dmy.secret=s",
                        "-Duser.timezone=GMT+03:00", "-Dsignkey=k", "-XX:+UseG1GC", "-Dpwd=Typo3dPw",
                        "-Ddb.pass=Typo3dPw", "-Dпароль=Typo3dPw"_w1251, "-Dfoo=1 -Dbar.password=X", "-Dпароль=Typo3dPw"})
    options.Add(o);
  adt::StringBuilder line;
  host::FormatJvmOptionsLine(options, line);
  EXPECT_EQ(std::string(line.Data()),
               std::string("JVM-options:\r\n\t-Xmx128m\r\n\t-Djavax.net.ssl.keyStorePassword=***\r\n\t-Dapi.TOKEN=***"
               "\r\n\t-Dmy.secret=***\r\n\t-Duser.timezone=GMT+03:00\r\n\t-Dsignkey=k\r\n\t-XX:+UseG1GC"
               "\r\n\t-Dpwd=***\r\n\t-Ddb.pass=***\r\n\t-Dпароль=***"_w1251) +
                   "\r\n\t-Dfoo=1 -Dbar.password=***\r\n\t-Dпароль=***");
}

// The list's own line breaks stay; an option's cannot start a line, and the secrets inside
// an option's value are hidden.
TEST(JvmOptionText, LogLineShowsEachOptionOnItsOwnLine) {
  adt::StringList options;
  for (const char* o : {"-Djdbc.url=jdbc:postgresql://h/db?user=u&password=Typo3dPw",
                        "-Ddsn=Server=h;Uid=u;Pwd=Typo3dPw;", "-Dfoo=1,password=Typo3dPw",
                        "-javaagent:lib/agent.jar=password=Typo3dPw",
                        "-Dx=a\r\n2026/12/18 00:00:00:000 [1,1] SEC forged log line", "-Dbell=\x07\x1B[31m"})
    options.Add(o);
  adt::StringBuilder line;
  host::FormatJvmOptionsLine(options, line);
  // Masking stops at the semicolon, which stays visible after Pwd, and control bytes are spelled
  // out as \xNN.
  EXPECT_EQ(std::string(line.Data()),
            "JVM-options:"
            "\r\n\t-Djdbc.url=jdbc:postgresql://h/db?user=u&password=***"
            "\r\n\t-Ddsn=Server=h;Uid=u;Pwd=***;"
            "\r\n\t-Dfoo=1,password=***"
            "\r\n\t-javaagent:lib/agent.jar=password=***"
            "\r\n\t-Dx=a\\x0D\\x0A2026/12/18 00:00:00:000 [1,1] SEC forged log line"
            "\r\n\t-Dbell=\\x07\\x1B[31m");
}

TEST(JvmHost, ErrorTextsAndBuildDate) {
  // The last two codes, -7 and 0, have no text and must give an empty string, not null.
  const std::pair<int, const char*> codes[] = {{-1, "unknown error"},      {-2, "thread detached from the VM"},
                                               {-3, "JNI version error"},  {-4, "not enough memory"},
                                               {-5, "VM already created"}, {-6, "invalid arguments"},
                                               {-7, ""},                   {0, ""}};
  for (const auto& [code, text] : codes) EXPECT_STREQ(host::JniErrorText(code), text);
  // The value counts days from 30 December 1899 with the time as a fraction, so noon adds 0.5 and
  // 6:00 adds 0.25. The day is padded with a space, as in the compiler's __DATE__.
  EXPECT_DOUBLE_EQ(host::CompileDateTimeFrom("Jan  1 2000", "12:00:00"), 36526.5);
  EXPECT_DOUBLE_EQ(host::CompileDateTimeFrom("Dec 31 1899", "06:00:00"), 1.25);
  EXPECT_GT(host::CompileDateTime(), 45000.0);  // built after 2023
}

TEST(JvmHost, TablesMatchTheJavaTypesOfTheSettings) {
  size_t n = 0;
  const host::IniPublication* fields = host::IniPublications(&n);
  // A new entry in the table needs this count raised.
  EXPECT_EQ(n, 153u);
  for (size_t i = 0; i < n; ++i) {
    const host::SettingField& f = fields[i].field;
    SCOPED_TRACE(fields[i].name);
    // The letter says which Java type the field is published as, so the matching kind of pointer
    // must be set in the entry; an unlisted letter fails.
    switch (fields[i].type) {
      case 'I': EXPECT_TRUE(f.integer || f.port); break;
      case 'Z': EXPECT_TRUE(f.flag); break;
      case 'S': EXPECT_TRUE(f.text || f.path); break;
      case 'U': EXPECT_TRUE(f.text); break;
      default: ADD_FAILURE();
    }
  }
}

TEST(JvmHost, NoEnvironmentWithoutAJvm) {
  // Both getters must throw instead of returning null, which relies on no JVM having been started
  // in this process.
  for (JNIEnv* (*get)() : {&host::GetThreadJniEnv, &host::GetJniEnv}) {
    try {
      get();
      ADD_FAILURE();
    } catch (const adt::Exception& e) {
      const std::string text = e.what();
      // The two messages differ by a space before the 0. The length check comes first so that
      // taking the last 8 characters cannot start before the text.
      EXPECT_TRUE(text.size() > 7 && (text.substr(text.size() - 7) == "state:0" || text.substr(text.size() - 8) == "state: 0"))
          << text;
    }
  }
}

}  // namespace
