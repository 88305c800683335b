// The JVM host, the JNI helper layer and the Java bridge against a real JVM and the stand-in
// Java side. One JVM per process: ctest runs each case on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "host/java_bridge.h"
#include "agentlib/jni_helpers.h"
#include "host/jvm_host.h"
#include "agentlib/process_inputs.h"
#include "agentlib/settings.h"
#include "tests/support/jvm_case.h"

namespace fs = std::filesystem;
using host::Settings;

namespace {

std::mutex logMutex;
// Each entry is the level, a space and the text, so "1 JVM destroyed" is a level 1 line.
std::vector<std::string> logLines;

void CaptureLog(int level, const char* text) {
  // Log calls may come from more than one thread, so the list is changed under the lock.
  std::lock_guard<std::mutex> lock(logMutex);
  logLines.push_back(std::to_string(level) + " " + text);
}

bool Logged(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex);
  for (const std::string& l : logLines)
    if (l == line) return true;
  return false;
}

// For lines whose end depends on the machine or on a Java stack, where only the start can be fixed
// in a test.
bool LoggedPrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(logMutex);
  for (const std::string& l : logLines)
    if (l.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

std::u16string Wide(JNIEnv* env, jstring s) {
  // The string is built from the stored length, not up to a zero, so a zero unit inside the text
  // would be kept.
  const adt::WString w = host::JavaStringToWide(env, s);
  return std::u16string(w.Text(), size_t(w.Length()));
}

// Gives each case its own folder, prepared settings and log capture. Cases change the settings
// first and then call Create or CreateFails, because the JVM reads its class path and options only
// when it is created.
class JvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // State 0 means no JVM was made yet, 1 that it runs and 2 that it was destroyed. A destroyed
    // JVM cannot be made again in the same process, so a later case in this process is skipped.
    if (host::JvmState.load() != 0) GTEST_SKIP() << "one JVM per process: run each case on its own (ctest does)";
    dir_ = qvx_test::MakeCaseDir("qvx-jvm-");
    qvx_test::PrepareJvmSettings(dir_ / "qvx");  // the locator's choice on this machine: JDK 17
    adt::LogCallback = &CaptureLog;
    Settings.tzoffset = 180;
  }
  // Also runs after a skip in SetUp. dir_ is then empty and there is nothing to remove, and
  // DestroyJvm accepts a JVM that is already gone.
  void TearDown() override {
    host::DestroyJvm();
    adt::LogCallback = nullptr;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void UseJar(const char* name) {
    Settings.JvmClassPath = (std::string(QVX_JAVA_JARS) + "/" + name + ".jar").c_str();
  }
  // The message CreateJvm fails with, "" when it succeeds.
  static std::string CreateFails() {
    // Turning the exception into text lets a case compare success and failure in the same way,
    // with "" for success.
    try {
      host::CreateJvm();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  static void Create(const char* jar = "agent") {
    UseJar(jar);
    ASSERT_EQ(CreateFails(), "");
    ASSERT_EQ(host::JvmState.load(), 1);
  }

  // The up-calls the stand-in recorded, one per line.
  static std::string Upcalls() {
    // Reads the record back from Java, so it needs a running JVM and no pending exception.
    JNIEnv* env = host::GetThreadJniEnv();
    jclass log = host::FindJavaClass(env, "norvel/agent/UpcallLog");
    jmethodID text = host::GetJavaStaticMethod(env, log, "text", "()Ljava/lang/String;");
    auto s = static_cast<jstring>(env->CallStaticObjectMethod(log, text));
    // The exception check comes before the string is used, because the result of a call that threw
    // means nothing.
    host::CheckJavaException(env, host::kJavaExceptionThrow);
    const adt::String out = host::JavaStringToUtf8(env, s);
    // Native code has no Java frame whose return would free local references, so they are deleted
    // by hand here and in the other helpers.
    env->DeleteLocalRef(s);
    env->DeleteLocalRef(log);
    return out.Text();
  }
  // Leaves a Java exception pending on purpose: the caller hands it to CheckJavaException next,
  // and must make no other lookup before that.
  static void CallCore(const char* method) {
    JNIEnv* env = host::GetThreadJniEnv();
    jclass core = host::FindJavaClass(env, "norvel/agent/Core");
    env->CallStaticVoidMethod(core, host::GetJavaStaticMethod(env, core, method, "()V"));
    env->DeleteLocalRef(core);
  }
  // The text the stand-in's exceptions carry after their own (percent-encoded).
  static void SetThrowText(const char* text) {
    JNIEnv* env = host::GetThreadJniEnv();
    jclass system = host::FindJavaClass(env, "java/lang/System");
    jmethodID set = host::GetJavaStaticMethod(env, system, "setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    jstring key = env->NewStringUTF("qvx.test.throwText");
    jstring value = env->NewStringUTF(text);
    // setProperty returns the previous value, which is a local reference too and is dropped at
    // once. DeleteLocalRef is allowed while an exception is pending, so the check can wait until
    // the next line.
    env->DeleteLocalRef(env->CallStaticObjectMethod(system, set, key, value));
    ASSERT_FALSE(host::CheckJavaException(env, host::kJavaExceptionThrow));
    env->DeleteLocalRef(key);
    env->DeleteLocalRef(value);
    env->DeleteLocalRef(system);
  }
  // Names the up-call that shall throw, as "Class.method"; null turns this off. The setting stays
  // in force, so repeated calls throw each time until it is changed.
  static void SetTestThrow(const char* upcall) {
    JNIEnv* env = host::GetThreadJniEnv();
    jclass core = host::FindJavaClass(env, "norvel/agent/Core");
    jstring name = upcall ? env->NewStringUTF(upcall) : nullptr;
    env->CallStaticVoidMethod(core, host::GetJavaStaticMethod(env, core, "setTestThrow", "(Ljava/lang/String;)V"), name);
    host::CheckJavaException(env, host::kJavaExceptionThrow);
    if (name) env->DeleteLocalRef(name);
    env->DeleteLocalRef(core);
  }
  template <typename F>
  static std::string Thrown(F f) {
    // Does for any callable what CreateFails does for creation: the message of the exception, or
    // "" when none was thrown.
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  fs::path dir_;
};

TEST_F(JvmTest, CreatesPublishesAndDestroys) {
  // The highest port number, which would turn negative if it passed through a signed 16-bit value.
  Settings.ClientConnectionPort = 65535;
  Settings.AgentName = "Агент Щука"_w1251;
  Settings.AgentWelcome = "Привет ✓";     // UTF-8 from the environment
  Settings.AgentID = "\xD0\xAF";          // the UTF-8 bytes of "Я" in a Windows-1251 field
  // Below the minimum, so it shows that the raised value, 128, is the one published to Java.
  Settings.JavaHeapMax = 64;
  adt::CopyPath(Settings.KeyStore, "C:\\keys\\store.jks");
  // These two entries must reach Core.init in the order they are added here.
  Settings.MountPoints.Add("mp1=C:\\a");
  Settings.MountPoints.Add("mp2=D:\\b");
  // The option is passed to the JVM, but its value must appear in no log line; the loop over the
  // captured lines below checks that.
  Settings.JvmExtraOptions.Add("-Dqvx.db.password=hunter2");
  Create();

  // GetJniEnv can answer here because the thread that creates a JVM is attached to it.
  JNIEnv* env = host::GetJniEnv();
  jclass ini = host::FindJavaClass(env, "norvel/agent/Ini");
  // The signature is part of the lookup: "I" finds only an int field, so a field of another type
  // would not be found.
  auto intField = [&](const char* name) { return env->GetStaticIntField(ini, env->GetStaticFieldID(ini, name, "I")); };
  auto boolField = [&](const char* name) {
    return env->GetStaticBooleanField(ini, env->GetStaticFieldID(ini, name, "Z")) == JNI_TRUE;
  };
  auto textField = [&](const char* name) {
    auto s = static_cast<jstring>(env->GetStaticObjectField(ini, env->GetStaticFieldID(ini, name, "Ljava/lang/String;")));
    std::u16string out = Wide(env, s);
    // A Java field may hold null, for which there is no reference to delete.
    if (s) env->DeleteLocalRef(s);
    return out;
  };
  EXPECT_EQ(intField("ClientConnectionPort"), 65535);
  EXPECT_EQ(intField("AgentManagerPort"), 5002);
  EXPECT_EQ(intField("JavaHeapMax"), 128);  // raised before the JVM was created
  EXPECT_EQ(intField("MaxThreads"), 24);
  EXPECT_EQ(intField("tzoffset"), 180);
  EXPECT_EQ(intField("MetabaseDBKind"), -1);
  EXPECT_TRUE(boolField("DisableJavaSchedJobs"));
  EXPECT_TRUE(boolField("JMemLimitDisable"));
  EXPECT_FALSE(boolField("Alone"));
  EXPECT_EQ(textField("AgentName"), u"Агент Щука");
  EXPECT_EQ(textField("AgentWelcome"), u"Привет ✓");
  // The text is not tested for being UTF-8: bytes D0 and AF become two characters, U+0420 and
  // U+0407, instead of the one letter they spell in UTF-8.
  EXPECT_EQ(textField("AgentID"), u"\u0420\u0407");  // the same bytes read as Windows-1251
  EXPECT_EQ(textField("KeyStore"), u"C:\\keys\\store.jks");
  EXPECT_EQ(textField("WWW_AUTHORIZATION_TYPE"), u"NTLM");
  EXPECT_EQ(textField("ldapUserAttr"), u"samAccountName");
  EXPECT_EQ(textField("MasterUser"), u"");
  env->DeleteLocalRef(ini);

  jclass core = host::FindJavaClass(env, "norvel/agent/Core");
  auto coreInt = [&](const char* name) { return env->GetStaticIntField(core, env->GetStaticFieldID(core, name, "I")); };
  EXPECT_EQ(coreInt("platformVersion"), 64);
  EXPECT_EQ(coreInt("serverVersionMajor"), 5);
  EXPECT_EQ(coreInt("serverVersionMinor"), 2);
  EXPECT_EQ(coreInt("serverVersionRelease"), 3115);
  // The double is handed over unchanged, so an exact comparison is right.
  EXPECT_EQ(env->GetStaticDoubleField(core, env->GetStaticFieldID(core, "compileDateTime", "D")), host::CompileDateTime());
  EXPECT_EQ(env->GetStaticBooleanField(core, env->GetStaticFieldID(core, "isFstecBuild", "Z")), JNI_FALSE);
  env->DeleteLocalRef(core);

  // The first list holds the mount points and the other three are empty. Nothing else is recorded,
  // so creation makes no further up-call.
  EXPECT_EQ(Upcalls(), "Core.init [mp1=C:\\a, mp2=D:\\b] [] [] []");
  EXPECT_TRUE(Logged("1 agent.jar version 5.2.3115r5"));
  EXPECT_TRUE(LoggedPrefix("1 load jvm java-1.17.0-openjdk-amd64 in /usr/lib/jvm\\java-1.17.0-openjdk-amd64\\lib\\server"));
  EXPECT_TRUE(LoggedPrefix("1 JVM created java-1.17.0-openjdk-amd64 "));
  // The jar from the settings comes last on the class path, after the three fixed ones. Each
  // option is on a continuation line that starts with CR LF and a tab.
  EXPECT_TRUE(LoggedPrefix("1 JVM-options:\r\n\t-Djava.class.path=lib/agent.jar:lib/ojdbc.jar:lib/h2-modern.jar:" +
                           std::string(QVX_JAVA_JARS) + "/agent.jar\r\n\t-Dslf4j.provider="));
  {
    std::lock_guard<std::mutex> lock(logMutex);
    for (const std::string& l : logLines) EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
  }

  // A second creation is refused with one message while the JVM runs and with another once it is
  // destroyed, so both states are tried.
  EXPECT_EQ(CreateFails(), "JVM уже создана"_w1251);
  host::DestroyJvm();
  EXPECT_EQ(host::JvmState.load(), 2);
  EXPECT_TRUE(Logged("1 JVM destroyed"));
  host::DestroyJvm();  // nothing left to destroy
  EXPECT_EQ(CreateFails(), "Попытка повторного создания JVM"_w1251);
  const std::string noEnv = Thrown([] { host::GetThreadJniEnv(); });
  // The two messages differ by a space, hence 7 characters here and 8 below. Had nothing been
  // thrown, the subtraction would wrap around and substr would throw, which also fails the case.
  EXPECT_EQ(noEnv.substr(noEnv.size() - 7), "state:2");
  const std::string noAttached = Thrown([] { host::GetJniEnv(); });
  EXPECT_EQ(noAttached.substr(noAttached.size() - 8), "state: 2");
}

TEST_F(JvmTest, LookupsAndJavaExceptions) {
  Create();
  JNIEnv* env = host::GetThreadJniEnv();
  const std::string noClass = Thrown([&] { host::FindJavaClass(env, "norvel/agent/Missing"); });
  EXPECT_NE(noClass.find("java.lang.NoClassDefFoundError: norvel/agent/Missing"), std::string::npos) << noClass;
  // The lookup must clear the Java exception it reports, since most JNI calls are not allowed
  // while one is pending.
  EXPECT_FALSE(env->ExceptionCheck());

  jclass core = host::FindJavaClass(env, "norvel/agent/Core");
  const std::string noMethod = Thrown([&] { host::GetJavaStaticMethod(env, core, "JNI_missing", "()V"); });
  EXPECT_NE(noMethod.find("java.lang.NoSuchMethodError"), std::string::npos) << noMethod;
  EXPECT_FALSE(env->ExceptionCheck());

  EXPECT_FALSE(host::CheckJavaException(env, host::kJavaExceptionThrow));
  SetTestThrow("Core.JNI_inMainLoop");
  CallCore("JNI_inMainLoop");
  const std::string thrown = Thrown([&] { host::CheckJavaException(env, host::kJavaExceptionThrow); });
  // Position 0 means that the text starts so; the stack that follows is not fixed.
  EXPECT_EQ(thrown.find("java.lang.IllegalStateException: stand-in failure in Core.JNI_inMainLoop"), 0u) << thrown;
  EXPECT_NE(thrown.find("\tat norvel.agent"), std::string::npos) << thrown;  // the details carry the stack
  EXPECT_FALSE(env->ExceptionCheck());

  // The same up-call throws again, so the logging mode is tried on an equal exception: it returns
  // true instead of throwing, and clears the exception as well.
  CallCore("JNI_inMainLoop");
  EXPECT_TRUE(host::CheckJavaException(env, host::kJavaExceptionLog));
  EXPECT_TRUE(LoggedPrefix("3 java.lang.IllegalStateException: stand-in failure in Core.JNI_inMainLoop"));
  EXPECT_FALSE(env->ExceptionCheck());

  // A registered native answers through its row.
  jmethodID crc = host::GetJavaStaticMethod(env, core, "calcCrc64", "([BI)J");
  // A null array with length 0 is valid input and gives 0, which shows that Java reaches the
  // native method.
  EXPECT_EQ(env->CallStaticLongMethod(core, crc, nullptr, 0), 0);
  EXPECT_FALSE(host::CheckJavaException(env, host::kJavaExceptionThrow));

  host::ThrowNorvelException(env, "Ошибка ✓");
  ASSERT_TRUE(env->ExceptionCheck());
  // The order matters: ExceptionOccurred must take the reference before ExceptionClear drops the
  // exception, and the class lookup below needs a state with none pending.
  jthrowable t = env->ExceptionOccurred();
  env->ExceptionClear();
  jclass norvel = host::FindJavaClass(env, "norvel/agent/adt/NorvelException");
  EXPECT_TRUE(env->IsInstanceOf(t, norvel));
  jmethodID message = env->GetMethodID(norvel, "getMessage", "()Ljava/lang/String;");
  auto text = static_cast<jstring>(env->CallObjectMethod(t, message));
  ASSERT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(Wide(env, text), u"Ошибка ✓");
  env->DeleteLocalRef(text);
  env->DeleteLocalRef(norvel);
  env->DeleteLocalRef(t);
  env->DeleteLocalRef(core);
}

// A Java exception's text is written as Java's own lines are: each of its line breaks starts a
// continuation line (CR LF and a tab), so a message quoting outside text starts no line of its
// own, whether the text is logged or thrown to the caller, who logs it.
TEST_F(JvmTest, JavaExceptionTextCannotForgeALine) {
  Create();
  JNIEnv* env = host::GetThreadJniEnv();
  // Holds the three kinds of break, CR LF, a lone LF and a lone CR. The part after the first one
  // looks like a log line of its own.
  SetThrowText(": a%0D%0A2026/12/18 00:00:00:000 [1,1] SEC forged%0Ab%0Dc");
  SetTestThrow("Core.JNI_inMainLoop");
  // A break is CR LF and a tab, every time: no lone CR or LF, none without its tab.
  auto oneEntry = [](const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      // Near the end of the text compare sees fewer than three characters and reports a
      // difference, so a final CR LF without its tab is refused too.
      if (text[i] == '\r' && text.compare(i, 3, "\r\n\t") != 0) return false;
      // The tests for i == 0 and for the end come first, so that neither neighbour is read outside
      // the text.
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r' || i + 1 == text.size() || text[i + 1] != '\t'))
        return false;
    }
    return true;
  };
  // Each of the three breaks has become CR LF and a tab, and CR LF stays one break instead of two.
  // The last one in this text comes before the stack.
  const std::string head = "java.lang.IllegalStateException: stand-in failure in Core.JNI_inMainLoop: a\r\n\t"
                           "2026/12/18 00:00:00:000 [1,1] SEC forged\r\n\tb\r\n\tc\r\n\t";
  CallCore("JNI_inMainLoop");
  const std::string thrown = Thrown([&] { host::CheckJavaException(env, host::kJavaExceptionThrow); });
  EXPECT_EQ(thrown.rfind(head, 0), 0u) << thrown;
  EXPECT_TRUE(oneEntry(thrown)) << thrown;
  CallCore("JNI_inMainLoop");
  // Cleared just before the check, so that the exception must be the one entry, however many
  // breaks its text has.
  logLines.clear();
  EXPECT_TRUE(host::CheckJavaException(env, host::kJavaExceptionLog));
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_EQ(logLines[0].rfind("3 " + head, 0), 0u) << logLines[0];
  EXPECT_TRUE(oneEntry(logLines[0])) << logLines[0];
}

// A Java exception's text may quote an outside value: a driver manager's message repeats the
// URL it was given. Its secrets are hidden as those of every outside value, line by line, and
// its control bytes but the tabs of its stack are written as \xNN, thrown or logged.
TEST_F(JvmTest, JavaExceptionTextHidesSecretsAndEscapesControlBytes) {
  Create();
  JNIEnv* env = host::GetThreadJniEnv();
  // The secret stands in two forms, as a URL parameter with more text after it and as "pwd:" on a
  // line of its own. Around them are the control bytes 1B, 0B, 0C, 1C and 7F.
  SetThrowText(
      ": No suitable driver found for jdbc:postgresql://h/db?user=u&password=S3cr3t&ssl=1"
      "%1B[2K%1B[1G2026/12/18 00:00:00:000 [1,1] SEC forged%0Bvt%0Cff%1Crs%7F%0Apwd: S3cr3t");
  SetTestThrow("Core.JNI_inMainLoop");
  // Hiding stops at the "&", so "ssl=1" can still be read. The stack line has two tabs, one from
  // the continuation and one that Java puts before "at".
  const std::string head =
      "java.lang.IllegalStateException: stand-in failure in Core.JNI_inMainLoop: No suitable driver found for "
      "jdbc:postgresql://h/db?user=u&password=***&ssl=1\\x1B[2K\\x1B[1G2026/12/18 00:00:00:000 [1,1] SEC "
      "forged\\x0Bvt\\x0Cff\\x1Crs\\x7F\r\n\tpwd: ***\r\n\t\tat norvel.agent.";
  CallCore("JNI_inMainLoop");
  const std::string thrown = Thrown([&] { host::CheckJavaException(env, host::kJavaExceptionThrow); });
  EXPECT_EQ(thrown.rfind(head, 0), 0u) << thrown;
  CallCore("JNI_inMainLoop");
  logLines.clear();
  EXPECT_TRUE(host::CheckJavaException(env, host::kJavaExceptionLog));
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_EQ(logLines[0].rfind("3 " + head, 0), 0u) << logLines[0];
  for (const std::string& text : {thrown, logLines[0]}) {
    EXPECT_EQ(text.find("S3cr3t"), std::string::npos) << text;
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // fail the comparison.
    for (const char c : text) EXPECT_TRUE(uint8_t(c) >= 0x20 || c == '\r' || c == '\n' || c == '\t') << int(c);
  }
}

TEST_F(JvmTest, DetailsFallBackToToStringWithoutGetExceptionDetails) {
  Create("agent-no-exception-details");
  SetTestThrow("Core.JNI_inMainLoop");
  CallCore("JNI_inMainLoop");
  JNIEnv* env = host::GetThreadJniEnv();
  const std::string thrown = Thrown([&] { host::CheckJavaException(env, host::kJavaExceptionThrow); });
  // Compared as a whole, not by its start: toString gives the class and the message but no stack.
  EXPECT_EQ(thrown, "java.lang.IllegalStateException: stand-in failure in Core.JNI_inMainLoop");
  EXPECT_FALSE(env->ExceptionCheck());
  // A lookup failure is described the same way, without coming back through the lookups.
  const std::string noClass = Thrown([&] { host::FindJavaClass(env, "norvel/agent/Missing"); });
  EXPECT_EQ(noClass, "java.lang.NoClassDefFoundError: norvel/agent/Missing");
  EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(JvmTest, TextConversions) {
  Create();
  JNIEnv* env = host::GetThreadJniEnv();
  // Takes over the reference it is given and deletes it, so results can be passed straight in.
  auto wideOf = [&](jstring s) {
    std::u16string w = Wide(env, s);
    env->DeleteLocalRef(s);
    return w;
  };
  // Byte 98 has no character in Windows-1251 and comes through as U+0098 instead of being lost or
  // replaced.
  EXPECT_EQ(wideOf(host::TextToJavaString(env, "\xC0\xE0\xA8\xB8\x98 A")), u"\u0410\u0430\u0401\u0451\u0098 A");
  EXPECT_EQ(wideOf(host::TextToJavaString(env, "\x07\x0B\xD0\xAF")), u"\u0007\u000B\u0420\u0407");  // no marker handling
  // The four UTF-8 bytes of the emoji become a surrogate pair, two UTF-16 units.
  EXPECT_EQ(wideOf(host::Utf8ToJavaString(env, "Я\xF0\x9F\x98\x80!")), u"Я\U0001F600!");
  const std::string longText(3000, '\xDF');  // beyond the buffer inside the call
  EXPECT_EQ(wideOf(host::TextToJavaString(env, longText.c_str())), std::u16string(3000, u'Я'));
  std::string longUtf8;
  // 700 letters are 1400 bytes of UTF-8 but 700 units of UTF-16, so the two lengths differ on this
  // path.
  for (int i = 0; i < 700; ++i) longUtf8 += "Ж";
  EXPECT_EQ(wideOf(host::Utf8ToJavaString(env, longUtf8.c_str())), std::u16string(700, u'Ж'));

  // Six units: four single characters and one surrogate pair.
  const std::u16string mixed = u"A€✓Я\U0001F600";
  jstring s = env->NewString(reinterpret_cast<const jchar*>(mixed.data()), jsize(mixed.size()));
  const adt::String text = host::JavaStringToText(env, s);
  EXPECT_EQ(text.Length(), 6);  // one byte per unit
  // The check mark and the two surrogate halves have no Windows-1251 byte, and each unit becomes
  // one "?".
  EXPECT_STREQ(text.Text(), "A\x88?\xDF??");
  EXPECT_STREQ(host::JavaStringToUtf8(env, s).Text(), "A€✓Я\xED\xA0\xBD\xED\xB8\x80");  // surrogates 3 bytes each
  const adt::WString wide = host::JavaStringToWide(env, s);
  EXPECT_EQ(std::u16string(wide.Text(), size_t(wide.Length())), mixed);
  env->DeleteLocalRef(s);

  jstring empty = env->NewStringUTF("");
  // An empty string and a null reference both convert to empty text, so callers need no null test
  // of their own.
  EXPECT_TRUE(host::JavaStringToUtf8(env, empty).IsEmpty());
  EXPECT_TRUE(host::JavaStringToText(env, nullptr).IsEmpty());
  EXPECT_TRUE(host::JavaStringToUtf8(env, nullptr).IsEmpty());
  EXPECT_EQ(host::JavaStringToWide(env, nullptr).Length(), 0);
  env->DeleteLocalRef(empty);
}

// Short strings are copied on the stack, long ones through the JVM's copy: both sides of the
// boundary give the same texts.
TEST_F(JvmTest, JavaStringsOfEveryLengthConvert) {
  Create();
  JNIEnv* env = host::GetThreadJniEnv();
  // The four characters take 1, 2, 3 and 3 bytes in UTF-8 but one byte each in Windows-1251. For n
  // = 5 that is 10 bytes against 5, so a mix-up of the two lengths would show.
  const std::u16string unit = u"aЯ€✓";
  const char* cp1251[] = {"a", "\xDF", "\x88", "?"};
  const char* utf8[] = {"a", "Я", "€", "✓"};
  // 255, 256 and 257 lie next to each other to catch an error of one at a buffer's edge; 1000 and
  // 5000 are clearly long.
  for (size_t n : {1, 3, 255, 256, 257, 1000, 5000}) {
    std::u16string units;
    std::string text, bytes;
    for (size_t i = 0; i < n; ++i) {
      units += unit[i % 4];
      text += cp1251[i % 4];
      bytes += utf8[i % 4];
    }
    jstring s = env->NewString(reinterpret_cast<const jchar*>(units.data()), jsize(n));
    ASSERT_NE(s, nullptr);
    const adt::String t = host::JavaStringToText(env, s);
    // Built from the reported length, so a wrong length fails the case as well as wrong bytes.
    EXPECT_EQ(std::string(t.Text(), size_t(t.Length())), text) << n;
    const adt::String u = host::JavaStringToUtf8(env, s);
    EXPECT_EQ(std::string(u.Text(), size_t(u.Length())), bytes) << n;
    EXPECT_EQ(Wide(env, s), units) << n;
    env->DeleteLocalRef(s);
  }
  EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(JvmTest, HostUpCalls) {
  Create();
  EXPECT_EQ(host::GetClientCount(), 0);

  adt::ByteBuffer reply;
  adt::String error;
  ASSERT_TRUE(host::ExecuteRvRequest("abc", 3, reply, error));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.Data()), size_t(reply.Size())), "abc");
  // Known content is put in first, so that the next call can show whether the buffer was left
  // alone.
  reply.Assign("zz", 2);
  ASSERT_TRUE(host::ExecuteRvRequest("", 0, reply, error));  // Java answers null: the buffer stays
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.Data()), size_t(reply.Size())), "zz");
  // A Java exception makes the call return false with a message that gives the request's length,
  // 4, and not the Java text.
  SetTestThrow("RVRequest.JNI_execute");
  EXPECT_FALSE(host::ExecuteRvRequest("abcd", 4, reply, error));
  EXPECT_EQ(std::string(error.Text()), "Ошибка выполнения запроса rq: 4"_w1251);
  SetTestThrow(nullptr);

  EXPECT_FALSE(host::WebServerStarted);
  host::StartHttpMaster(8443, true);
  EXPECT_TRUE(host::WebServerStarted);
  EXPECT_EQ(Upcalls(),
            "Core.init [] [] [] []\nClientSession.JNI_getClientCount\nRVRequest.JNI_execute 3\n"
            "RVRequest.JNI_execute 0\nRVRequest.JNI_execute 4\nHttpServer.JNI_startMaster 8443 true");
}

