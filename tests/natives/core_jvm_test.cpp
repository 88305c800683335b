// The natives of Core, FileHardLink and AgentConsole called by a real JVM through their
// registered rows and exported names. One JVM per process: ctest runs each case on its own,
// under -Xcheck:jni (its warnings fail the test).
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/files.h"
#include "base/log.h"
#include "agentlib/jni_helpers.h"
#include "host/jvm_host.h"
#include "agentlib/settings.h"
#include "natives/codecs.h"
#include "platform/file_probe.h"
#include "platform/measurements.h"
#include "platform/registry.h"
#include "tests/support/jvm_case.h"

namespace fs = std::filesystem;
using host::Settings;

namespace {

// The length is passed on explicitly, so a U+0000 inside a Java string survives the copy.
// ZeroCharacterInANameNamesNothingElse depends on that when it compares a name that holds one.
std::u16string Wide(JNIEnv* env, jstring s) {
  const adt::WString w = host::JavaStringToWide(env, s);
  return std::u16string(w.Text(), size_t(w.Length()));
}

// Gives the bytes as they stand in the file, CR LF pairs included, since the log tests search for
// them. A file that cannot be opened gives an empty string, so a missing log shows as a failed
// search in the caller.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// JNI matches this descriptor letter for letter: a changed parameter or return type makes
// GetStaticMethodID return null with a NoSuchMethodError pending.
constexpr char kCreateChannelSig[] =
    "(Ljava/nio/channels/spi/SelectorProvider;Ljava/io/FileDescriptor;)Ljava/nio/channels/ServerSocketChannel;";

// SetUp prepares the directory and the settings but starts no JVM, so a test can still change
// Settings or install a test registry and then call Start(). The helpers below that use env_ or
// core_ need Start() to have run.
class CoreJvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, yet GoogleTest still calls TearDown, which
    // therefore has to cope with a null env_ and an empty dir_.
    if (host::JvmState.load() != 0) GTEST_SKIP() << "one JVM per process: run each case on its own (ctest does)";
    dir_ = qvx_test::MakeCaseDir("qvx-core-jvm-");
    // The tests read the log that belongs to this base path as dir_ / "qvx.log".
    qvx_test::PrepareJvmSettings(dir_ / "qvx");
  }
  void TearDown() override {
    // env_ is still null when SetUp skipped the case or Start() stopped before fetching it. There
    // is then no frame to pop and no JNI call to make.
    if (env_) {
      // A test has to collect the exceptions it provokes through Pending(). One that is left over
      // fails the case here, and is then cleared so that the shutdown does not begin with it.
      EXPECT_FALSE(env_->ExceptionCheck());
      env_->ExceptionClear();
      // Closes the frame that Start() pushed and carries no reference out of it. This has to come
      // before DestroyJvm, since env_ is useless once the JVM is gone.
      env_->PopLocalFrame(nullptr);
    }
    host::DestroyJvm();
    // Takes back the table a test may have installed. The tests keep their tables static, so the
    // pointers stay valid up to this call, after the test body has ended.
    plat::SetTestRegistry(nullptr, 0);
    // With an error_code, remove_all reports a failure there and throws nothing, so leftovers in
    // the scratch directory do not fail the case.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The argument picks the jar under QVX_JAVA_JARS. MissingFieldsAreSkippedAndReportedAtTheEnd
  // passes another one, to run against a different DBConf class.
  void Start(const char* jar = "agent") {
    // The class path has to be in Settings before CreateJvm: a JVM takes it as a start option.
    Settings.JvmClassPath = (std::string(QVX_JAVA_JARS) + "/" + jar + ".jar").c_str();
    host::CreateJvm();
    ASSERT_EQ(host::JvmState.load(), 1);
    env_ = host::GetThreadJniEnv();
    // The test body is not a Java call that returns, so its local references pile up until
    // TearDown pops this frame. The room is needed: Base64LongTextsAndForeignCharacters makes 4
    // references per length and 2 for each of 6 * 3 insertions, so 7 * (4 + 36) = 280 in its own
    // code.
    ASSERT_EQ(env_->PushLocalFrame(400), 0);
    core_ = host::FindJavaClass(env_, "norvel/agent/Core");
  }

  // Looks up static methods, in Core unless another class is given. A failed lookup is recorded
  // under the method's name, but the null is still returned to the caller.
  jmethodID Method(const char* name, const char* sig, jclass cls = nullptr) {
    jmethodID m = env_->GetStaticMethodID(cls ? cls : core_, name, sig);
    EXPECT_NE(m, nullptr) << name;
    return m;
  }
  // Measures up to the first U+0000, so it cannot carry a zero character. A null pointer becomes a
  // null jstring, which is how the tables pass Java's null.
  jstring Str(const char16_t* text) {
    return text ? env_->NewString(reinterpret_cast<const jchar*>(text), jsize(std::char_traits<char16_t>::length(text)))
                : nullptr;
  }
  // Takes the length from the string object, so zero characters inside the text reach Java. The
  // tests of names with U+0000 have to use this overload.
  jstring Str(const std::u16string& text) {
    return env_->NewString(reinterpret_cast<const jchar*>(text.data()), jsize(text.size()));
  }
  // An empty string gives an array of length 0, not null; the natives are tested with both. The
  // bytes are copied bit for bit, so 0xFF arrives in Java as -1.
  jbyteArray Bytes(const std::string& b) {
    jbyteArray a = env_->NewByteArray(jsize(b.size()));
    env_->SetByteArrayRegion(a, 0, jsize(b.size()), reinterpret_cast<const jbyte*>(b.data()));
    return a;
  }
  // The array must not be null, because its length is asked for first.
  std::string BytesOf(jbyteArray a) {
    std::string out(size_t(env_->GetArrayLength(a)), '\0');
    env_->GetByteArrayRegion(a, 0, jsize(out.size()), reinterpret_cast<jbyte*>(out.data()));
    return out;
  }
  // Calls that leave their Java exception pending for Pending(), checked as -Xcheck:jni asks.
  template <class... A>
  void Void(jclass cls, jmethodID m, A... a) {
    // The arguments travel through C varargs, where nothing checks them against the method's
    // signature. Their types must already have the JNI width, hence the jint(...) casts in the
    // callers; a nullptr is passed on as a null pointer.
    env_->CallStaticVoidMethod(cls, m, a...);
    env_->ExceptionCheck();
  }
  template <class... A>
  jobject Obj(jclass cls, jmethodID m, A... a) {
    // The refusal tests compare this result with null first and fetch the exception with Pending()
    // afterwards. No other JNI call that forbids a pending exception may come in between.
    jobject r = env_->CallStaticObjectMethod(cls, m, a...);
    env_->ExceptionCheck();
    return r;
  }
  template <class... A>
  jlong Long(jclass cls, jmethodID m, A... a) {
    jlong r = env_->CallStaticLongMethod(cls, m, a...);
    env_->ExceptionCheck();
    return r;
  }
  template <class... A>
  jboolean Bool(jclass cls, jmethodID m, A... a) {
    jboolean r = env_->CallStaticBooleanMethod(cls, m, a...);
    env_->ExceptionCheck();
    return r;
  }
  template <class... A>
  jint Int(jclass cls, jmethodID m, A... a) {
    jint r = env_->CallStaticIntMethod(cls, m, a...);
    env_->ExceptionCheck();
    return r;
  }

  jobject Provider() {
    jclass cls = host::FindJavaClass(env_, "java/nio/channels/spi/SelectorProvider");
    return Obj(cls, env_->GetStaticMethodID(cls, "provider", "()Ljava/nio/channels/spi/SelectorProvider;"));
  }

  // The pending exception's class name and message; "" when none is pending. Clears it.
  std::string Pending() {
    // ExceptionOccurred returns a reference of its own, so the throwable can still be used after
    // the exception is cleared.
    jthrowable t = env_->ExceptionOccurred();
    if (!t) return "";
    // Clearing has to come before the calls below: FindClass, GetMethodID and CallObjectMethod
    // must not run while an exception is pending.
    env_->ExceptionClear();
    // toString is looked up on Object and dispatched by the throwable's real class, so one lookup
    // serves whatever was thrown. The result has the form "java.lang.NullPointerException: data".
    jclass objectClass = env_->FindClass("java/lang/Object");
    jstring s = static_cast<jstring>(
        env_->CallObjectMethod(t, env_->GetMethodID(objectClass, "toString", "()Ljava/lang/String;")));
    env_->ExceptionCheck();
    const adt::String utf8 = host::JavaStringToUtf8(env_, s);
    return std::string(utf8.Text(), size_t(utf8.Length()));
  }

  // Captures what a call prints on standard output, and echoes it (so the JVM's own
  // warnings still reach ctest).
  template <class F>
  std::string Stdout(F&& call) {
    // Empties the buffer before the redirection; text printed earlier would otherwise end up in
    // the capture, and the tests that compare the start of the output would fail.
    std::fflush(stdout);
    // GoogleTest redirects the file descriptor itself, not a C++ stream, so output of native code
    // and of the JVM is caught as well.
    testing::internal::CaptureStdout();
    call();
    // Text the call left in the C buffer has to reach the redirected descriptor before the capture
    // is read back, or it would be missing from the result.
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    std::fputs(out.c_str(), stdout);
    return out;
  }

  // Scratch directory of this case, made in SetUp and deleted with its contents in TearDown. It
  // holds the log and the files the tests create.
  fs::path dir_;
  // Belongs to the thread that called Start(); a JNIEnv must not be used from another thread. Null
  // means that Start() has not got that far, and TearDown tests for it.
  JNIEnv* env_ = nullptr;
  // Set as the last step of Start(). It is the class Method() falls back on.
  jclass core_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// CRC-64 and base64

TEST_F(CoreJvmTest, Crc64CheckValuesAndTheSignOfA) {
  Start();
  jmethodID crc = Method("calcCrc64", "([BI)J");
  jbyteArray digits = Bytes("123456789");
  EXPECT_EQ(uint64_t(Long(core_, crc, digits, 9)), 0x62EC59E3F1A4F00Aull);
  // A length beyond the end of the array is cut to the array: 100 asked of 9 bytes gives the value
  // of the 9 bytes, with no exception.
  EXPECT_EQ(uint64_t(Long(core_, crc, digits, 100)), 0x62EC59E3F1A4F00Aull);
  // Nothing to sum gives 0 without an exception, whether the cause is a zero or negative length, a
  // null array or an empty one.
  EXPECT_EQ(Long(core_, crc, digits, 0), 0);
  EXPECT_EQ(Long(core_, crc, digits, -5), 0);
  EXPECT_EQ(Long(core_, crc, nullptr, 9), 0);
  EXPECT_EQ(Long(core_, crc, Bytes(""), 9), 0);
  const jlong a = Long(core_, crc, Bytes("a"), 1);
  EXPECT_EQ(a, jlong(-3570241628335461990ll));  // 0xCE73F427ACC0A99A: a negative Java long
  // The length limits the sum as well: of the ten bytes the first nine count, so the final '0'
  // changes nothing and the value equals that of "123456789".
  EXPECT_EQ(uint64_t(Long(core_, crc, Bytes("1234567890"), 9)), 0x62EC59E3F1A4F00Aull);
  EXPECT_EQ(Pending(), "");
}

TEST_F(CoreJvmTest, Base64BothWays) {
  Start();
  // The Java names read the other way round from the work done: strToBase64 turns base64 text into
  // bytes, and base64ToStr turns bytes into base64 text.
  jmethodID decode = Method("strToBase64", "(Ljava/lang/String;)[B");
  jmethodID encode = Method("base64ToStr", "([B)Ljava/lang/String;");
  // "Q" carries 6 bits, fewer than a byte, and so gives nothing; "Жx" also has one usable
  // character. In "QQ==QQ==" the fill is skipped and the four Q (value 16, bits 010000) join into
  // 24 bits, 01000001 00000100 00010000, which are the bytes 41 04 10.
  const struct {
    const char16_t* text;
    std::string bytes;
  } decodes[] = {{u"QQ", "A"},   {u"QQ==", "A"}, {u"Q", ""},           {u" Q\r\n=Q = ", "A"},
                 {u"", ""},      {nullptr, ""},  {u"QUJD", "ABC"},      {u"Zm9vYmFy", "foobar"},
                 {u"QQ==QQ==", std::string("\x41\x04\x10", 3)},     {u"Жx", ""}};
  for (const auto& d : decodes) {
    auto out = static_cast<jbyteArray>(Obj(core_, decode, Str(d.text)));
    // An empty array is expected even for a null text, so Java code never gets null from these
    // calls.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(BytesOf(out), d.bytes);
  }
  // Traced for the last row: FF FE is 16 bits, padded with two zeros to 111111 111111 111000. The
  // values 63, 63 and 56 are '/', '/' and '4', and one '=' fills the group.
  const struct {
    std::string bytes;
    const char16_t* text;
  } encodes[] = {{"A", u"QQ=="}, {"AB", u"QUI="}, {"ABC", u"QUJD"}, {"", u""}, {"\xff\xfe", u"//4="}};
  for (const auto& e : encodes) {
    auto out = static_cast<jstring>(Obj(core_, encode, Bytes(e.bytes)));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Wide(env_, out), e.text);
  }
  // The two directions treat null differently: decoding a null text gave an empty array above,
  // while encoding a null array throws.
  Obj(core_, encode, nullptr);
  EXPECT_EQ(Pending(), "java.lang.NullPointerException: data");
}

