// The converter's logic against a scripted automation server, with real files.
#include "converter/converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/cp1251_literal.h"
#include "platform/console_program.h"

namespace {

namespace fs = std::filesystem;
using plat::AutoValue;

// What the fake server does and what it was asked.
struct Script {
  bool registered = true;
  std::vector<int32_t> creationCodes{0};  // one per attempt; negative fails, missing entries succeed
  AutoValue version = AutoValue::Text("16.0");
  std::map<std::string, std::string> failures;  // member -> error message it raises
  std::vector<std::string> calls;
};

// Quotes text values so the call log tells the text '194' from the number 194.
std::string Describe(const AutoValue& v) {
  if (v.kind == AutoValue::Kind::Text) return "'" + v.text + "'";
  return v.ToText();
}

// Plays the application, its document collection and a document, told apart by kind_; source_ is
// set for a document alone. They share one Script by reference, so calls on different objects land
// in a single ordered list.
class FakeObject : public plat::AutoObject {
 public:
  FakeObject(Script& s, std::string kind, std::string source = {}) : s_(s), kind_(std::move(kind)), source_(std::move(source)) {}

  AutoValue Get(const std::string& name) override {
    // Recorded before the answer is chosen, so a property that is scripted to fail still shows in
    // the call log.
    Record("Get " + name);
    if (kind_ == "app" && name == "Version") return s_.version;
    if (kind_ == "app" && name == "Documents") return AutoValue::Object(std::make_shared<FakeObject>(s_, "docs"));
    return {};
  }
  void Put(const std::string& name, const AutoValue& v) override { Record("Put " + name + "=" + Describe(v)); }
  AutoValue Call(const std::string& name, const std::vector<AutoValue>& args) override {
    std::string line = "Call " + name + "(";
    for (size_t i = 0; i < args.size(); ++i) line += (i ? "," : "") + Describe(args[i]);
    // A scripted failure throws here, before the effects below, so a failing SaveAs writes no
    // file.
    Record(line + ")");
    if (name == "OpenEx") return AutoValue::Object(std::make_shared<FakeObject>(s_, "doc", args.at(0).text));
    // The content names the document's source, so a test can tell which drawing a target came
    // from. The temporary stream closes at the end of the statement, so the file is complete when
    // the call returns.
    if (name == "SaveAs") std::ofstream(args.at(0).text, std::ios::binary) << "vsdx of " << source_;
    return {};
  }

 private:
  // Logs the call first and then raises the failure scripted for its member, if there is one.
  void Record(const std::string& line) {
    s_.calls.push_back(line);
    // Cuts the line down to the member name: "Put Visible=False" becomes "Visible=False" and then
    // "Visible", and "Call Quit()" becomes "Quit". A line without '=' or '(' keeps everything
    // after the verb.
    std::string member = line.substr(line.find(' ') + 1);
    member = member.substr(0, member.find_first_of("=("));
    auto f = s_.failures.find(member);
    if (f != s_.failures.end()) throw plat::AutomationError(static_cast<int32_t>(0x80020009), f->second);
  }

  Script& s_;
  std::string kind_, source_;
};

class FakeAutomation : public plat::Automation {
 public:
  explicit FakeAutomation(Script& s) : s_(s) {}
  bool ClassIdFromProgId(const std::string& progId, plat::ClassId& id) override {
    s_.calls.push_back("ProgID " + progId);
    // A marker that Create checks, proving that the id found here is the one passed on.
    id.bytes[0] = 0x42;
    return s_.registered;
  }
  plat::CreateResult Create(const plat::ClassId& id, uint32_t context) override {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Create 0x%X", static_cast<unsigned>(context));
    s_.calls.push_back(buf);
    EXPECT_EQ(id.bytes[0], 0x42);
    plat::CreateResult r;
    // Attempts past the end of the list succeed, so an empty list means the first attempt works.
    r.code = attempt_ < s_.creationCodes.size() ? s_.creationCodes[attempt_] : 0;
    ++attempt_;
    // Zero and positive codes count as success; on failure the object stays unset.
    if (r.code >= 0) r.object = std::make_shared<FakeObject>(s_, "app");
    return r;
  }
  std::string ResultText(int32_t code) override {
    char buf[48];
    // The line break at the end is deliberate: the tests expect it to reach the converter's
    // message unchanged.
    std::snprintf(buf, sizeof buf, "text of %08X\r\n", static_cast<unsigned>(code));
    return buf;
  }

