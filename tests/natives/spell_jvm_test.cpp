// The SpellChecker natives as the Java side calls them: registered by the host in a real JVM
// (-Xcheck:jni), on Debian's dictionaries. One JVM per process: ctest runs each case on its own.
#include <gtest/gtest.h>
#include <hunspell.hxx>

#include <filesystem>
#include <random>
#include <string>

#include "base/log.h"
#include "agentlib/jni_helpers.h"
#include "host/jvm_host.h"
#include "agentlib/settings.h"
#include "tests/support/jvm_case.h"

namespace fs = std::filesystem;
using host::Settings;

namespace {

// Starts a JVM for a case, calls the static natives of SpellChecker through JNI and checks the
// results as Java would receive them. SetUp writes the settings, creates the JVM and looks up the
// class; the helpers then convert strings, make one call and check that no Java exception is
// pending. The tests fill the dictionaries folder before calling Initialize, because loading
// happens there. TearDown releases the local references before it destroys the JVM.
class SpellJvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (host::JvmState.load() != 0) GTEST_SKIP() << "one JVM per process: run each case on its own (ctest does)";
    host::ResetAgentSettings();
    dir_ = qvx_test::MakeCaseDir("qvx-spell-jvm-");
    fs::create_directories(dir_ / "dictionaries");
    // The settings, including both paths below, are filled in before CreateJvm starts the JVM.
    qvx_test::PrepareJvmSettings(dir_ / "qvx", std::string(QVX_JAVA_JARS) + "/agent.jar");
    std::snprintf(Settings.HomePath, sizeof Settings.HomePath, "%s", dir_.c_str());
    std::snprintf(Settings.RootPath, sizeof Settings.RootPath, "%s", dir_.c_str());
    host::CreateJvm();
    ASSERT_EQ(host::JvmState.load(), 1);
    env_ = host::GetThreadJniEnv();
    // References made after this belong to one frame, which TearDown frees at once with
    // PopLocalFrame.
    ASSERT_EQ(env_->PushLocalFrame(100), 0);
    cls_ = host::FindJavaClass(env_, "norvel/agent/spell/SpellChecker");
  }
  void TearDown() override {
    // env_ stays null when SetUp skips or stops early, and TearDown runs even then.
    if (env_) {
      EXPECT_FALSE(env_->ExceptionCheck());
      env_->PopLocalFrame(nullptr);
    }
    host::DestroyJvm();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }

  int Initialize() {
    const int n = env_->CallStaticIntMethod(cls_, Method("hunspell_initialize", "()I"));
    EXPECT_FALSE(env_->ExceptionCheck());
    return n;
  }
  void Uninitialize() {
    env_->CallStaticVoidMethod(cls_, Method("hunspell_uninitialize", "()V"));
    EXPECT_FALSE(env_->ExceptionCheck());
  }
  bool Spell(const char* utf8) {
    // A null pointer becomes a Java null. NewStringUTF reads modified UTF-8, which matches plain
    // UTF-8 for the Cyrillic words and writes U+0000 as C0 80.
    jstring word = utf8 ? env_->NewStringUTF(utf8) : nullptr;
    const bool ok = env_->CallStaticBooleanMethod(cls_, Method("hunspell_spell", "(Ljava/lang/String;)Z"), word);
    EXPECT_FALSE(env_->ExceptionCheck());
    if (word) env_->DeleteLocalRef(word);
    return ok;
  }
  // The suggestion text in UTF-8; "(null)" for a null result.
  std::string Suggest(const char* utf8) {
    jstring word = utf8 ? env_->NewStringUTF(utf8) : nullptr;
    auto list = jstring(env_->CallStaticObjectMethod(
        cls_, Method("hunspell_suggest", "(Ljava/lang/String;)Ljava/lang/String;"), word));
    EXPECT_FALSE(env_->ExceptionCheck());
    if (word) env_->DeleteLocalRef(word);
    if (!list) return "(null)";
    const char* chars = env_->GetStringUTFChars(list, nullptr);
    // Copied before the release, after which chars is no longer valid.
    std::string out(chars);
    env_->ReleaseStringUTFChars(list, chars);
    env_->DeleteLocalRef(list);
    return out;
  }
  jmethodID Method(const char* name, const char* signature) {
    return host::GetJavaStaticMethod(env_, cls_, name, signature);
  }

  fs::path dir_;
  JNIEnv* env_ = nullptr;
  jclass cls_ = nullptr;
};

TEST_F(SpellJvmTest, NativesCheckAndSuggestWithTheDebianDictionaries) {
  for (const char* f : {"en_US.aff", "en_US.dic", "ru_RU.aff", "ru_RU.dic"})
    fs::copy_file(fs::path("/usr/share/hunspell") / f, dir_ / "dictionaries" / f);
  std::string expected;
  {
    const std::string base = (dir_ / "dictionaries" / "ru_RU").string();
    Hunspell russian((base + ".aff").c_str(), (base + ".dic").c_str());
    for (const std::string& s : russian.suggest("превет")) expected += s + "\n";
  }
  // An empty reference would make the later comparison meaningless.
  ASSERT_FALSE(expected.empty());

  EXPECT_EQ(Initialize(), 2);
  // A second call while loaded answers the same count.
  EXPECT_EQ(Initialize(), 2);
  EXPECT_TRUE(Spell("привет"));
  EXPECT_TRUE(Spell("hello"));
  EXPECT_FALSE(Spell("превет"));
  // Null and empty words count as correct, yet have no suggestions, as checked below.
  EXPECT_TRUE(Spell(nullptr));
  EXPECT_TRUE(Spell(""));
  // U+0000 (modified UTF-8 C0 80) is a character no dictionary holds, wherever it stands.
  EXPECT_FALSE(Spell("\xC0\x80hello"));
  EXPECT_FALSE(Spell("hello\xC0\x80"));
  EXPECT_FALSE(Spell("\xC0\x80"));
  EXPECT_EQ(Suggest("\xC0\x80"), "(null)");
  EXPECT_EQ(Suggest("превет"), expected);  // English has none for it
  EXPECT_EQ(Suggest(nullptr), "(null)");
  EXPECT_EQ(Suggest(""), "(null)");

  Uninitialize();
  Uninitialize();
  // With nothing loaded even the misspelling is accepted; the same word is refused again after the
  // reload, which shows the dictionaries are really back.
  EXPECT_TRUE(Spell("превет"));
  EXPECT_EQ(Suggest("превет"), "(null)");
  EXPECT_EQ(Initialize(), 2);
  EXPECT_FALSE(Spell("превет"));
}

TEST_F(SpellJvmTest, NoDictionariesAcceptEveryWord) {
  // SetUp made the dictionaries folder but left it empty, and both paths point to the same place,
  // so there is nothing to load.
  EXPECT_EQ(Initialize(), 0);
  EXPECT_TRUE(Spell("превет"));
  EXPECT_EQ(Suggest("превет"), "(null)");
  Uninitialize();
}

}  // namespace