// Long texts go through the vector loops; a character outside the alphabet anywhere, one above
// Latin-1 whose low byte is a letter of the alphabet, NUL and Latin-1 letters included, is
// skipped as the byte loop skips it.
TEST_F(CoreJvmTest, Base64LongTextsAndForeignCharacters) {
  Start();
  jmethodID decode = Method("strToBase64", "(Ljava/lang/String;)[B");
  jmethodID encode = Method("base64ToStr", "([B)Ljava/lang/String;");
  std::string bytes;
  // The i / 13 term shifts the sequence slowly; i * 7 alone would repeat after 256 bytes, and a
  // block copied to the wrong place could go unnoticed.
  for (int i = 0; i < 3500; ++i) bytes += char(i * 7 + i / 13);
  // Texts of up to 4096 characters are copied through the stack, longer ones as Latin-1 bytes.
  for (size_t n : {size_t(24), size_t(28), size_t(29), size_t(100), size_t(3072), size_t(3073), size_t(3500)}) {
    // The lengths sit on both sides of the limit: 3072 bytes encode to 4096 characters, 3073 to
    // (3073 + 2) / 3 * 4 = 4100. They also cover the three endings: 24 needs no fill, 28 needs
    // "==" and 29 needs "=".
    const std::string part = bytes.substr(0, n);
    adt::String expected;
    // The expected text comes from the encoder called directly, without Java, so this test
    // compares the JNI path with it. The encoder's own correctness is checked elsewhere by fixed
    // vectors.
    natives::EncodeBase64(reinterpret_cast<const uint8_t*>(part.data()), part.size(), expected);
    const std::u16string text(expected.Text(), expected.Text() + expected.Length());
    auto encoded = static_cast<jstring>(Obj(core_, encode, Bytes(part)));
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(Wide(env_, encoded), text) << n;
    EXPECT_EQ(BytesOf(static_cast<jbyteArray>(Obj(core_, decode, Str(text.c_str())))), part) << n;
    // The low byte of U+0141 is 0x41, the letter 'A'. If the text were narrowed to bytes before
    // the check, that character would be decoded as an 'A' and shift the bits after it.
    for (char16_t foreign : {u'\n', u'\u0141', u'\u00e9', u'-', u'\u0000', u'='}) {
      // The last position, three from the end, puts the character right after the first one of the
      // final group, so it always lands before the fill. The other two hit the start and the
      // middle of the text.
      for (size_t at : {size_t(0), text.size() / 2, text.size() - 3}) {
        std::u16string dirty = text;
        dirty.insert(dirty.begin() + std::ptrdiff_t(at), foreign);
        // The length is given because one of the inserted characters is U+0000; at position 0 a
        // string measured to its terminator would be empty.
        jstring s = env_->NewString(reinterpret_cast<const jchar*>(dirty.data()), jsize(dirty.size()));
        EXPECT_EQ(BytesOf(static_cast<jbyteArray>(Obj(core_, decode, s))), part) << n << " " << int(foreign) << " " << at;
      }
    }
  }
  EXPECT_EQ(Pending(), "");
}