 private:
  Script& s_;
  // Counts within one FakeAutomation. Run builds a new one each time, so the creation codes start
  // over with each run.
  size_t attempt_ = 0;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run side by side apart; the folder is emptied first
    // in case a former process had the same id.
    dir_ = fs::temp_directory_path() /
           ("dravix-test-" + std::to_string(plat::CurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    source_ = (dir_ / "in.vsd").string();
    target_ = (dir_ / "out.vsdx").string();
    std::ofstream(source_) << "drawing";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The converter and the fake server are new for each call, while script_ and lines_ carry over.
  // Tests that call Run repeatedly reset them wherever they want a clean record.
  int Run(const std::vector<std::string>& args) {
    FakeAutomation automation(script_);
    dravix::Converter c(automation, [this](const std::string& l) { lines_.push_back(l); }, "dravix.exe");
    return c.Run(args);
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The nine calls of a conversion that succeeds at the first creation attempt, in order. The save
  // goes to a temporary name built from the target and this process's id. Tests of failures cut or
  // extend this list.
  std::vector<std::string> ConversionCalls() const {
    std::string saveAs = dravix::TemporaryTargetName(target_, plat::CurrentProcessId());
    return {"ProgID Visio.Application", "Create 0x4", "Get Version", "Put Visible=False", "Get Documents",
            "Call OpenEx('" + source_ + "',194)", "Call SaveAs('" + saveAs + "')", "Put Saved=True", "Call Quit()"};
  }

  Script script_;
  std::vector<std::string> lines_;
  fs::path dir_;
  std::string source_, target_;
};

const std::vector<std::string> kUsage = {"Использование:", "", "  dravix.exe --vsdx source_file.vsd target_file.vsdx"};

TEST_F(ConverterTest, CommandLinesThatShowTheUsage) {
  // The switch must come first and in lower case, and --vsdx needs two paths after it: "--VSDX a
  // b" and "a --vsdx b c" are both turned away.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--help"}, {"--vsdx"}, {"--vsdx", "a"}, {"--VSDX", "a", "b"}, {"--CHECK"}, {"-check"}, {"a", "--vsdx", "b", "c"}};
  for (const auto& args : cases) {
    lines_.clear();
    script_.calls.clear();
    EXPECT_EQ(Run(args), 1);
    EXPECT_EQ(lines_, kUsage);
    EXPECT_TRUE(script_.calls.empty());  // no server asked
  }
}

TEST_F(ConverterTest, CheckAnswersWhetherTheServerIsRegisteredAndCreatesNothing) {
  // Whatever follows --check is ignored, even another switch.
  EXPECT_EQ(Run({"--check", "ignored", "--vsdx"}), 0);
  script_.registered = false;
  EXPECT_EQ(Run({"--check"}), 1);
  EXPECT_TRUE(lines_.empty());
  // One entry from each of the two runs, as the call log is not cleared between them.
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"ProgID Visio.Application", "ProgID Visio.Application"}));
}

TEST_F(ConverterTest, ConvertsInOrderAndReplacesTheTarget) {
  std::ofstream(target_) << "old";
  // Arguments after the two paths are ignored.
  EXPECT_EQ(Run({"--vsdx", source_, target_, "extra", "more"}), 0);
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(script_.calls, ConversionCalls());
  EXPECT_EQ(ReadFile(target_), "vsdx of " + source_);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in.vsd", "out.vsdx"}));  // no temporary left
}

TEST_F(ConverterTest, RelativePathsReachTheServerInFull) {
  // The server runs in a folder of its own: it gets full paths, and the temporary file it
  // saves is the one that replaces the target.
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process, so it is put back before the checks and
  // before TearDown removes dir_.
  fs::current_path(dir_);
  const int rc = Run({"--vsdx", "in.vsd", "out.vsdx"});
  fs::current_path(before);
  EXPECT_EQ(rc, 0);
  // The expected calls are built from full paths, so equality shows that the relative ones were
  // expanded.
  EXPECT_EQ(script_.calls, ConversionCalls());
  EXPECT_EQ(ReadFile(target_), "vsdx of " + source_);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in.vsd", "out.vsdx"}));
}

TEST_F(ConverterTest, EveryFailingStepQuitsTheServerAndKeepsTheOldTarget) {
  struct Case {
    std::string failingMember;  // empty: the version is refused
    AutoValue version;
    std::string line;
    // Counts from the start of ConversionCalls: a refused version stops after the third call, "Get
    // Version", while a failing OpenEx is itself the sixth.
    size_t callsBeforeQuit;  // calls of the full sequence made before Quit
  };
  const std::vector<Case> cases = {
      {"", AutoValue::Text("12.0"), "Версии MS Visio 2007 и более ранние не поддерживается", 3},
      {"", AutoValue::Real(11.0), "Версии MS Visio 2007 и более ранние не поддерживается", 3},
      {"", AutoValue::Text("n/a"), "'n/a' is not a valid version number", 3},
      {"Version", AutoValue::Text("16.0"), "no version", 3},
      {"Visible", AutoValue::Text("16.0"), "no window", 4},
      {"Documents", AutoValue::Text("16.0"), "no documents", 5},
      {"OpenEx", AutoValue::Text("16.0"), "file not found", 6},
      {"SaveAs", AutoValue::Text("16.0"), "disk full", 7},
      {"Saved", AutoValue::Text("16.0"), "read-only property", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::ofstream(target_) << "old";
    // A new script drops the calls and the failure of the case before.
    script_ = Script{};
    script_.version = c.version;
    if (!c.failingMember.empty()) script_.failures[c.failingMember] = c.line;
    lines_.clear();
    EXPECT_EQ(Run({"--vsdx", source_, target_}), 1);
    EXPECT_EQ(lines_, std::vector<std::string>{c.line});
    auto expected = ConversionCalls();
    // Keeps the first callsBeforeQuit entries and the closing Quit. For OpenEx with 6, entries 6
    // and 7 (SaveAs and Saved) go; for Saved with 8 the range is empty and nothing is removed.
    expected.erase(expected.begin() + static_cast<long>(c.callsBeforeQuit), expected.end() - 1);
    EXPECT_EQ(script_.calls, expected);
    // Holds even when Saved fails, by which time SaveAs has written the temporary file, so the
    // target may be replaced only after that step.
    EXPECT_EQ(ReadFile(target_), "old");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"in.vsd", "out.vsdx"}));
  }
}