TEST_F(JvmTest, NativeThreadIsAttachedAndAnnouncedOnce) {
  Create();
  JNIEnv* first = nullptr;
  JNIEnv* second = nullptr;
  std::string name;
  std::thread worker([&] {
    first = host::GetThreadJniEnv();
    second = host::GetThreadJniEnv();
    jclass thread = first->FindClass("java/lang/Thread");
    jobject current = first->CallStaticObjectMethod(
        thread, first->GetStaticMethodID(thread, "currentThread", "()Ljava/lang/Thread;"));
    // The worker simply leaves on a Java exception; name then stays empty and the comparison after
    // the join fails.
    if (first->ExceptionCheck()) return;
    auto s = static_cast<jstring>(
        first->CallObjectMethod(current, first->GetMethodID(thread, "getName", "()Ljava/lang/String;")));
    if (first->ExceptionCheck()) return;
    name = host::JavaStringToUtf8(first, s).Text();
    first->DeleteLocalRef(s);
    first->DeleteLocalRef(current);
    first->DeleteLocalRef(thread);
  });
  // The join must come before first, second and name are read, as the worker writes them without a
  // lock.
  worker.join();
  host::GetThreadJniEnv();  // the creating thread is attached already: no announcement
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(name, "qvx pool thread");
  // Two calls on the worker give one JNI_initThread entry, so the announcement belongs to
  // attaching the thread and not to asking for its environment.
  EXPECT_EQ(Upcalls(), "Core.init [] [] [] []\nCore.JNI_initThread C++ qvx pool thread daemon");
}