// ---------------------------------------------------------------------------------------------
// Log lines and the log path

// Line breaks inside the text continue the entry on tab-indented lines: no line of the file
// reads as an entry the Java side did not write.
TEST_F(CoreJvmTest, WriteLogLineCannotForgeALine) {
  Start();
  jmethodID write = Method("writeLogLine", "(ILjava/lang/String;)V");
  // Holds the three kinds of line break, CR LF, a lone LF and a lone CR, and one more at the end.
  // Each inner break has to become CR LF and a tab; the final one must not add an empty line.
  const char16_t* forged = u"first\r\n2026/01/01 00:00:00:000 [1,1] ERR forged\nthird\rfourth\r\n";
  Void(core_, write, jint(adt::kLogInfo), Str(forged));
  Void(core_, write, jint(adt::kLogWarn), Str(u"Журнал"));
  // A null text is no error: it still writes an entry, which is the third one counted below.
  Void(core_, write, jint(adt::kLogInfo), nullptr);
  ASSERT_EQ(Pending(), "");
  const std::string whole = ReadFile(dir_ / "qvx.log");
  // From the line of the first call on, the lines the three calls wrote.
  const size_t first = whole.find("first");
  ASSERT_NE(first, std::string::npos) << whole;
  // Steps back to the start of the line that holds "first", which drops whatever the start of the
  // host has logged before. If no break precedes it, the line is the first of the file.
  const size_t lineStart = whole.rfind("\r\n", first);
  const std::string log = whole.substr(lineStart == std::string::npos ? 0 : lineStart + 2);
  // The start of a genuine entry: date, time with milliseconds and two numbers in brackets. The
  // forged line has this same form, so it would count as an entry if it began a line.
  const std::regex entry(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \[\d+,\d+\] )");
  std::vector<std::string> entries;
  size_t start = 0;
  // Splits at CR LF and leaves start behind the last one found. The check after the loop, that
  // start equals the size, thus proves that the log ends with a complete line.
  for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = log.substr(start, end - start);
    if (std::regex_search(line, entry))
      entries.push_back(line);
    else
      EXPECT_EQ(line.rfind("\t", 0), 0u) << "a continuation line must be indented: " << line;
  }
  EXPECT_EQ(start, log.size());
  ASSERT_EQ(entries.size(), 3u) << log;
  EXPECT_NE(entries[0].find("INFO  first"), std::string::npos) << log;
  // The first entry begins at offset 0 of log and ends with "first", which is 5 characters long,
  // so the text must be found at its size minus 5. The match also proves that the lone LF and CR
  // were rewritten.
  EXPECT_EQ(log.find("first\r\n\t2026/01/01 00:00:00:000 [1,1] ERR forged\r\n\tthird\r\n\tfourth\r\n"),
            entries[0].size() - 5)
      << log;
  // The log file is written in Windows-1251, so the Cyrillic word is searched for in that
  // encoding, not in the UTF-8 of this source.
  EXPECT_NE(entries[1].find("Журнал"_w1251), std::string::npos);
  for (const std::string& e : entries) EXPECT_EQ(e.find("ERR forged"), std::string::npos) << e;
}

// Java's own lines are its own words: their control bytes but tabs are written as \xNN (no
// escape sequence reaches the console, no VT parts a line for a reader), nothing is hidden.
TEST_F(CoreJvmTest, WriteLogLineEscapesControlBytesAndHidesNothing) {
  Start();
  jmethodID write = Method("writeLogLine", "(ILjava/lang/String;)V");
  // A hex escape in the literal ends at the first character that is no hex digit: \x1crs is the
  // byte 1C and "rs". Likewise \vvt is a vertical tab and "vt", and \fff a form feed and "ff".
  Void(core_, write, jint(adt::kLogInfo),
       Str(u"java line\x1b[2K\x1b[1G2026/12/18 00:00:00:000 [1,1] SEC forged\vvt\fff\x1crs\x7f\tpassword=Visible1 "
           u"jdbc:oracle:thin:scott/Visible2@db"));
  ASSERT_EQ(Pending(), "");
  const std::string log = ReadFile(dir_ / "qvx.log");
  // Each control byte becomes a backslash, an x and two upper-case hex digits, while the tab
  // before "password" stays a tab. The entry remains one line, ended by the CR LF.
  EXPECT_NE(log.find("java line\\x1B[2K\\x1B[1G2026/12/18 00:00:00:000 [1,1] SEC forged\\x0Bvt\\x0Cff\\x1Crs\\x7F\t"
                     "password=Visible1 jdbc:oracle:thin:scott/Visible2@db\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

TEST_F(CoreJvmTest, SetLogPathCases) {
  Start();
  jmethodID set = Method("setLogPath", "(Ljava/lang/String;)V");
  // Widens byte by byte, which is right for ASCII paths only. The result is what the call printed;
  // its exception stays pending for Pending().
  auto call = [&](const std::string& path) {
    const std::u16string w(path.begin(), path.end());
    return Stdout([&] { Void(core_, set, Str(w.c_str())); });
  };
  const fs::path cwd = fs::current_path();
  // A relative path is taken from the current directory. It is changed for this one call and put
  // back at once, so the later cases do not depend on it.
  fs::current_path(dir_);
  call("logs/agent.log");
  fs::current_path(cwd);
  EXPECT_EQ(Pending(), "");
  EXPECT_TRUE(fs::is_directory(dir_ / "logs"));
  // The stored base is absolute and has lost its extension: "logs/agent.log" becomes
  // <dir_>/logs/agent.
  EXPECT_STREQ(adt::LogBasePath(), (dir_ / "logs" / "agent").c_str());

  const std::string absolute = (dir_ / "x" / "y.txt").string();
  call(absolute);
  EXPECT_EQ(Pending(), "");
  EXPECT_TRUE(fs::is_directory(dir_ / "x"));
  // Other extensions are cut as well: ".txt" has 4 characters, so y.txt leaves y.
  EXPECT_EQ(adt::LogBasePath(), absolute.substr(0, absolute.size() - 4));

  call((dir_ / "x" / "again.log").string());  // the folder is there already
  EXPECT_EQ(Pending(), "");
  EXPECT_EQ(adt::LogBasePath(), (dir_ / "x" / "again").string());

  const std::string before = adt::LogBasePath();
  // One missing folder is created, as "logs" and "x" were, but not a chain of them. Here both a
  // and a/b are missing, so the call has to fail, create nothing and leave the old log path in
  // force.
  const std::string deep = (dir_ / "a" / "b" / "c.log").string();
  const std::string out = call(deep);
  const std::string error = Pending();
  EXPECT_EQ(error.rfind("java.lang.Error: \"", 0), 0u) << error;
  EXPECT_NE(error.find("\": The system cannot find the path specified."), std::string::npos) << error;
  EXPECT_EQ(adt::LogBasePath(), before);
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  // The failure is reported twice: as the Java error above and on standard output, headed by the
  // native's exported name.
  EXPECT_EQ(out.rfind("Java_norvel_agent_Core_setLogPath exception:\"", 0), 0u) << out;
  EXPECT_NE(out.find("\n\tdetails:\""), std::string::npos) << out;
  EXPECT_NE(out.find("\tat "), std::string::npos) << out;  // the call stack follows the message
}

// ---------------------------------------------------------------------------------------------
// Files

TEST_F(CoreJvmTest, CheckFileSafeOpenWithAWriterInAnotherProcess) {
  Start();
  jmethodID check = Method("checkFileSafeOpen", "(Ljava/lang/String;)Z");
  const fs::path file = dir_ / "held.txt";
  std::ofstream(file) << "x";
  auto checks = [&](const fs::path& p) {
    const std::string s = p.string();
    const std::u16string w(s.begin(), s.end());
    return Bool(core_, check, Str(w.c_str())) == JNI_TRUE;
  };
  // A file nobody writes to passes; a missing file and a null name give false and throw nothing.
  EXPECT_TRUE(checks(file));
  EXPECT_FALSE(checks(dir_ / "missing.txt"));
  EXPECT_FALSE(Bool(core_, check, nullptr));

  bool leased = false;
  // Asks first whether a read lease could be taken on this file. Linux grants one only while
  // nobody has the file open for writing, and where leases are refused the checks below could not
  // tell a writer.
  plat::OpensWithoutWriters(file.c_str(), &leased);
  if (!leased) GTEST_SKIP() << "this file system refuses read leases: a writer cannot be told here";
  // The writer is the child itself, which starts no process of its own: once it is reaped,
  // nothing holds the file (a helper process such as touch could outlive a killed shell).
  // Between fork and exit the child makes only async-signal-safe calls.
  const fs::path ready = dir_ / "ready";
  // Both strings are built before the fork, because allocating memory is not async-signal-safe and
  // the child must not do it.
  const std::string fileName = file.string(), readyName = ready.string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The descriptor is kept open and never used: holding the file open for writing is the child's
    // whole task.
    if (::open(fileName.c_str(), O_WRONLY | O_APPEND) < 0) ::_exit(1);
    // This file is created after the held file has been opened, so once the parent sees it the
    // writer is certainly in place.
    const int signal = ::open(readyName.c_str(), O_WRONLY | O_CREAT, 0600);
    if (signal < 0) ::_exit(2);
    ::close(signal);
    // pause returns after a handled signal, and the JVM's handlers were inherited, so the wait has
    // to be a loop.
    for (;;) ::pause();
  }
  // Polls for at most 1000 * 10 ms, about ten seconds; if the child has failed by then, the
  // assertion below ends the test.
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready));
  EXPECT_FALSE(checks(file));
  ::kill(child, SIGKILL);  // the JVM's handlers came with fork: only SIGKILL surely ends it
  int status = 0;
  // The check after this needs the child to be gone: its descriptors are closed when it ends, and
  // waitpid returns only after that.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exit code of 1 or 2 would mean that the child had failed to open one of its files. Death by
  // SIGKILL shows that it was still holding the file when the check ran.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(checks(file));
  EXPECT_EQ(Pending(), "");
}