TEST_F(ConverterTest, QuitFailingAfterTheSaveIsReportedButTheDrawingIsConverted) {
  script_.failures["Quit"] = "server gone";
  // The result stays 0 because the drawing is already saved; the failure to quit shows as an
  // output line and nothing more.
  EXPECT_EQ(Run({"--vsdx", source_, target_}), 0);
  EXPECT_EQ(lines_, std::vector<std::string>{"server gone"});
  EXPECT_EQ(ReadFile(target_), "vsdx of " + source_);
}

TEST_F(ConverterTest, QuitFailingAfterAFailedStepStillReportsThatStep) {
  std::ofstream(target_) << "old";
  script_.failures["OpenEx"] = "file not found";
  script_.failures["Quit"] = "server gone";
  EXPECT_EQ(Run({"--vsdx", source_, target_}), 1);
  // The first error wins: the failure of Quit is dropped so that it does not hide the cause,
  // though Quit is still attempted.
  EXPECT_EQ(lines_, std::vector<std::string>{"file not found"});
  EXPECT_EQ(script_.calls.back(), "Call Quit()");
  EXPECT_EQ(ReadFile(target_), "old");
}

TEST_F(ConverterTest, TargetThatCannotBeReplacedFailsAndLeavesNoTemporary) {
  // A folder in the target's place: the server saves, but the saved file cannot take its name.
  fs::create_directory(target_);
  // A file inside shows afterwards that the folder was neither emptied nor replaced.
  std::ofstream(fs::path(target_) / "kept") << "kept";
  EXPECT_EQ(Run({"--vsdx", source_, target_}), 1);
  ASSERT_EQ(lines_.size(), 1u);
  // The message's wording is left open, so the test asks just that there is one.
  EXPECT_FALSE(lines_[0].empty());
  EXPECT_EQ(script_.calls, ConversionCalls());
  // Here out.vsdx is the folder itself; the temporary file beside it must be gone.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in.vsd", "out.vsdx"}));
  EXPECT_EQ(ReadFile(fs::path(target_) / "kept"), "kept");
}

