// Every native of every registered class, called by a real JVM (-Xcheck:jni) with null in each
// of its object arguments in turn: each must answer with a Java exception or the answer its
// class defines for null, never crash or draw a JNI warning. The natives are taken from the
// registration tables and from the classes themselves (reflection finds the export-only ones
// too), so a new native without an expected answer below fails this test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/containers.h"
#include "base/files.h"
#include "base/tagged.h"
#include "host/java_bridge.h"
#include "agentlib/jni_helpers.h"
#include "host/jvm_host.h"
#include "agentlib/settings.h"
#include "tests/support/jvm_case.h"

namespace fs = std::filesystem;

namespace {

// What each native answers to a null in the object argument of that position ("<simple class
// name>.<method>#<argument>"): the start of "throws <exception>" or "returns <value>".
const std::map<std::string, std::string> kExpected = {
    {"Core.writeLogLine#1", "returns void"},  // a null text is the empty text
    {"Core.setLogPath#0", "returns void"},
    {"Core.odbcDSNtoURL#0", "returns null"},
    {"Core.strToBase64#0", "returns byte[0]"},
    {"Core.base64ToStr#0", "throws java.lang.NullPointerException: data"},
    {"Core.checkFileSafeOpen#0", "returns false"},
    {"Core.getSystemMemoryUsage#0", "throws java.lang.NullPointerException: out"},
    {"Core.getProcessMemoryUsage#0", "throws java.lang.NullPointerException: out"},
    {"Core.getCurrentSystemTimes#0", "throws java.lang.NullPointerException: out"},
    {"Core.getCurrentProcessTimes#0", "throws java.lang.NullPointerException: out"},
    {"Core.getCurrentThreadTimes#0", "throws java.lang.NullPointerException: out"},
    {"Core.loadDBConf#0", "returns void"},
    {"Core.loadDBConf#1", "throws java.lang.Error: InvalidArgumentType"},
    {"Core.setCurrentThreadName#0", "returns void"},
    {"Core.calcCrc64#0", "returns 0"},
    {"Core.setFileDescriptorNum#0", "throws java.lang.NullPointerException: fd"},
    {"Core.createChannel#0", "throws java.lang.NullPointerException: provider"},
    {"Core.createChannel#1", "throws java.lang.NullPointerException: fd"},
    {"FileHardLink.createHardLink#0",
     "throws norvel.agent.adt.NorvelException: Java_norvel_agent_files_FileHardLink_createHardLink => ["},
    {"FileHardLink.createHardLink#1",
     "throws norvel.agent.adt.NorvelException: Java_norvel_agent_files_FileHardLink_createHardLink => ["},
    {"ActiveDirectory$Windows.process#1", "throws norvel.agent.ActiveDirectory$Error: TAG_ADA_ATHORIZATION_DATA not found"},
    {"SpellChecker.hunspell_spell#0", "returns true"},
    {"SpellChecker.hunspell_suggest#0", "returns null"},
    {"EdDsa.createSign#0", "throws norvel.adt.NorvelException: Invalid private key: "},
    {"EdDsa.createSign#1", "throws java.lang.NullPointerException: byte array is null"},
    {"EdDsa.openSign#0", "throws java.lang.NullPointerException: byte array is null"},
    {"EdDsa.openSign#2", "throws norvel.adt.NorvelException: Invalid public key: "},
    {"EdDsa.openSign#3", "throws java.lang.NullPointerException: byte array is null"},
    {"EdDsa.verifyAuthorizedKey#0", "returns false"},  // a null key is the empty key
    {"EdDsa.verifyAuthorizedKey#1", "throws java.lang.NullPointerException: byte array is null"},
    {"EdDsa.verifyAuthorizedKey#3", "throws java.lang.NullPointerException: byte array is null"},
    // Replies with an error: no callback object to ask for the server time, no request.
    {"SqlGenerator.generateSql#4", "returns byte["},
    {"SqlGenerator.generateSql#5", "returns byte["},
};

// A native as reflection shows it.
struct Native {
  std::string className;  // with slashes
  std::string name;
  std::vector<std::string> parameters;  // descriptors
  std::string result;                   // descriptor
  // A local reference, valid until TearDown pops the frame that SetUp pushed.
  jobject method;                       // java.lang.reflect.Method
  // Joins the descriptors into the form used by the registration tables: a String and an int
  // parameter with a void result give "(Ljava/lang/String;I)V".
  std::string Signature() const {
    std::string s = "(";
    for (const std::string& p : parameters) s += p;
    return s + ")" + result;
  }
  // Builds the key used in kExpected: class norvel/agent/ActiveDirectory$Windows, method process
  // and argument 1 give "ActiveDirectory$Windows.process#1". The signature is not part of it, so
  // overloads of one name would share keys.
  std::string Key(size_t argument) const {
    const size_t slash = className.rfind('/');
    return className.substr(slash + 1) + "." + name + "#" + std::to_string(argument);
  }
};

// Starts a JVM for the case and offers helpers that list a class's natives by reflection, build
// sample arguments and turn the outcome of a call into text. The helpers do not free their local
// references; the frame pushed in SetUp holds them all.
class NullArgumentsJvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (host::JvmState.load() != 0) GTEST_SKIP() << "one JVM per process: run each case on its own (ctest does)";
    dir_ = qvx_test::MakeCaseDir("qvx-null-args-");
    qvx_test::PrepareJvmSettings(dir_ / "qvx", std::string(QVX_JAVA_JARS) + "/agent.jar");
    const fs::path dbConf = dir_ / "db.conf";
    // The configured db.conf is a real file inside the case folder, so it disappears with the
    // folder in TearDown.
    std::ofstream(dbConf) << "[main]\r\ndb=host\r\n";
    adt::CopyPath(host::Settings.DBConfFileName, dbConf.c_str());
    host::CreateJvm();
    ASSERT_EQ(host::JvmState.load(), 1);
    env_ = host::GetThreadJniEnv();
    // Reserves room for the many local references the loops create. Without it the JNI checker
    // could complain about the test's own references, and the test treats such a line as a
    // native's failure.
    ASSERT_EQ(env_->PushLocalFrame(1000), 0);
  }
  void TearDown() override {
    // env_ is still null when SetUp stopped early, and then there is no frame to pop. A leftover
    // exception is reported and cleared first, and the frame goes before the JVM that owns it.
    if (env_) {
      EXPECT_FALSE(env_->ExceptionCheck());
      env_->ExceptionClear();
      env_->PopLocalFrame(nullptr);
    }
    host::DestroyJvm();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Utf8(jstring s) {
    const adt::String text = host::JavaStringToUtf8(env_, s);
    return std::string(text.Text(), size_t(text.Length()));
  }
  // cls names the class that declares the method, which need not be the target's own class. sig
  // must have an object result, and a thrown exception is recorded as a failure under the method's
  // name.
  jobject CallObject(jobject target, const char* cls, const char* name, const char* sig) {
    jclass c = env_->FindClass(cls);
    jobject r = env_->CallObjectMethod(target, env_->GetMethodID(c, name, sig));
    EXPECT_FALSE(env_->ExceptionCheck()) << name;
    return r;
  }
  // Yields "I" for int, "[B" for a byte array and "Ljava/lang/String;" for a string. Signature
  // joins these texts, while Sample and Call choose their branch by them.
  std::string Descriptor(jobject type) {
    return Utf8(static_cast<jstring>(CallObject(type, "java/lang/Class", "descriptorString", "()Ljava/lang/String;")));
  }

  // The natives the class declares.
  std::vector<Native> NativesOf(const char* className) {
    std::vector<Native> out;
    jclass cls = env_->FindClass(className);
    EXPECT_NE(cls, nullptr) << className;
    // A missing class leaves an exception pending, which must be cleared before further JNI calls.
    // The empty list then makes each registered row of that class fail in the test as well.
    if (!cls) {
      env_->ExceptionClear();
      return out;
    }
    auto methods = static_cast<jobjectArray>(
        CallObject(cls, "java/lang/Class", "getDeclaredMethods", "()[Ljava/lang/reflect/Method;"));
    jclass methodClass = env_->FindClass("java/lang/reflect/Method");
    jmethodID modifiers = env_->GetMethodID(methodClass, "getModifiers", "()I");
    for (jsize i = 0; i < env_->GetArrayLength(methods); ++i) {
      jobject m = env_->GetObjectArrayElement(methods, i);
      const jint flags = env_->CallIntMethod(m, modifiers);
      EXPECT_FALSE(env_->ExceptionCheck());
      if (!(flags & 0x100)) continue;  // not native
      // 0x8 is Java's static modifier bit. Call uses only the CallStatic functions, so an instance
      // native would need a target object and another way of calling.
      EXPECT_TRUE(flags & 0x8) << "every native here is static";
      Native n{className, Utf8(static_cast<jstring>(CallObject(m, "java/lang/reflect/Method", "getName", "()Ljava/lang/String;"))),
               {}, Descriptor(CallObject(m, "java/lang/reflect/Method", "getReturnType", "()Ljava/lang/Class;")), m};
      auto types = static_cast<jobjectArray>(
          CallObject(m, "java/lang/reflect/Method", "getParameterTypes", "()[Ljava/lang/Class;"));
      // Primitive parameters are listed too, so an index here is the argument number that appears
      // in the keys.
      for (jsize k = 0; k < env_->GetArrayLength(types); ++k) {
        jobject type = env_->GetObjectArrayElement(types, k);
        EXPECT_FALSE(env_->ExceptionCheck());
        n.parameters.push_back(Descriptor(type));
      }
      out.push_back(std::move(n));
    }
    return out;
  }

  // A usable value of an argument type.
  jvalue Sample(const std::string& type) {
    // Starts as all zeros, and each branch sets the union member that fits the type. A one-letter
    // type without a branch keeps zero, while a reference type left null is reported at the end.
    jvalue v{};
    if (type == "I") {
      v.i = 1;
    } else if (type == "J") {
      // A long argument gets a handle that the logon class really opened, so a native expecting
      // one is not handed an invented number.
      v.j = LogonHandle();
    } else if (type == "D") {
      v.d = 0;
    } else if (type == "Z") {
      v.z = JNI_FALSE;
    } else if (type == "Ljava/lang/String;") {
      v.l = env_->NewStringUTF("x");
    } else if (type == "[B") {
      // A generateSql request whose one item asks the callback object for the server time.
      adt::ByteBuffer bytes;
      adt::TaggedBufferWriter(bytes).WriteDouble(33, 45000.5);
      jbyteArray a = env_->NewByteArray(jsize(bytes.Size()));
      EXPECT_FALSE(env_->ExceptionCheck());
      env_->SetByteArrayRegion(a, 0, jsize(bytes.Size()), reinterpret_cast<const jbyte*>(bytes.Data()));
      v.l = a;
    } else if (type == "[J") {
      v.l = env_->NewLongArray(3);
    } else if (type == "Ljava/nio/channels/spi/SelectorProvider;") {
      // SelectorProvider is abstract, so the constructor route below cannot make one; its static
      // provider method returns the system's instance.
      jclass cls = env_->FindClass("java/nio/channels/spi/SelectorProvider");
      v.l = env_->CallStaticObjectMethod(cls, env_->GetStaticMethodID(cls, "provider", "()Ljava/nio/channels/spi/SelectorProvider;"));
    } else if (type.size() > 2 && type[0] == 'L') {
      // Any other class: a new instance from its constructor without arguments.
      const std::string name = type.substr(1, type.size() - 2);
      // FindClass wants the name without the descriptor's frame: "Ljava/lang/Object;" becomes
      // "java/lang/Object". If the class or its constructor is missing, v.l stays null and the
      // check below reports it.
      jclass cls = env_->FindClass(name.c_str());
      jmethodID init = cls ? env_->GetMethodID(cls, "<init>", "()V") : nullptr;
      if (init) v.l = env_->NewObject(cls, init);
    }
    // Catches both a thrown exception and a reference type that got no value, such as an array
    // type without a branch. Clearing the exception lets the remaining natives still be tried.
    if (env_->ExceptionCheck() || (type.size() > 1 && !v.l)) {
      env_->ExceptionClear();
      ADD_FAILURE() << "no sample value of type " << type << ": give this test one";
    }
    return v;
  }
  // Opened on first use and shared by all later samples; zero means not opened yet.
  jlong LogonHandle() {
    if (!logonHandle_) {
      jclass cls = env_->FindClass("norvel/agent/ActiveDirectory$Windows");
      logonHandle_ = env_->CallStaticLongMethod(cls, env_->GetStaticMethodID(cls, "open", "(I)J"), jint(0));
      EXPECT_FALSE(env_->ExceptionCheck());
    }
    return logonHandle_;
  }

  // "throws <Throwable.toString()>" or "returns <value>".
  std::string Call(const Native& n, const std::vector<jvalue>& args) {
    jclass cls = env_->FindClass(n.className.c_str());
    // The ID comes from the reflected method itself, so overloads cannot be confused as they could
    // be in a lookup by name.
    jmethodID id = env_->FromReflectedMethod(n.method);
    std::string value;
    // The first letter of the result descriptor selects the JNI call, which must match the
    // native's return type. The default branch is for objects and arrays.
    switch (n.result[0]) {
      case 'V':
        env_->CallStaticVoidMethodA(cls, id, args.data());
        value = "void";
        break;
      case 'Z':
        value = env_->CallStaticBooleanMethodA(cls, id, args.data()) ? "true" : "false";
        break;
      case 'I':
        value = std::to_string(env_->CallStaticIntMethodA(cls, id, args.data()));
        break;
      case 'J':
        value = std::to_string(env_->CallStaticLongMethodA(cls, id, args.data()));
        break;
      default: {
        jobject r = env_->CallStaticObjectMethodA(cls, id, args.data());
        // With an exception pending the result means nothing and most JNI functions may not be
        // called, so the value stays empty and the code below reports the exception.
        if (env_->ExceptionCheck()) break;
        if (!r)
          value = "null";
        else if (n.result == "[B")
          value = "byte[" + std::to_string(env_->GetArrayLength(static_cast<jarray>(r))) + "]";
        else if (n.result == "Ljava/lang/String;")
          value = "\"" + Utf8(static_cast<jstring>(r)) + "\"";
        else
          value = "an object";
      }
    }
    // Checked for all result types: a primitive call that threw has already put some number into
    // value, which is then ignored.
    jthrowable t = env_->ExceptionOccurred();
    if (!t) return "returns " + value;
    // Must come before toString, which is itself a Java call and not allowed while an exception is
    // pending. The reference t stays valid.
    env_->ExceptionClear();
    return "throws " + Utf8(static_cast<jstring>(CallObject(t, "java/lang/Object", "toString", "()Ljava/lang/String;")));
  }

  fs::path dir_;
  JNIEnv* env_ = nullptr;
  jlong logonHandle_ = 0;
};