TEST_F(CoreJvmTest, HardLinksAndTheirErrorCodes) {
  Start();
  jclass cls = host::FindJavaClass(env_, "norvel/agent/files/FileHardLink");
  jmethodID link = Method("createHardLink", "(Ljava/lang/String;Ljava/lang/String;)V", cls);
  std::ofstream(dir_ / "файл.txt") << "content";
  // The order follows the native: the new link first, the existing file second. Both go through
  // UTF-8, so the Cyrillic names are tested too.
  auto call = [&](const fs::path& to, const fs::path& from) {
    jstring t = host::Utf8ToJavaString(env_, to.c_str());
    jstring f = host::Utf8ToJavaString(env_, from.c_str());
    Void(cls, link, t, f);
    return Pending();
  };
  EXPECT_EQ(call(dir_ / "второе.txt", dir_ / "файл.txt"), "");
  EXPECT_EQ(ReadFile(dir_ / "второе.txt"), "content");
  // A copy would also have the same content; a link count of 2 shows that both names lead to one
  // file.
  EXPECT_EQ(fs::hard_link_count(dir_ / "файл.txt"), 2u);
  const std::string prefix = "norvel.agent.adt.NorvelException: Java_norvel_agent_files_FileHardLink_createHardLink => ";
  // The codes and texts are those of Windows, also on Linux, so Java code can rely on one set of
  // numbers: 183 for an existing target, 2 for a missing source, 17 for another volume.
  EXPECT_EQ(call(dir_ / "второе.txt", dir_ / "файл.txt"),
            prefix + "[183]Cannot create a file when that file already exists.");
  EXPECT_EQ(call(dir_ / "third.txt", dir_ / "missing.txt"), prefix + "[2]The system cannot find the file specified.");
  // Across volumes, where /dev/shm is a file system of its own.
  const fs::path other = fs::path("/dev/shm") / dir_.filename();
  std::error_code ec;
  if (fs::create_directories(other, ec)) {
    const std::string cross = call(other / "link.txt", dir_ / "файл.txt");
    // An empty result means that the link was made, so both directories lie on one file system and
    // there is no error to check.
    if (!cross.empty()) {
      EXPECT_EQ(cross, prefix + "[17]The system cannot move the file to a different disk drive.");
    }
    // This directory lies outside dir_, so TearDown would not remove it.
    fs::remove_all(other, ec);
  }
}

// ---------------------------------------------------------------------------------------------
// db.conf

class CoreDbConfTest : public CoreJvmTest {
 protected:
  // Writes the file and points Settings at it. The tests call it after Start(), so the native has
  // to take the file name from Settings when it is called.
  void WriteDbConf() {
    const fs::path path = dir_ / "db.conf";
    // The sections before and after [main] carry db values of their own. A reader that started too
    // early or ran past the end of its section would show "elsewhere" or "x" as the server. The
    // login is in Windows-1251.
    std::ofstream(path, std::ios::binary)
        << "[other]\r\ndb=elsewhere\r\n"
        << "[main]\r\ndb_type=PGSQL\r\ndb=pghost:5432/app\r\nlogin=" << "агент"_w1251
        << "\r\npassword=s3cret\r\nscheme=app\r\ndata_log_scheme=audit\r\nvalue_log_scheme=detail\r\n"
        << "oracle_dblink=link\r\nenable_audit=1\r\njdbc_driver=org.postgresql.Driver\r\n"
        << "jdbc_url=jdbc:postgresql://pghost/app\r\nfirebird_datapath=/data\r\nmtdscheme=mtd\r\nmtdlogscheme=mtdlog\r\n"
        << "[last]\r\ndb=x\r\n";
    adt::CopyPath(Settings.DBConfFileName, path.c_str());
  }
  // Returns the record it was given, so a test can create and fill one in a single expression. An
  // exception of the native stays pending, and the caller must fetch it before touching the
  // record.
  jobject Load(const char16_t* section, jobject conf) {
    Void(core_, Method("loadDBConf", "(Ljava/lang/String;Lnorvel/agent/DBConf;)V"), Str(section),
                               conf);
    return conf;
  }
  jobject NewConf() {
    jclass cls = host::FindJavaClass(env_, "norvel/agent/DBConf");
    jobject conf = env_->NewObject(cls, env_->GetMethodID(cls, "<init>", "()V"));
    env_->ExceptionCheck();
    return conf;
  }
  // A null field fails the test here and reads as "<null>", so null is never mistaken for the
  // empty text that a missing value should give.
  std::u16string Text(jobject conf, const char* field) {
    jclass cls = env_->GetObjectClass(conf);
    auto s = static_cast<jstring>(env_->GetObjectField(conf, env_->GetFieldID(cls, field, "Ljava/lang/String;")));
    EXPECT_NE(s, nullptr) << field;
    return s ? Wide(env_, s) : u"<null>";
  }
  bool Flag(jobject conf, const char* field) {
    jclass cls = env_->GetObjectClass(conf);
    return env_->GetBooleanField(conf, env_->GetFieldID(cls, field, "Z")) == JNI_TRUE;
  }
};