TEST_F(JvmTest, NoRuntimeFound) {
  // Both the search folder and, through the reader below, the environment offer nothing, so a
  // runtime installed on the machine is not picked up by these ways.
  Settings.JvmSearchDir = (dir_ / "none").c_str();
  host::SetEnvironmentReader([](const char*, adt::String& v) {
    v = adt::String();
    return false;
  });
  const std::string text = CreateFails();
  host::SetEnvironmentReader(nullptr);
  EXPECT_EQ(text, "Не найдена подходящая версия JRE (требуется 64-bit Java SE 11 или выше)"_w1251);
  // The search failed before any JVM was made, so the state is still 0 and not 2.
  EXPECT_EQ(host::JvmState.load(), 0);
}

// One row of the table: a jar with a certain defect and the message its creation must give. An
// empty message means that creation must succeed.
struct FailureCase {
  const char* jar;
  const char* option;  // an extra JVM option, or null
  std::string message;
  bool prefix = false;  // the message only begins so (Java details follow)
};

// GoogleTest finds this function by the argument's type and prints the jar and option when a case
// fails, instead of the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.jar << (c.option ? " " : "") << (c.option ? c.option : ""); }

// Takes the fixture's set-up and adds the parameter, so each row also needs a process of its own.
class JvmFailureTest : public JvmTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(JvmFailureTest, CreationFailsWithItsMessage) {
  const FailureCase& c = GetParam();
  UseJar(c.jar);
  if (c.option) Settings.JvmExtraOptions.Add(c.option);
  const std::string text = CreateFails();
  // For a prefix row only the first part of the text is compared; the Java stack behind it may
  // vary.
  EXPECT_EQ(c.prefix ? text.substr(0, c.message.size()) : text, c.message);
}

