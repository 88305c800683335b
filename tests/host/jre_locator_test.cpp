/*
 * Tests the choice of a Java runtime, from ranking folder names by version to searching fake
 * runtimes in a temporary tree, and real runtimes or registry keys where the machine has them. The
 * fixture gives each of its cases a new root folder; Runtime plants homes there, and Locate runs
 * the search and returns the result. Log lines go through CaptureLog into a shared list, so the
 * callback must be set before the call under test and cleared after it.
 */
#include "host/jre_locator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "agentlib/process_inputs.h"
#include "platform/jvm_runtime.h"

namespace fs = std::filesystem;

namespace {

std::mutex logMutex;
std::vector<std::string> logLines;

void CaptureLog(int level, const char* text) {
  std::lock_guard<std::mutex> lock(logMutex);
  logLines.push_back(std::to_string(level) + " " + text);
}

// The runtime library's place under a Java home on this system, "/" separated.
std::string LibraryProbe(int i = 0) {
  // The copy lets the separators change without touching the shared table.
  std::string probe = plat::kJvmLibraryProbes[i];
  for (char& c : probe)
    if (c == '\\') c = '/';
  return probe;
}

class JreLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adt::LogCallback = &CaptureLog;
    logLines.clear();
    std::random_device rd;
    // The random number keeps test processes that run side by side out of each other's folders.
    root_ = fs::temp_directory_path() / ("qvx-jre-" + std::to_string(rd()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    adt::LogCallback = nullptr;
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, so cleanup cannot end the
    // test run.
    fs::remove_all(root_, ec);
  }

  // A fake runtime: a folder with a release file and an empty runtime library.
  fs::path Runtime(const fs::path& home, int probe = 0) {
    // The parent folders must exist first: an ofstream creates no folders, and its failure to open
    // would pass unnoticed.
    fs::create_directories((home / LibraryProbe(probe)).parent_path());
    std::ofstream(home / LibraryProbe(probe)).put('\0');
    std::ofstream(home / "release") << "JAVA_VERSION=\"" << home.filename().string() << "\"\n";
    return home;
  }
  // Each search fills a new result, so nothing is left over from the one before. The returned path
  // must equal the stored one, also when both are empty because nothing was found.
  host::LocatedJre Locate(const host::JreRequirements& req) {
    host::LocatedJre result;
    const adt::String path = host::JreLocator(req, result);
    EXPECT_STREQ(path.Text(), result.libraryPath.Text());
    return result;
  }
  // Turns backslashes into "/" so that comparing as fs::path also works where a backslash is an
  // ordinary character in a name.
  static std::string Native(const adt::String& path) {
    std::string s = path.Text();
    for (char& c : s)
      if (c == '\\') c = '/';
    return s;
  }
  static bool HasLine(const std::string& text) {
    for (const std::string& line : logLines)
      if (line == text) return true;
    return false;
  }

  fs::path root_;
};

struct Candidate {
  const char* names;  // offered in this order, separated by "|"
  int required;
  const char* chosen;  // "" when none is accepted
  int major, minor, update;
};

// The ranking: range first, then the higher major, then the higher update; ties keep the first.
TEST(JreRanking, ChoosesByRangeMajorAndUpdate) {
  // With no required major, 17 and even 11 beat 21, yet 21 beats 19: the preferred range comes
  // first, and outside it the higher major wins. 1.8 and 10 are refused. The minor number takes no
  // part, so 17.1.2 and 17.0.2 tie and the first offered stays. A leading "1." is dropped, and
  // "_7" counts as an update while "-7" does not.
  const Candidate cases[] = {
      {"jdk-17.0.5|jdk-11.0.20+8|jre1.8.0_292|openjdk-21", 0, "jdk-17.0.5", 17, 0, 5},
      {"jdk-17.0.5|jdk-11.0.20+8|jre1.8.0_292|openjdk-21", 11, "jdk-11.0.20+8", 11, 0, 20},
      {"jdk-17.0.2|jdk-17.0.10", 0, "jdk-17.0.10", 17, 0, 10},
      {"jdk-17.1.2|jdk-17.0.2", 0, "jdk-17.1.2", 17, 1, 2},
      {"jdk-17.0.2|jdk-17.1.2", 0, "jdk-17.0.2", 17, 0, 2},
      {"openjdk-21|jdk-11", 0, "jdk-11", 11, 0, 0},
      {"jdk-19|jdk-21", 0, "jdk-21", 21, 0, 0},
      {"jdk-21|jdk-19", 0, "jdk-21", 21, 0, 0},
      {"1.8.0_292|jdk-10.0.2|no digits", 0, "", 0, 0, 0},
      {"1.11.0_7", 0, "1.11.0_7", 11, 0, 7},
      {"1.11.0-7", 0, "1.11.0-7", 11, 0, 0},
      {"java-17-openjdk-amd64|temurin-25-jdk-amd64", 0, "java-17-openjdk-amd64", 17, 0, 0},
      {"java-17-openjdk-amd64|temurin-25-jdk-amd64", 25, "temurin-25-jdk-amd64", 25, 0, 0},
      {"jdk-17.0.5", 21, "", 0, 0, 0},
      {"jdk-17..5", 0, "jdk-17..5", 17, 0, 5},  // two delimiters in a row leave a 0 between them
      {"jdk-99999999999999999999.1", 0, "jdk-99999999999999999999.1", 999999999, 1, 0},  // saturates
  };
  for (const Candidate& c : cases) {
    host::JreRequirements req;
    req.requiredMajor = c.required;
    // The ranking remembers its best name, so each row needs its own.
    host::JreRanking ranking(req);
    std::string names = c.names;
    size_t start = 0;
    // The last name sets start to size + 1, which ends the loop. For "jdk-19|jdk-21" (13
    // characters) start goes 0, 7, 14.
    while (start <= names.size()) {
      size_t end = names.find('|', start);
      if (end == std::string::npos) end = names.size();
      ranking.ParseJreVersion(names.substr(start, end - start).c_str());
      start = end + 1;
    }
    SCOPED_TRACE(c.names);
    EXPECT_EQ(ranking.HasBest(), *c.chosen != 0);
    EXPECT_STREQ(ranking.BestName().Text(), c.chosen);
    // When no name is accepted, the numbers are not compared.
    if (*c.chosen) {
      EXPECT_EQ(ranking.BestMajor(), c.major);
      EXPECT_EQ(ranking.BestMinor(), c.minor);
      EXPECT_EQ(ranking.BestUpdate(), c.update);
    }
  }
}

TEST(JreRanking, VerboseTraceShowsNumbersAndDelimiters) {
  // This case runs without the fixture, so it sets and clears the callback itself.
  adt::LogCallback = &CaptureLog;
  logLines.clear();
  host::JreRequirements req;
  req.verbose = true;
  host::JreRanking ranking(req);
  ranking.ParseJreVersion("jre1.8.0_292");
  adt::LogCallback = nullptr;
  ASSERT_EQ(logLines.size(), 1u);
  // The four numbers are those read from the text; the triple before them has lost the leading 1,
  // giving 8, 0, 292. The last delimiter, where the text ends, is shown as [?]. The line is
  // written even though Java 8 is too old to be chosen.
  EXPECT_EQ(logLines[0], "1 ParseJreVersion jre1.8.0_292 (8, 0, 292) numbers: 1 8 0 292 delimiters [.] [.] [_] [?]");
}

TEST_F(JreLocatorTest, SearchFolderRanksRuntimesThatHoldALibrary) {
  for (const char* name : {"jdk-17.0.5", "jdk-11.0.20+8", "jre1.8.0_292", "openjdk-21"}) Runtime(root_ / name);
  fs::create_directories(root_ / "jdk-17.0.9");  // no library: not ranked
  host::JreRequirements req;
  req.searchDir = root_.string().c_str();
  host::LocatedJre found = Locate(req);
  EXPECT_EQ(found.versionNumber, 17);
  EXPECT_STREQ(found.versionText.Text(), "jdk-17.0.5");
  EXPECT_EQ(fs::path(Native(found.libraryPath)), root_ / "jdk-17.0.5" / LibraryProbe());
  EXPECT_EQ(fs::path(Native(found.javaHome)), root_ / "jdk-17.0.5");

  req.requiredMajor = 11;
  found = Locate(req);
  EXPECT_STREQ(found.versionText.Text(), "jdk-11.0.20+8");

  // A required major is strict: with only 11, 17 and 21 to be found here, asking for 12 gives an
  // empty path, not the nearest version.
  req.requiredMajor = 12;
  EXPECT_TRUE(Locate(req).libraryPath.IsEmpty());
}

// Neither home has its library at the first probe place, so the search must go on through the
// table for each folder and still rank them: update 3 beats update 2.
TEST_F(JreLocatorTest, LaterProbesAreFoundToo) {
  Runtime(root_ / "jdk-11.0.2", 1);
  Runtime(root_ / "jdk-11.0.3", 2);
  host::JreRequirements req;
  req.searchDir = root_.string().c_str();
  host::LocatedJre found = Locate(req);
  EXPECT_STREQ(found.versionText.Text(), "jdk-11.0.3");
  EXPECT_EQ(fs::path(Native(found.libraryPath)), root_ / "jdk-11.0.3" / LibraryProbe(2));
}

TEST_F(JreLocatorTest, JavaHomeIsTakenWithoutAVersionTest) {
  Runtime(root_ / "jre1.8.0_292");
  Runtime(root_ / "runtimes" / "jdk-17.0.5");
  host::JreRequirements req;
  // Java 8 would be refused by the ranking, but an explicit Java home skips it, even with a 17 in
  // the search folder. As no name is parsed, the version stays 0 and its text empty.
  req.javaHome = (root_ / "jre1.8.0_292").string().c_str();
  req.searchDir = (root_ / "runtimes").string().c_str();
  host::LocatedJre found = Locate(req);
  EXPECT_EQ(fs::path(Native(found.libraryPath)), root_ / "jre1.8.0_292" / LibraryProbe());
  EXPECT_EQ(found.versionNumber, 0);
  EXPECT_TRUE(found.versionText.IsEmpty());

  // A Java home that does not exist is reported and the search goes on.
  req.javaHome = (root_ / "missing").string().c_str();
  found = Locate(req);
  EXPECT_STREQ(found.versionText.Text(), "jdk-17.0.5");
  EXPECT_TRUE(HasLine("3 java home not exists " + (root_ / "missing").string()));
}

TEST_F(JreLocatorTest, JreFolderItselfComesBeforeItsSubfolders) {
  Runtime(root_ / "jre");
  Runtime(root_ / "jre" / "jdk-17.0.5");
  host::JreRequirements req;
  req.homeFolder = root_.string().c_str();
  host::LocatedJre found = Locate(req);
  EXPECT_EQ(fs::path(Native(found.libraryPath)), root_ / "jre" / LibraryProbe());
  EXPECT_TRUE(found.versionText.IsEmpty());

  // Only the library goes; the release file stays. The jre folder then no longer counts as a
  // runtime itself, and its subfolders are ranked.
  fs::remove(root_ / "jre" / LibraryProbe());
  found = Locate(req);
  EXPECT_STREQ(found.versionText.Text(), "jdk-17.0.5");
}

// Kept outside the reader because a plain function pointer can carry no state of its own.
std::string fakeJavaHome;

bool FakeEnvironment(const char* name, adt::String& value) {
  if (std::string(name) != "JAVA_HOME") return false;
  value = fakeJavaHome.c_str();
  return true;
}

TEST_F(JreLocatorTest, JavaHomeVariableIsProbedWithoutAVersionTest) {
  Runtime(root_ / "jre1.8.0_292");
  fakeJavaHome = (root_ / "jre1.8.0_292").string();
  host::SetEnvironmentReader(&FakeEnvironment);
  host::JreRequirements req;
  // This folder is never created, so the search folder can offer nothing and the variable decides.
  req.searchDir = (root_ / "empty").string().c_str();
  host::LocatedJre found = Locate(req);
  // The reader is taken out before the checks, so it does not stay in place for later cases.
  host::SetEnvironmentReader(nullptr);
  EXPECT_EQ(fs::path(Native(found.libraryPath)), root_ / "jre1.8.0_292" / LibraryProbe());
  EXPECT_EQ(found.versionNumber, 0);
}

// This machine's runtimes: JDK 17 and Temurin 25 side by side.
TEST(JreLocatorMachine, PicksSeventeenAndTemurinWhenAsked) {
  char lib[adt::kMaxPath + 1];
  if (!host::FindJvmDll("/usr/lib/jvm/temurin-25-jdk-amd64", lib) ||
      !host::FindJvmDll("/usr/lib/jvm/java-17-openjdk-amd64", lib))
    GTEST_SKIP() << "no JDK 17 and Temurin 25 runtimes for this system in /usr/lib/jvm";
  host::JreRequirements req;
  req.searchDir = "/usr/lib/jvm";
  host::LocatedJre found;
  host::JreLocator(req, found);
  EXPECT_EQ(found.versionNumber, 17);
  // Looks for "17" anywhere in the name, since another folder of the same major may be the one
  // chosen.
  EXPECT_NE(std::string(found.versionText.Text()).find("17"), std::string::npos);
  EXPECT_TRUE(host::FileExists(found.libraryPath.Text()));

  req.requiredMajor = 25;
  host::JreLocator(req, found);
  EXPECT_EQ(found.versionNumber, 25);
  EXPECT_STREQ(found.versionText.Text(), "temurin-25-jdk-amd64");
}

// The registry's Java keys, where the system has a registry: keys added with "reg add".
TEST_F(JreLocatorTest, RegistryKeysAreRankedAndRuntimeLibPreferred) {
  const std::string key = "HKCU\\Software\\JavaSoft\\JDK";
  // This first "reg add" also tests for a registry: where the command is missing or fails, the
  // case is skipped before any runtime is planted.
  if (std::system(("reg add \"" + key + "\\17.0.5\" /v JavaHome /t REG_SZ /d \"" + (root_ / "a").string() +
                   "\" /f >NUL 2>&1").c_str()) != 0)
    GTEST_SKIP() << "no registry on this system";
  Runtime(root_ / "a");
  Runtime(root_ / "b");
  std::system(("reg add \"" + key + "\\11.0.20\" /v JavaHome /t REG_SZ /d \"" + (root_ / "b").string() +
               "\" /f >NUL 2>&1").c_str());
  // Key 21 has a RuntimeLib value and no JavaHome. It points into folder "b", so the path shows
  // which value was used.
  std::system(("reg add \"" + key + "\\21\" /v RuntimeLib /t REG_SZ /d \"" + (root_ / "b" / LibraryProbe()).string() +
               "\" /f >NUL 2>&1").c_str());
  host::JreRequirements req;
  host::LocatedJre found = Locate(req);
  // The values are copied out here because the keys are deleted before the checks.
  const std::string javaHome = found.javaHome.Text();
  const int major = found.versionNumber;
  const std::string text = found.versionText.Text();

  // With a required major the RuntimeLib value is taken as it is.
  req.requiredMajor = 21;
  host::LocatedJre explicitLib = Locate(req);
  std::system(("reg delete \"" + key + "\" /f >NUL 2>&1").c_str());

  EXPECT_EQ(major, 17);
  EXPECT_EQ(text, "17.0.5");
  EXPECT_EQ(fs::path(javaHome), root_ / "a");
  EXPECT_EQ(explicitLib.versionNumber, 21);
  EXPECT_EQ(fs::path(Native(explicitLib.libraryPath)), root_ / "b" / LibraryProbe());
}

}  // namespace