TEST_F(CoreDbConfTest, FullSection) {
  Start();
  WriteDbConf();
  // The section is found without regard to case, since the file says [main]; the record's name
  // keeps the spelling of the caller.
  jobject conf = Load(u"MAIN", NewConf());
  ASSERT_EQ(Pending(), "");
  jclass cls = env_->GetObjectClass(conf);
  EXPECT_TRUE(Flag(conf, "isValid"));
  EXPECT_EQ(env_->GetIntField(conf, env_->GetFieldID(cls, "dbType", "I")), 8);
  // Several fields are named differently from their keys: db goes to server, value_log_scheme to
  // detailAuditScheme, oracle_dblink to oracleInstance and mtdscheme to metabaseScheme. A slip in
  // that mapping shows here, since the values differ from one another.
  const struct {
    const char* field;
    const char16_t* value;
  } texts[] = {{"name", u"MAIN"},          {"type", u"PGSQL"},
               {"server", u"pghost:5432/app"}, {"login", u"агент"},
               {"password", u"s3cret"},    {"scheme", u"app"},
               {"auditScheme", u"audit"},  {"detailAuditScheme", u"detail"},
               {"oracleInstance", u"link"}, {"jdbcDriver", u"org.postgresql.Driver"},
               {"jdbcUrl", u"jdbc:postgresql://pghost/app"}, {"firebirdDatapath", u"/data"},
               {"metabaseScheme", u"mtd"}, {"metabaseLogScheme", u"mtdlog"}};
  for (const auto& t : texts) EXPECT_EQ(Text(conf, t.field), t.value) << t.field;
  EXPECT_TRUE(Flag(conf, "auditEnabled"));
}

TEST_F(CoreDbConfTest, MissingSectionLeavesTheRecordEmpty) {
  Start();
  WriteDbConf();
  jobject conf = Load(u"absent", NewConf());
  ASSERT_EQ(Pending(), "");
  jclass cls = env_->GetObjectClass(conf);
  EXPECT_FALSE(Flag(conf, "isValid"));
  // An unknown type is -1, and the texts below are empty, not null. A missing section is no
  // exception: the caller has to look at isValid.
  EXPECT_EQ(env_->GetIntField(conf, env_->GetFieldID(cls, "dbType", "I")), -1);
  EXPECT_EQ(Text(conf, "name"), u"absent");
  for (const char* field : {"type", "server", "login", "password", "scheme", "auditScheme", "detailAuditScheme",
                            "oracleInstance", "jdbcDriver", "jdbcUrl", "firebirdDatapath", "metabaseScheme",
                            "metabaseLogScheme"})
    EXPECT_EQ(Text(conf, field), u"") << field;
  EXPECT_FALSE(Flag(conf, "auditEnabled"));
}

TEST_F(CoreDbConfTest, WrongClassIsAnError) {
  Start();
  WriteDbConf();
  // A call through JNI does not check the class of its arguments, so a String can arrive where a
  // DBConf is declared. The native has to check the object itself before it looks up fields.
  jstring notAConf = Str(u"no");
  const std::string out = Stdout([&] { Load(u"main", notAConf); });
  const std::string error = Pending();
  EXPECT_EQ(error.rfind("java.lang.Error: InvalidArgumentType", 0), 0u) << error;
  EXPECT_EQ(out.rfind("Java_norvel_agent_Core_loadDBConf exception:InvalidArgumentType\n\tdetails:InvalidArgumentType", 0),
            0u)
      << out;
  Stdout([&] { Load(u"main", nullptr); });
  EXPECT_EQ(Pending().rfind("java.lang.Error: InvalidArgumentType", 0), 0u);
}

// A class without some fields: the others are all written, and the first lookup error reaches
// the caller only when the native returns (no JNI call runs with it pending: -Xcheck:jni).
TEST_F(CoreDbConfTest, MissingFieldsAreSkippedAndReportedAtTheEnd) {
  // In this jar dbType is a long, not an int, and oracleInstance is absent, so at least two
  // lookups fail during the load.
  Start("agent-old-dbconf");
  WriteDbConf();
  jobject conf = Load(u"main", NewConf());
  const std::string error = Pending();
  // The error names dbType, the first failed lookup, although oracleInstance fails after it: later
  // errors must not replace the first.
  EXPECT_EQ(error, "java.lang.NoSuchFieldError: norvel.agent.DBConf.dbType I");
  jclass cls = env_->GetObjectClass(conf);
  EXPECT_TRUE(Flag(conf, "isValid"));
  EXPECT_EQ(env_->GetLongField(conf, env_->GetFieldID(cls, "dbType", "J")), -7);  // not touched
  EXPECT_EQ(Text(conf, "server"), u"pghost:5432/app");
  EXPECT_EQ(Text(conf, "jdbcDriver"), u"org.postgresql.Driver");  // after the missing oracleInstance
  EXPECT_EQ(Text(conf, "metabaseLogScheme"), u"mtdlog");
  EXPECT_TRUE(Flag(conf, "auditEnabled"));
}

// ---------------------------------------------------------------------------------------------
// ODBC data sources (the test registry stands for HKEY_LOCAL_MACHINE)