TEST_F(ConverterTest, FailedContextsWriteOneLineEachWithTheWholeResultCode) {
  // Two refusals and then a success, so the third context supplies the server and the conversion
  // goes through.
  script_.creationCodes = {static_cast<int32_t>(0x80040154), static_cast<int32_t>(0x80080005), 0};
  EXPECT_EQ(Run({"--vsdx", source_, target_}), 0);
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "The Visio.Application is not created by LOCAL_SERVER (0x80040154:text of 80040154\r\n)",
                        "The Visio.Application is not created by LOCAL_SERVER (x64) (0x80080005:text of 80080005\r\n)"}));
  auto expected = ConversionCalls();
  // Inserting two entries at index 1 moves the original "Create 0x4" to index 3, where the next
  // line turns it into the third context.
  expected.insert(expected.begin() + 1, {"Create 0x4", "Create 0x80004"});
  expected[3] = "Create 0x40004";
  EXPECT_EQ(script_.calls, expected);
  EXPECT_EQ(ReadFile(target_), "vsdx of " + source_);
}

TEST_F(ConverterTest, NoServerLeavesTheTargetAlone) {
  std::ofstream(target_) << "old";
  script_.creationCodes = {static_cast<int32_t>(0x80004005), static_cast<int32_t>(0x80004005), static_cast<int32_t>(0x80070005)};
  EXPECT_EQ(Run({"--vsdx", source_, target_}), 1);
  EXPECT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[2], "The Visio.Application is not created by LOCAL_SERVER (x32) (0x80070005:text of 80070005\r\n)");
  // No Quit follows, because no server object was ever created.
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"ProgID Visio.Application", "Create 0x4", "Create 0x80004", "Create 0x40004"}));

  // Second round: an unregistered server fails without any message and without a creation attempt.
  // The old target from the first round is still in place for the last check.
  script_ = Script{};
  script_.registered = false;
  lines_.clear();
  EXPECT_EQ(Run({"--vsdx", source_, target_}), 1);
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(script_.calls, std::vector<std::string>{"ProgID Visio.Application"});
  EXPECT_EQ(ReadFile(target_), "old");
}

// The number ends at the first character that is not a digit, so "12,9" counts as 12 and is
// refused while "16,0" passes. Leading space is skipped, a minus sign makes the value negative and
// so too low, and a number too large for 64 bits still counts as high.
TEST(ServerVersion, OnlyTheLeadingIntegerCountsAndTwelveIsTheLastRefused) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"16.0", true}, {"16,0", true}, {"13", true}, {" 15.0", true}, {"99999999999999999999", true},
      {"12.0", false}, {"12,9", false}, {"11.0", false}, {"-16", false}, {"0", false}};
  for (const auto& [text, accepted] : cases) {
    SCOPED_TRACE(text);
    if (accepted) {
      EXPECT_NO_THROW(dravix::CheckServerVersion(text));
    } else {
      try {
        dravix::CheckServerVersion(text);
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        // Checks the wording too, which tells a version that is too old from text that is no
        // number.
        EXPECT_STREQ(e.what(), "Версии MS Visio 2007 и более ранние не поддерживается");
      }
    }
  }
  // Without a digit at the start, after an optional sign, there is no version to compare, so the
  // check throws.
  for (const std::string text : {"", "v16", ".5", "-"}) EXPECT_THROW(dravix::CheckServerVersion(text), std::runtime_error) << text;
}

// The prefix goes right before the file name, after the last slash, backslash or drive colon:
// "D:out.vsdx" with id 3 gives "D:~dravix3-out.vsdx". A dot in a folder name, as in a.b, makes no
// difference. Sharing the folder keeps the temporary file next to the target it is to replace.
TEST(TemporaryTargetName, StaysInTheTargetsFolderAndKeepsItsExtension) {
  EXPECT_EQ(dravix::TemporaryTargetName("C:\\work\\out.vsdx", 7), "C:\\work\\~dravix7-out.vsdx");
  EXPECT_EQ(dravix::TemporaryTargetName("/tmp/a.b/out.vsdx", 12), "/tmp/a.b/~dravix12-out.vsdx");
  EXPECT_EQ(dravix::TemporaryTargetName("D:out.vsdx", 3), "D:~dravix3-out.vsdx");
  EXPECT_EQ(dravix::TemporaryTargetName("out.vsdx", 3), "~dravix3-out.vsdx");
}

TEST(OutputCodePage, RussianTextBecomesWindows1251) {
  EXPECT_EQ(plat::Utf8ToCodePage("Использование: ёЁ №", 1251), "Использование: ёЁ №"_w1251);
  // 65001 is the code page number of UTF-8, so the text comes back unchanged.
  EXPECT_EQ(plat::Utf8ToCodePage("Использование:", 65001), "Использование:");
}

}  // namespace
