// The natives of norvel/agent/ActiveDirectory$Windows through the real JVM: logons against a
// realm of the test's own (Kerberos, NTLM in two steps), refused tokens, framing errors and
// handles. One JVM per process: ctest runs each case on its own, under -Xcheck:jni.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "agentlib/jni_helpers.h"
#include "host/jvm_host.h"
#include "agentlib/settings.h"
#include "tests/natives/logon_realm.h"
#include "tests/support/jvm_case.h"

namespace fs = std::filesystem;
using host::Settings;
using logon_test::Client;
using logon_test::ReplyToken;
using logon_test::Request;

namespace {

using Bytes = std::vector<uint8_t>;

// Starts a realm and a JVM for the one case the process runs, and wraps the static Java methods in
// C++ helpers. A helper that fails leaves the Java exception pending; the test has to fetch it
// with TakeError before its next Java call, and TearDown fails a test that leaves one behind.
class LogonJvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (host::JvmState.load() != 0) GTEST_SKIP() << "one JVM per process: run each case on its own (ctest does)";
    // The realm comes before the JVM, whose settings are placed in the realm's directory.
    realm_ = std::make_unique<logon_test::Realm>();
    qvx_test::PrepareJvmSettings(realm_->Dir() / "qvx", std::string(QVX_JAVA_JARS) + "/agent.jar");
    host::CreateJvm();
    ASSERT_EQ(host::JvmState.load(), 1);
    env_ = host::GetThreadJniEnv();
    // Local references a helper does not delete, windows_ among them, live in this frame until
    // TearDown pops it.
    ASSERT_EQ(env_->PushLocalFrame(200), 0);
    windows_ = host::FindJavaClass(env_, "norvel/agent/ActiveDirectory$Windows");
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when env_ may still be null.
    if (env_) {
      EXPECT_FALSE(env_->ExceptionCheck());
      env_->PopLocalFrame(nullptr);
    }
    // The JVM stops before the realm is destroyed, the reverse of the order in SetUp.
    host::DestroyJvm();
    realm_.reset();
  }

  // The pending Java exception as "class: message", cleared; "" when none.
  std::string TakeError() {
    jthrowable t = env_->ExceptionOccurred();
    if (!t) return "";
    // Cleared before anything else, since JNI does not allow the method calls below while an
    // exception is pending; t keeps the object reachable.
    env_->ExceptionClear();
    jclass cls = env_->GetObjectClass(t);
    jclass classClass = env_->FindClass("java/lang/Class");
    auto name = static_cast<jstring>(
        env_->CallObjectMethod(cls, env_->GetMethodID(classClass, "getName", "()Ljava/lang/String;")));
    // Nothing is done with the result: -Xcheck:jni warns when a call into Java is not followed by
    // a check.
    env_->ExceptionCheck();
    jclass throwable = env_->FindClass("java/lang/Throwable");
    auto message = static_cast<jstring>(
        env_->CallObjectMethod(t, env_->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;")));
    env_->ExceptionCheck();
    std::string text = std::string(host::JavaStringToUtf8(env_, name).Data()) + ": " +
                       (message ? host::JavaStringToUtf8(env_, message).Data() : "(null)");
    for (jobject r : {jobject(t), jobject(cls), jobject(classClass), jobject(name), jobject(throwable), jobject(message)})
      if (r) env_->DeleteLocalRef(r);
    return text;
  }
  jmethodID Method(const char* name, const char* signature) {
    return env_->GetStaticMethodID(windows_, name, signature);
  }

  // Every call is followed by the exception check that JNI asks for.
  jlong Open() {
    const jlong h = env_->CallStaticLongMethod(windows_, Method("open", "(I)J"), jint(0));
    // The check does not clear anything, so an exception stays pending for TakeError.
    env_->ExceptionCheck();
    return h;
  }
  void Close(jlong h) {
    env_->CallStaticVoidMethod(windows_, Method("close", "(J)V"), h);
    env_->ExceptionCheck();
  }
  // False can also mean that the call threw, so a test with a bad handle reads the error right
  // after.
  bool IsSuccessful(jlong h) {
    const bool yes = env_->CallStaticBooleanMethod(windows_, Method("isSuccessful", "(J)Z"), h) == JNI_TRUE;
    env_->ExceptionCheck();
    return yes;
  }
  // Null is a null Java string (with the error pending).
  std::unique_ptr<std::string> Text(jobject s) {
    if (env_->ExceptionCheck() || !s) return nullptr;
    auto text = std::make_unique<std::string>(host::JavaStringToUtf8(env_, static_cast<jstring>(s)).Data());
    env_->DeleteLocalRef(s);
    return text;
  }
  std::unique_ptr<std::string> UserName(jlong h) {
    return Text(env_->CallStaticObjectMethod(windows_, Method("getUserName", "(J)Ljava/lang/String;"), h));
  }
  // The reply, or null with the Java error pending.
  std::unique_ptr<Bytes> Process(jlong h, const Bytes* request) {
    // Stays null for a null request, so Java gets a null array rather than an empty one.
    jbyteArray in = nullptr;
    if (request) {
      in = env_->NewByteArray(jsize(request->size()));
      env_->SetByteArrayRegion(in, 0, jsize(request->size()), reinterpret_cast<const jbyte*>(request->data()));
    }
    auto out = static_cast<jbyteArray>(env_->CallStaticObjectMethod(windows_, Method("process", "(J[B)[B"), h, in));
    // On an error the request array is left to the local frame.
    if (env_->ExceptionCheck()) return nullptr;
    if (in) env_->DeleteLocalRef(in);
    if (!out) return nullptr;
    auto reply = std::make_unique<Bytes>(size_t(env_->GetArrayLength(out)));
    env_->GetByteArrayRegion(out, 0, jsize(reply->size()), reinterpret_cast<jbyte*>(reply->data()));
    env_->DeleteLocalRef(out);
    return reply;
  }
  std::string ProcessError(jlong h, const Bytes* request) {
    std::unique_ptr<Bytes> reply = Process(h, request);
    EXPECT_EQ(reply, nullptr);
    return TakeError();
  }

  // Runs a whole logon through the natives; returns the number of client tokens.
  int LogOn(jlong h, Client& client) {
    Bytes server;
    int steps = 0;
    while (!IsSuccessful(h) && steps < 5) {
      const Bytes request = Request(steps, client.Step(server));
      std::unique_ptr<Bytes> reply = Process(h, &request);
      if (!reply) {
        // TakeError also clears the exception, so the test can go on to its cleanup.
        ADD_FAILURE() << TakeError();
        return steps;
      }
      server = ReplyToken(*reply);
      ++steps;
    }
    // The server side can finish first. Its last token still has to reach the client, which
    // completes only with it.
    if (!client.Complete() && !server.empty()) client.Step(server);
    EXPECT_TRUE(client.Complete());
    return steps;
  }

  std::unique_ptr<logon_test::Realm> realm_;
  JNIEnv* env_ = nullptr;
  jclass windows_ = nullptr;
};

// TakeError puts the class name before the message, so comparing with this prefix checks the
// exception's type as well.
const char kError[] = "norvel.agent.ActiveDirectory$Error: ";

TEST_F(LogonJvmTest, KerberosLogon) {
  const jlong h = Open();
  ASSERT_NE(h, 0);
  EXPECT_EQ(*UserName(h), "") << "no name before the logon completed";
  Client client(Client::Mech::kKerberos);
  EXPECT_EQ(LogOn(h, client), 1);
  EXPECT_TRUE(IsSuccessful(h));
  // The account with its realm: a bare "alice" could be anybody's alice.
  EXPECT_EQ(*UserName(h), "QVX.TEST\\alice");
  Close(h);
  EXPECT_EQ(TakeError(), "");
}

TEST_F(LogonJvmTest, NtlmLogonInTwoSteps) {
  const jlong h = Open();
  Client client(Client::Mech::kNtlm);
  // NTLM has three messages, and two come from the client: negotiate and authenticate. The
  // server's challenge goes between them.
  EXPECT_EQ(LogOn(h, client), 2);
  EXPECT_TRUE(IsSuccessful(h));
  EXPECT_EQ(*UserName(h), "QVXDOM\\bob");
  Close(h);
}

TEST_F(LogonJvmTest, TamperedTokenIsRefused) {
  const jlong h = Open();
  Client client(Client::Mech::kKerberos);
  Bytes token = client.Step({});
  // XOR with a non-zero value is certain to change the byte, while the length stays the same. The
  // framing is thus intact and the refusal has to come from the accept step, as securityStatus1
  // shows.
  token[token.size() - 20] ^= 0x5A;
  const Bytes request = Request(0, token);
  EXPECT_EQ(ProcessError(h, &request), std::string(kError) + "securityStatus1=-2146893044");
  EXPECT_FALSE(IsSuccessful(h));
  EXPECT_EQ(*UserName(h), "");
  Close(h);
}

TEST_F(LogonJvmTest, FramingErrorsReachJava) {
  const jlong h = Open();
  // A token of one byte under tag 202, with no step number before it.
  const Bytes tokenOnly{202, 1, 7};
  EXPECT_EQ(ProcessError(h, &tokenOnly), std::string(kError) + "TAG_ADA_ATHORIZATION_DATA not found");
  // A null array gives the same error as a request without a step.
  EXPECT_EQ(ProcessError(h, nullptr), std::string(kError) + "TAG_ADA_ATHORIZATION_DATA not found");
  // The step number has two bytes where four are needed.
  const Bytes shortStep{1, 2, 0, 0, 202, 1, 7};
  EXPECT_EQ(ProcessError(h, &shortStep), std::string(kError) + "Invalid tag size(1) [need:4, but:2]");
  const Bytes ahead = Request(1, {7});
  // This message also shows that the three framing errors before it left the context open; an
  // ended one would have reported securityStatus0.
  EXPECT_EQ(ProcessError(h, &ahead), std::string(kError) + "no>stepCount");
  EXPECT_FALSE(IsSuccessful(h));
  const Bytes first = Request(0, {7});
  // The step ahead ended the exchange with status -1, so even the right number is now refused.
  EXPECT_EQ(ProcessError(h, &first), std::string(kError) + "securityStatus0=-1");
  Close(h);
}

TEST_F(LogonJvmTest, HandlesAreCheckedIdentifiers) {
  // Well formed, so that the handle is the only thing to refuse.
  const Bytes request = Request(0, {7});
  // Zero.
  EXPECT_EQ(ProcessError(0, &request), std::string(kError) + "handle==0");
  EXPECT_FALSE(IsSuccessful(0));
  EXPECT_EQ(TakeError(), std::string(kError) + "handle==0");
  EXPECT_EQ(UserName(0), nullptr);
  EXPECT_EQ(TakeError(), std::string(kError) + "handle==0");
  // Closing zero is silently accepted, unlike the other calls with zero and unlike closing an
  // unknown handle.
  Close(0);
  EXPECT_EQ(TakeError(), "");
  // Made up, next to a live one, and closed: refused, nothing is touched.
  const jlong h = Open();
  // h + 1 and h - 1 are close to a live handle, which a lookup by anything but the exact value
  // could let through.
  for (jlong forged : {jlong(0x7f0000001000), jlong(-8), h + 1, h - 1}) {
    SCOPED_TRACE(forged);
    const std::string refused = std::string(kError) + "invalid handle=" + std::to_string(forged);
    EXPECT_EQ(ProcessError(forged, &request), refused);
    EXPECT_FALSE(IsSuccessful(forged));
    EXPECT_EQ(TakeError(), refused);
    EXPECT_EQ(UserName(forged), nullptr);
    EXPECT_EQ(TakeError(), refused);
    Close(forged);
    EXPECT_EQ(TakeError(), refused);
  }
  // Closing h without an error shows that the forged calls, the closes included, did not touch it.
  Close(h);
  EXPECT_EQ(TakeError(), "");
  const std::string closed = std::string(kError) + "invalid handle=" + std::to_string(h);
  EXPECT_EQ(ProcessError(h, &request), closed);
  // A second close is an error of its own, with the same message as for a handle that never
  // existed.
  Close(h);
  EXPECT_EQ(TakeError(), closed);
  EXPECT_NE(Open(), h) << "a handle is not handed out again";
}

TEST_F(LogonJvmTest, ComputerDomainIsTheRealm) {
  // Needs no handle or logon. On failure Text returns null and leaves the exception for the
  // assertion to print.
  auto name = Text(env_->CallStaticObjectMethod(windows_, Method("getCompDomainName", "()Ljava/lang/String;")));
  ASSERT_NE(name, nullptr) << TakeError();
  EXPECT_EQ(*name, "QVX.TEST");
}

}  // namespace