TEST_F(CoreJvmTest, OdbcDsnToUrl) {
  // These strings are static because the table below keeps pointers into them through c_str(), and
  // the table stays installed until TearDown.
  static const std::string kServerRu = "сервер"_w1251;
  static const std::string kDbRu = "база"_w1251;
  static const plat::TestRegistryValue values[] = {
      {plat::RegistryRoot::kLocalMachine, "SOFTWARE\\ODBC\\ODBC.INI\\inst", "Server", plat::kRegText, "host/inst"},
      {plat::RegistryRoot::kLocalMachine, "SOFTWARE\\ODBC\\ODBC.INI\\inst", "Database", plat::kRegText, "main"},
      {plat::RegistryRoot::kLocalMachine, "SOFTWARE\\ODBC\\ODBC.INI\\express", "Server", plat::kRegText,
       "srv\\SQLEXPRESS"},
      {plat::RegistryRoot::kLocalMachine, "SOFTWARE\\ODBC\\ODBC.INI\\ru", "Server", plat::kRegText, kServerRu.c_str()},
      {plat::RegistryRoot::kLocalMachine, "SOFTWARE\\ODBC\\ODBC.INI\\ru", "Database", plat::kRegText, kDbRu.c_str()},
      {plat::RegistryRoot::kLocalMachine, "SOFTWARE\\ODBC\\ODBC.INI\\binary", "Server", plat::kRegBinary, "host"},
      {plat::RegistryRoot::kLocalMachine, "SOFTWARE\\ODBC\\ODBC.INI\\numdb", "Server", plat::kRegText, "h"},
      {plat::RegistryRoot::kLocalMachine, "SOFTWARE\\ODBC\\ODBC.INI\\numdb", "Database", plat::kRegNumber, "\x05"},
      {plat::RegistryRoot::kLocalMachine, "SOFTWARE\\ODBC\\ODBC.INI\\semi", "Server", plat::kRegText,
       "h;user=sa"},
      {plat::RegistryRoot::kLocalMachine, "SOFTWARE\\ODBC\\ODBC.INI\\semidb", "Server", plat::kRegText, "h"},
      {plat::RegistryRoot::kLocalMachine, "SOFTWARE\\ODBC\\ODBC.INI\\semidb", "Database", plat::kRegText,
       "d;integratedSecurity=true"},
      {plat::RegistryRoot::kLocalMachine, "SOFTWARE\\ODBC\\ODBC.INI\\inst\\nested", "Server", plat::kRegText,
       "nested"},
  };
  // Installed before Start(), so the real registry source is already replaced when the JVM comes
  // up.
  plat::SetTestRegistry(values, sizeof values / sizeof values[0]);
  Start();
  jmethodID url = Method("odbcDSNtoURL", "(Ljava/lang/String;)Ljava/lang/String;");
  // A Server value is split at '/' or '\' into host and instance, as in "host/inst" and
  // "srv\SQLEXPRESS". A Server that is missing or is not text gives the name back unchanged, while
  // a Database that is not text is merely left out. Names match in any case.
  const struct {
    const char16_t* dsn;
    const char16_t* result;
  } cases[] = {
      {u"inst", u"//host;instanceName=inst;databaseName=main;"},
      {u"INST", u"//host;instanceName=inst;databaseName=main;"},
      {u"express", u"//srv;instanceName=SQLEXPRESS;"},
      {u"ru", u"//сервер;databaseName=база;"},
      {u"nothing", u"nothing"},
      {u"binary", u"binary"},
      {u"numdb", u"//h;"},
  };
  for (const auto& c : cases) {
    auto s = static_cast<jstring>(Obj(core_, url, Str(c.dsn)));
    ASSERT_EQ(Pending(), "");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Wide(env_, s), c.result);
  }
  EXPECT_EQ(Obj(core_, url, nullptr), nullptr);
  // The key inst\nested does exist in the table, so its refusal comes from the backslash and not
  // from a failed lookup. A ';' separates the properties of the URL: the value "h;user=sa" would
  // add a property of its own.
  const struct {
    const char16_t* dsn;
    const char* error;
  } refused[] = {
      {u"inst\\nested", "java.lang.Error: ODBC data source name contains \"\\\": inst\\nested"},
      {u"semi", "java.lang.Error: ODBC data source semi: its Server value contains \";\""},
      {u"semidb", "java.lang.Error: ODBC data source semidb: its Database value contains \";\""},
  };
  for (const auto& r : refused) {
    std::string out = Stdout([&] { EXPECT_EQ(Obj(core_, url, Str(r.dsn)), nullptr); });
    const std::string error = Pending();
    // Only the start is compared, because a call stack may follow the message.
    EXPECT_EQ(error.rfind(r.error, 0), 0u) << error;
    EXPECT_EQ(out.rfind("Java_norvel_agent_Core_odbcDSNtoURL exception:", 0), 0u) << out;
  }
}

// ---------------------------------------------------------------------------------------------
// Measurements and the thread name

TEST_F(CoreJvmTest, MeasurementsFillTheArrays) {
  Start();
  jlongArray out = env_->NewLongArray(3);
  jlong v[3];
  // The four natives that fill two elements; getProcessMemoryUsage, which fills three, is tested
  // separately below.
  const char* two[] = {"getSystemMemoryUsage", "getCurrentSystemTimes", "getCurrentProcessTimes",
                       "getCurrentThreadTimes"};
  for (const char* name : two) {
    // The -1 marks show afterwards which elements the native wrote: the first must have changed,
    // and the third must still hold its mark.
    env_->SetLongArrayRegion(out, 0, 3, std::vector<jlong>{-1, -1, -1}.data());
    Void(core_, Method(name, "([J)V"), out);
    ASSERT_EQ(Pending(), "") << name;
    env_->GetLongArrayRegion(out, 0, 3, v);
    EXPECT_GE(v[0], 0) << name;
    EXPECT_GT(v[0] + v[1], 0) << name;
    EXPECT_EQ(v[2], -1) << name;  // two values only
  }
  Void(core_, Method("getSystemMemoryUsage", "([J)V"), out);
  env_->GetLongArrayRegion(out, 0, 2, v);
  // The second element is a part of the first, so it can never be the larger one.
  EXPECT_LE(v[1], v[0]);
  Void(core_, Method("getProcessMemoryUsage", "([J)V"), out);
  env_->GetLongArrayRegion(out, 0, 3, v);
  EXPECT_GT(v[0], 0);
  EXPECT_GT(v[1], 1 << 20);  // a JVM's working set
  EXPECT_GT(v[2], 0);

  // An array one element too short is refused with Java's own exception: two places for three
  // values here, one place for two values below.
  jlongArray shortArray = env_->NewLongArray(2);
  Void(core_, Method("getProcessMemoryUsage", "([J)V"), shortArray);
  EXPECT_EQ(Pending().rfind("java.lang.ArrayIndexOutOfBoundsException", 0), 0u);
  jlongArray one = env_->NewLongArray(1);
  Void(core_, Method("getCurrentThreadTimes", "([J)V"), one);
  EXPECT_EQ(Pending().rfind("java.lang.ArrayIndexOutOfBoundsException", 0), 0u);
  Void(core_, Method("getCurrentThreadTimes", "([J)V"), nullptr);
  EXPECT_EQ(Pending(), "java.lang.NullPointerException: out");
}

TEST_F(CoreJvmTest, ThreadNameGoesThroughWindows1251) {
  Start();
  jmethodID set = Method("setCurrentThreadName", "(Ljava/lang/String;)V");
  char name[64];
  Void(core_, set, Str(u"поток-1"));
  plat::CurrentThreadDescription(name, sizeof name);
  EXPECT_STREQ(name, "поток-1");  // 13 bytes of UTF-8
  // The name passes through Windows-1251, which has no place for these two characters, so each
  // becomes a '?'; the ASCII rest is kept.
  Void(core_, set, Str(u"日本 pool thread"));
  plat::CurrentThreadDescription(name, sizeof name);
  EXPECT_STREQ(name, "?? pool thread");  // outside Windows-1251
  // Ten letters take 20 bytes of UTF-8. Seven fit into the limit with 14 bytes, and an eighth
  // would need 16, so the name is cut after the seventh.
  Void(core_, set, Str(u"абвгдежзий"));
  plat::CurrentThreadDescription(name, sizeof name);
  EXPECT_STREQ(name, "абвгдеж");  // Linux keeps 15 bytes: never half a character
  EXPECT_EQ(Pending(), "");
}

// ---------------------------------------------------------------------------------------------
// Failures, descriptors and channels

TEST_F(CoreJvmTest, RestrictedMethodPrintsAndThrows) {
  Start();
  const std::string out =
      Stdout([&] { Void(core_, Method("copyIniValuesFromJavaToNative", "()V")); });
  const std::string error = Pending();
  // The texts are compared letter for letter, so the message cannot be changed in the native
  // alone. The call stack follows it directly, introduced by a line break, a tab and "at".
  EXPECT_EQ(error.rfind("java.lang.Error: Called restriceted method copyIniValuesFromJavaToNative\n\tat ", 0), 0u)
      << error;
  EXPECT_EQ(out.rfind("Java_norvel_agent_Core_copyIniValuesFromJavaToNative exception:Called restriceted method "
                      "copyIniValuesFromJavaToNative\n\tdetails:Called restriceted method copyIniValuesFromJavaToNative\n\tat ",
                      0),
            0u)
      << out;
  EXPECT_EQ(out.back(), '\n');
}