// The common start of two messages: one row adds both version texts, the other a code.
const std::string kMismatch = "Версии агента и agent.jar не совпадают"_w1251;

// A null channel is the one row that creates a JVM successfully. The last row uses the normal jar
// and asks for the exception through a system property, because SetTestThrow needs a JVM that
// already runs.
INSTANTIATE_TEST_SUITE_P(
    Jars, JvmFailureTest,
    ::testing::Values(
        FailureCase{"agent-update4", nullptr, kMismatch + " (5.2.3115r5) <> (5.2.3115r4)"},
        FailureCase{"agent-null-channel", nullptr, ""},
        FailureCase{"agent-no-release", nullptr, kMismatch + " code: 4"},
        FailureCase{"agent-no-version-class", nullptr, "AgentJARVersion.class not loaded"},
        FailureCase{"agent-no-spellchecker", nullptr, "Unable to find java class norvel/agent/spell/SpellChecker"},
        FailureCase{"agent-no-hardlink-native", nullptr,
                    "Unable to register java class natives norvel/agent/files/FileHardLink"},
        FailureCase{"agent-no-core-init", nullptr,
                    "не найден метод инициализации \"norvel.agent.Core.init([Ljava/lang/String;)V\""_w1251},
        FailureCase{"agent", "-Dqvx.test.throw=Core.init",
                    "java.lang.IllegalStateException: stand-in failure in Core.init\r\n\t\tat ", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, hence the replaced
      // hyphens. The suffix marks the row with an option: "agent" becomes "agent_init_throws".
      std::string name = std::string(info.param.jar) + (info.param.option ? "_init_throws" : "");
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

TEST_F(JvmTest, IniWithoutAFieldSkipsItAndGoesOn) {
  Settings.AgentName = "after";
  // This jar's Ini lacks a field that is published before AgentName. Creation must still succeed,
  // and the later field must still get its value.
  Create("agent-no-max-threads");
  JNIEnv* env = host::GetJniEnv();
  jclass ini = host::FindJavaClass(env, "norvel/agent/Ini");
  auto s = static_cast<jstring>(
      env->GetStaticObjectField(ini, env->GetStaticFieldID(ini, "AgentName", "Ljava/lang/String;")));
  EXPECT_EQ(Wide(env, s), u"after");  // published after the missing field
  EXPECT_EQ(env->GetStaticIntField(ini, env->GetStaticFieldID(ini, "ldapPort", "I")), 0);
  env->DeleteLocalRef(s);
  env->DeleteLocalRef(ini);
}

}  // namespace