// Checks in both directions: each object argument found by reflection needs an entry in kExpected,
// and each entry must match such an argument. It also compares the registration tables with what
// the Java classes declare.
TEST_F(NullArgumentsJvmTest, EveryNativeAnswersANullInEachObjectArgument) {
  // The export-only natives bind once their library is loaded.
  jclass loader = env_->FindClass("norvel/agent/testing/NativeLibrary");
  env_->CallStaticVoidMethod(loader, env_->GetStaticMethodID(loader, "load", "(Ljava/lang/String;)V"),
                             env_->NewStringUTF(QVX_CORE_EXPORTS));
  ASSERT_FALSE(env_->ExceptionCheck());
  // Natives that take paths act on the case's own folder.
  const fs::path cwd = fs::current_path();
  // The sample string "x" used as a relative path then lands in the case folder. The old directory
  // is restored after the loops, before TearDown removes the folder.
  fs::current_path(dir_);

  size_t tables = 0;
  const host::NativeClassTable* table = host::NativeClassTables(&tables);
  std::set<std::string> asked;
  size_t calls = 0;
  for (size_t t = 0; t < tables; ++t) {
    const std::vector<Native> natives = NativesOf(table[t].className);
    // Every registered row is among the natives the class declares.
    for (int r = 0; r < table[t].count; ++r) {
      // Name and signature must both match, so a row whose parameter or result types differ from
      // the Java declaration fails here.
      bool declared = false;
      for (const Native& n : natives)
        declared |= n.name == table[t].methods[r].name && n.Signature() == table[t].methods[r].signature;
      EXPECT_TRUE(declared) << table[t].className << "." << table[t].methods[r].name;
    }
    for (const Native& n : natives) {
      for (size_t a = 0; a < n.parameters.size(); ++a) {
        const char kind = n.parameters[a][0];
        // Primitives cannot be null but still count in the numbering, which is why EdDsa.openSign
        // has entries for 0, 2 and 3 and none for 1.
        if (kind != 'L' && kind != '[') continue;
        const std::string key = n.Key(a);
        asked.insert(key);
        std::vector<jvalue> args;
        // A zeroed jvalue is the null reference. The other arguments are built anew for each call,
        // so apart from the shared logon handle one call does not pass its changes to the next.
        for (size_t k = 0; k < n.parameters.size(); ++k) args.push_back(k == a ? jvalue{} : Sample(n.parameters[k]));
        // Flushed before the capture so that earlier buffered text is not blamed on this native,
        // and again after the call so that its own text is included.
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        const std::string outcome = Call(n, args);
        std::fflush(stdout);
        const std::string printed = testing::internal::GetCapturedStdout();
        std::fputs(printed.c_str(), stdout);  // ctest sees the JVM's own lines too
        ++calls;
        // The JNI checker prints its warnings and lets the call go on, so the captured text is the
        // only sign of them.
        EXPECT_EQ(printed.find("WARNING in native method"), std::string::npos) << key << ":\n" << printed;
        EXPECT_EQ(printed.find("JNI local refs"), std::string::npos) << key << ":\n" << printed;
        const auto expected = kExpected.find(key);
        if (expected == kExpected.end()) {
          // The message includes the actual outcome, which shows what an entry for a new native
          // would have to match.
          ADD_FAILURE() << key << " has no expected answer to null; it " << outcome;
          continue;
        }
        // A prefix comparison: "returns byte[" accepts an array of any length, while "returns
        // byte[0]" accepts only an empty one.
        EXPECT_EQ(outcome.rfind(expected->second, 0), 0u) << key << " " << outcome;
      }
    }
  }
  fs::current_path(cwd);
  // Finds entries left behind when a native is renamed, removed or given other parameters.
  for (const auto& e : kExpected) EXPECT_TRUE(asked.count(e.first)) << e.first << " is no native's object argument";
  EXPECT_EQ(asked.size(), kExpected.size());
  std::printf("%zu natives' object arguments called with null\n", calls);
}

}  // namespace