TEST_F(CoreJvmTest, CreateChannelAcceptsAConnection) {
  Start();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0, so the system picks a free one and test cases running side by side do not
  // collide; getsockname below reads back which one it was.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  jclass fdClass = host::FindJavaClass(env_, "java/io/FileDescriptor");
  jobject fd = env_->NewObject(fdClass, env_->GetMethodID(fdClass, "<init>", "()V"));
  env_->ExceptionCheck();
  // Puts the number of the native socket into a Java descriptor, which reports itself valid from
  // then on.
  Void(core_, Method("setFileDescriptorNum", "(Ljava/io/FileDescriptor;I)V"), fd, jint(listener));
  ASSERT_EQ(Pending(), "");
  EXPECT_TRUE(env_->CallBooleanMethod(fd, env_->GetMethodID(fdClass, "valid", "()Z")));
  env_->ExceptionCheck();

  jclass providerClass = host::FindJavaClass(env_, "java/nio/channels/spi/SelectorProvider");
  jobject provider = Obj(
      providerClass, env_->GetStaticMethodID(providerClass, "provider", "()Ljava/nio/channels/spi/SelectorProvider;"));
  // The channel is built around a socket that is already bound and listening; Java does not bind
  // it again.
  jobject channel = Obj(
      core_,
      Method("createChannel",
             "(Ljava/nio/channels/spi/SelectorProvider;Ljava/io/FileDescriptor;)Ljava/nio/channels/ServerSocketChannel;"),
      provider, fd);
  ASSERT_EQ(Pending(), "");
  ASSERT_NE(channel, nullptr);

  // Stays -1 if the connection fails, which no real port equals. The client thread writes it and
  // this thread reads it only after join, so no lock is needed.
  int clientPort = -1;
  // The client runs on its own thread because it blocks in recv until the other side closes, while
  // this thread has to be inside acceptOne. The address is not changed any more once the thread
  // has started.
  std::thread client([&] {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      sockaddr_in local{};
      socklen_t n = sizeof local;
      ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &n);
      clientPort = ntohs(local.sin_port);
      char byte;
      ::recv(s, &byte, 1, 0);  // until the peer closes
    }
    ::close(s);
  });
  jclass helper = host::FindJavaClass(env_, "norvel/agent/testing/NativeLibrary");
  const jint accepted = Int(
      helper, Method("acceptOne", "(Ljava/nio/channels/ServerSocketChannel;)I", helper), channel);
  client.join();
  ASSERT_EQ(Pending(), "");
  // The port seen by the accepting Java side is the client's own, so the connection came through
  // this very listener.
  EXPECT_EQ(accepted, clientPort);
  jclass channelClass = env_->GetObjectClass(channel);
  env_->CallVoidMethod(channel, env_->GetMethodID(channelClass, "close", "()V"));  // closes the listener
  env_->ExceptionCheck();
  EXPECT_EQ(Pending(), "");
}

// A Java library whose channel class has only the two-argument constructor: the third form.
TEST_F(CoreJvmTest, CreateChannelTakesTheJava6Form) {
  // Must be added before Start(), since the module patch is an option the JVM reads when it is
  // created. It replaces classes of java.base with those in the given directory.
  Settings.JvmExtraOptions.Add(("--patch-module=java.base=" + std::string(QVX_JAVA_JARS) + "/patch-channel-java6").c_str());
  Start();
  jclass fdClass = host::FindJavaClass(env_, "java/io/FileDescriptor");
  jobject fd = env_->NewObject(fdClass, env_->GetMethodID(fdClass, "<init>", "()V"));
  env_->ExceptionCheck();
  jobject channel = Obj(core_, Method("createChannel", kCreateChannelSig), Provider(), fd);
  ASSERT_EQ(Pending(), "");
  ASSERT_NE(channel, nullptr);
  jclass impl = env_->GetObjectClass(channel);
  jfieldID variant = env_->GetStaticFieldID(impl, "VARIANT", "Ljava/lang/String;");
  // The replacement class declares VARIANT, so finding the field shows that the patch took effect
  // and the JDK's own class is not the one being tested.
  ASSERT_NE(variant, nullptr) << "the channel class of the JDK was not replaced";
  EXPECT_EQ(Wide(env_, static_cast<jstring>(env_->GetStaticObjectField(impl, variant))), u"java6");
  jobject stored = env_->GetObjectField(channel, env_->GetFieldID(impl, "fd", "Ljava/io/FileDescriptor;"));
  // The channel has to hold the very descriptor object that was passed in, not a copy of it.
  EXPECT_TRUE(env_->IsSameObject(stored, fd));
}

// None of the three forms: an error naming all three, on standard output and in the log.
TEST_F(CoreJvmTest, CreateChannelWithoutAnyFormIsAnError) {
  Settings.JvmExtraOptions.Add(("--patch-module=java.base=" + std::string(QVX_JAVA_JARS) + "/patch-channel-none").c_str());
  Start();
  jclass fdClass = host::FindJavaClass(env_, "java/io/FileDescriptor");
  jobject fd = env_->NewObject(fdClass, env_->GetMethodID(fdClass, "<init>", "()V"));
  env_->ExceptionCheck();
  const std::string out = Stdout([&] { EXPECT_EQ(Obj(core_, Method("createChannel", kCreateChannelSig), Provider(), fd), nullptr); });
  const std::string message =
      "ServerSocketChannelImpl class constructors java16+ "
      "((Ljava/nio/channels/spi/SelectorProvider;Ljava/net/ProtocolFamily;Ljava/io/FileDescriptor;Z)V) java7+ "
      "((Ljava/nio/channels/spi/SelectorProvider;Ljava/io/FileDescriptor;Z)V) java6 "
      "((Ljava/nio/channels/spi/SelectorProvider;Ljava/io/FileDescriptor;)V) not found";
  const std::string error = Pending();
  EXPECT_EQ(error.rfind("java.lang.Error: " + message + "\n\tat ", 0), 0u) << error;
  EXPECT_EQ(out.rfind("Java_norvel_agent_Core_createChannel exception:" + message + "\n\tdetails:" + message, 0), 0u)
      << out;
  // In the log the message fills its line up to the CR LF, whereas the Java error has the call
  // stack attached to it.
  EXPECT_NE(ReadFile(dir_ / "qvx.log").find("ERR " + message + "\r\n"), std::string::npos);
}

TEST_F(CoreJvmTest, SetFileDescriptorNumOnNull) {
  Start();
  Void(core_, Method("setFileDescriptorNum", "(Ljava/io/FileDescriptor;I)V"), nullptr, jint(3));
  EXPECT_EQ(Pending(), "java.lang.NullPointerException: fd");
}

// A null descriptor never reaches the channel's constructor, whose native part reads it.
TEST_F(CoreJvmTest, CreateChannelRefusesNulls) {
  Start();
  jclass fdClass = host::FindJavaClass(env_, "java/io/FileDescriptor");
  jobject fd = env_->NewObject(fdClass, env_->GetMethodID(fdClass, "<init>", "()V"));
  env_->ExceptionCheck();
  // Each call passes one null next to a valid partner, so the parameter named in the message shows
  // which check answered.
  EXPECT_EQ(Obj(core_, Method("createChannel", kCreateChannelSig), Provider(), nullptr), nullptr);
  EXPECT_EQ(Pending(), "java.lang.NullPointerException: fd");
  EXPECT_EQ(Obj(core_, Method("createChannel", kCreateChannelSig), nullptr, fd), nullptr);
  EXPECT_EQ(Pending(), "java.lang.NullPointerException: provider");
}

// ---------------------------------------------------------------------------------------------
// A U+0000 in a name: the name would end there and name another file or data source. It is
// a character like any other that no file or data source has.

TEST_F(CoreJvmTest, ZeroCharacterInANameNamesNothingElse) {
  static const plat::TestRegistryValue values[] = {
      {plat::RegistryRoot::kLocalMachine, "SOFTWARE\\ODBC\\ODBC.INI\\x", "Server", plat::kRegText, "xhost"},
  };
  plat::SetTestRegistry(values, sizeof values / sizeof values[0]);
  Start();
  using namespace std::string_literals;
  jmethodID url = Method("odbcDSNtoURL", "(Ljava/lang/String;)Ljava/lang/String;");
  // Uses the Str overload that takes a string object; the one for pointers would cut the name at
  // the zero character. A null result reads as "<null>".
  auto urlOf = [&](const std::u16string& dsn) {
    auto s = static_cast<jstring>(Obj(core_, url, Str(dsn)));
    return s ? Wide(env_, s) : u"<null>";
  };
  // Shows that the data source x exists. If the next name were cut at its zero, it would be
  // resolved to this URL instead of coming back unchanged.
  EXPECT_EQ(urlOf(u"x"), u"//xhost;");
  EXPECT_EQ(urlOf(u"x\0y"s), u"x\0y"s);  // no such data source: the name comes back
  EXPECT_EQ(Pending(), "");
  // The backslash stands behind the zero character and is still refused, so the check has to look
  // at the full length of the name.
  Stdout([&] { EXPECT_EQ(urlOf(u"x\0\\y"s), u"<null>"); });
  EXPECT_EQ(Pending().rfind("java.lang.Error: ODBC data source name contains \"\\\"", 0), 0u);

  const fs::path file = dir_ / "file.txt";
  std::ofstream(file) << "x";
  const std::string name = file.string();
  jmethodID check = Method("checkFileSafeOpen", "(Ljava/lang/String;)Z");
  // The same pattern for files: the shortened name exists and passes, so a true result for the
  // longer one would mean that it had been cut.
  EXPECT_TRUE(Bool(core_, check, Str(std::u16string(name.begin(), name.end()))));
  EXPECT_FALSE(Bool(core_, check, Str(std::u16string(name.begin(), name.end()) + u"\0.bak"s)));
  EXPECT_EQ(Pending(), "");

  const std::string before = adt::LogBasePath();
  const std::string logName = (dir_ / "x.log").string();
  Stdout([&] {
    Void(core_, Method("setLogPath", "(Ljava/lang/String;)V"), Str(std::u16string(logName.begin(), logName.end()) + u"\0/y"s));
  });
  const std::string error = Pending();
  // A path with a zero character is refused with the Windows text for a malformed name, and the
  // log path stays as it was.
  EXPECT_NE(error.find("The filename, directory name, or volume label syntax is incorrect."), std::string::npos) << error;
  EXPECT_EQ(adt::LogBasePath(), before);

  jclass links = host::FindJavaClass(env_, "norvel/agent/files/FileHardLink");
  const std::string linkName = (dir_ / "link.txt").string();
  Void(links, Method("createHardLink", "(Ljava/lang/String;Ljava/lang/String;)V", links),
       Str(std::u16string(linkName.begin(), linkName.end()) + u"\0.bak"s), Str(std::u16string(name.begin(), name.end())));
  EXPECT_EQ(Pending(),
            "norvel.agent.adt.NorvelException: Java_norvel_agent_files_FileHardLink_createHardLink => [123]The filename, "
            "directory name, or volume label syntax is incorrect.");
  // Nothing may have been created under the shortened name either.
  EXPECT_FALSE(fs::exists(linkName));
}

// ---------------------------------------------------------------------------------------------
// Heap report

TEST_F(CoreJvmTest, HeapInfoReport) {
  Start();
  jclass console = host::FindJavaClass(env_, "norvel/agent/rv/AgentConsole");
  auto s = static_cast<jstring>(
      Obj(console, Method("getHeapInfo", "()Ljava/lang/String;", console)));
  ASSERT_EQ(Pending(), "");
  const adt::String text = host::JavaStringToUtf8(env_, s);
  // regex_match covers the whole text, so there must be one heap, number 0, marked as that of the
  // C run time, with no line after it.
  EXPECT_TRUE(std::regex_match(text.Text(), std::regex(R"(heaps:\n  0: CRT, standard, used=\d+K / 0)"))) << text.Text();
}

// ---------------------------------------------------------------------------------------------
// Exported names

// The export-only getters exist only under their JNI names: the JVM binds them once the
// library that carries the natives is loaded.
TEST_F(CoreJvmTest, ExportOnlyNativesBindByTheirNames) {
  Settings.MetabaseLogScheme = "журнал"_w1251;
  Settings.MetabaseDBTNS = "tns";
  Settings.MetabaseDB = "dsn";
  Settings.MetabaseLogin = "user";
  Start();
  Settings.MetabasePassword = "";
  const char* getters[] = {"getMetadataLogScheme", "getMetadataDBTNS", "getMetadataDBDSN", "getMetadataDBUsername",
                           "getMetadataDBPassword"};
  // Looking up a native method succeeds even when nothing implements it; the JVM searches for the
  // function on the first call, which then fails.
  jmethodID first = Method(getters[0], "()Ljava/lang/String;");
  Obj(core_, first);
  EXPECT_EQ(Pending().rfind("java.lang.UnsatisfiedLinkError", 0), 0u);

  jclass loader = host::FindJavaClass(env_, "norvel/agent/testing/NativeLibrary");
  // Loaded through a Java class and not with dlopen, because the JVM searches for native functions
  // in the libraries that Java code has loaded.
  Void(loader, Method("load", "(Ljava/lang/String;)V", loader),
                             host::Utf8ToJavaString(env_, QVX_CORE_EXPORTS));
  ASSERT_EQ(Pending(), "");
  // Stands in the order of the getters above, since both are read with one index. An empty setting
  // must come back as an empty string, not as null.
  const char16_t* expected[] = {u"журнал", u"tns", u"dsn", u"user", u""};
  for (size_t i = 0; i < 5; ++i) {
    auto s = static_cast<jstring>(Obj(core_, Method(getters[i], "()Ljava/lang/String;")));
    ASSERT_EQ(Pending(), "") << getters[i];
    ASSERT_NE(s, nullptr) << getters[i];
    EXPECT_EQ(Wide(env_, s), expected[i]) << getters[i];
  }

  // Every native of the classes is exported under its JNI name.
  void* library = ::dlopen(QVX_CORE_EXPORTS, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD loads nothing and gives a handle only for a library already in the process, so
  // null would mean that the Java side had loaded some other file.
  ASSERT_NE(library, nullptr);
  for (const char* name :
       {"getMetadataDBKind", "writeLogLine", "setLogPath", "odbcDSNtoURL", "check_str_to_base64", "check_base64_to_str",
        "checkFileSafeOpen", "getSystemMemoryUsage", "getProcessMemoryUsage", "getCurrentSystemTimes",
        "getCurrentProcessTimes", "getCurrentThreadTimes", "loadDBConf", "setCurrentThreadName", "calcCrc64",
        "copyIniValuesFromJavaToNative", "setFileDescriptorNum", "createChannel", "getMetadataLogScheme",
        "getMetadataDBTNS", "getMetadataDBDSN", "getMetadataDBUsername", "getMetadataDBPassword"})
    EXPECT_NE(::dlsym(library, (std::string("Java_norvel_agent_Core_") + name).c_str()), nullptr) << name;
  EXPECT_NE(::dlsym(library, "Java_norvel_agent_files_FileHardLink_createHardLink"), nullptr);
  ::dlclose(library);
}

TEST_F(CoreJvmTest, MetadataDbKind) {
  Settings.MetabaseDBTypeName = "ORATNS";
  Settings.MetabaseDB = "orcl";
  Start();
  EXPECT_EQ(Int(core_, Method("getMetadataDBKind", "()I")), 6);
  // The test sets only MetabaseDB. For the type ORATNS the same name has to turn up in
  // MetabaseDBTNS as well, besides the kind 6 checked above.
  EXPECT_STREQ(Settings.MetabaseDBTNS.Text(), "orcl");
}

}  // namespace
