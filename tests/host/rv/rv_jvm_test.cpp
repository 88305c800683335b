// The channel and the console against the real JVM and the stand-in Java side. One JVM per
// process: ctest runs each case on its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/log.h"
#include "base/sockets.h"
#include "host/agent_main.h"
#include "host/agent_state.h"
#include "host/console_thread.h"
#include "agentlib/jni_helpers.h"
#include "host/jvm_host.h"
#include "host/rv_channel.h"
#include "agentlib/settings.h"
#include "platform/rv_link.h"
#include "platform/time.h"
#include "tests/host/rv/fake_rv.h"
#include "tests/support/jvm_case.h"

namespace fs = std::filesystem;
using fakerv::Bytes;
using host::Settings;

namespace {

// Discards the message. SetUp installs it before the JVM starts, so log lines written during a
// case go nowhere unless the case swaps in another callback.
void QuietLog(int, const char*) {}

// Filled by CaptureWarnings while it is the log callback and never cleared, so the exact sizes 1
// and 2 checked in the main loop case rely on one case per process.
std::vector<std::string> warnLines;
void CaptureWarnings(int level, const char* text) {
  if (level == adt::kLogWarn) warnLines.push_back(text);
}

// Runs the agent's channel inside the test process against a fake rv on a local port. A case sends
// a datagram with rv_, lets Poll hand it to the channel on the test's own thread, then checks the
// reply with rv_.Receive or the Java calls with Upcalls. The channel, the JVM and the settings are
// process-wide globals, so the fixture owns only the fake rv and the case folder.
class RvJvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (host::JvmState.load() != 0) GTEST_SKIP() << "one JVM per process: run each case on its own (ctest does)";
    ASSERT_TRUE(rv_.Ok());
    dir_ = qvx_test::MakeCaseDir("qvx-rvjvm-");
    qvx_test::PrepareJvmSettings(dir_ / "agent", std::string(QVX_JAVA_JARS) + "/agent.jar");
    adt::LogCallback = &QuietLog;
    host::CreateJvm();
    ASSERT_EQ(host::JvmState.load(), 1);
    // The port has to be known before the channel is set up and attaches. The Receive below takes
    // the attach packet off the fake's queue, so that a case does not read it as its first reply.
    Settings.AgentManagerPort = rv_.Port();
    host::SetupRvChannel();
    host::AttachToRv();
    ASSERT_TRUE(rv_.Receive());
  }
  // googletest calls this after a skip or a failed assertion in SetUp too, so each step may meet a
  // half-built fixture. The channel is closed before the JVM because its handlers call into Java.
  void TearDown() override {
    host::CloseRvChannel();
    host::DestroyJvm();
    adt::LogCallback = nullptr;
    host::Rv.exitMessageArmed = false;
    // With an error code, remove_all reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Poll() {
    // One call is meant for one sent datagram. A timeout fails the test but returns only from this
    // helper; the case itself goes on.
    ASSERT_EQ(plat::WaitReadable(adt::UdpSocket, 2000), 1);
    host::PollRvChannel();
  }
  static std::string Upcalls() {
    JNIEnv* env = host::GetThreadJniEnv();
    jclass log = host::FindJavaClass(env, "norvel/agent/UpcallLog");
    auto s = static_cast<jstring>(
        env->CallStaticObjectMethod(log, host::GetJavaStaticMethod(env, log, "text", "()Ljava/lang/String;")));
    // Checked before the string is used, since a pending exception would leave no valid result to
    // convert.
    host::CheckJavaException(env, host::kJavaExceptionThrow);
    const adt::String out = host::JavaStringToUtf8(env, s);
    // The test thread stays attached and does not return to Java, so local references would pile
    // up if they were not deleted here.
    env->DeleteLocalRef(s);
    env->DeleteLocalRef(log);
    return out.Text();
  }
  static void SetTestThrow(const char* upcall) {
    JNIEnv* env = host::GetThreadJniEnv();
    jclass core = host::FindJavaClass(env, "norvel/agent/Core");
    jstring name = env->NewStringUTF(upcall);
    env->CallStaticVoidMethod(core, host::GetJavaStaticMethod(env, core, "setTestThrow", "(Ljava/lang/String;)V"), name);
    host::CheckJavaException(env, host::kJavaExceptionThrow);
    env->DeleteLocalRef(name);
    env->DeleteLocalRef(core);
  }

  // The next telemetry report (the agent, not yet acknowledged, also repeats its attach packet).
  std::optional<fakerv::Datagram> Telemetry() {
    // Datagrams with another command are dropped. An empty result from Receive ends the loop, so a
    // missing report fails the caller's check instead of looping on.
    for (;;) {
      auto d = rv_.Receive();
      if (!d || d->Command() == 12) return d;
    }
  }

  fakerv::FakeRv rv_;
  fs::path dir_;
};

TEST_F(RvJvmTest, RequestIsAnsweredByJavaAndAFailureByTag4) {
  // The stand-in answers with the request's own bytes: the whole datagram.
  const Bytes request = fakerv::Packet(5, fakerv::Text("ping"));
  rv_.SendRaw(request);
  Poll();
  auto d = rv_.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, fakerv::Packet(6, request, 0));

  SetTestThrow("RVRequest.JNI_execute");
  rv_.Send(14, fakerv::Text("ping"));
  Poll();
  d = rv_.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Command(), 15u);
  const Bytes p = d->Payload();
  const std::string prefix = "Ошибка выполнения запроса rq: "_w1251;
  // Guards the indexing below, and being strict it also demands some text after the prefix.
  ASSERT_GT(p.size(), 2 + prefix.size());
  EXPECT_EQ(p[0], 4);
  // The second byte counts what follows the two-byte head: a payload of 50 bytes would carry 48
  // here.
  EXPECT_EQ(p[1], p.size() - 2);
  EXPECT_EQ(std::string(p.begin() + 2, p.begin() + 2 + long(prefix.size())), prefix);
}

TEST_F(RvJvmTest, CommandsReachTheJavaSide) {
  Bytes ack(8, 0);
  rv_.Send(4, ack);
  Poll();
  rv_.Send(7, fakerv::Text("hello"));
  Poll();
  plat::Socket listener = plat::kInvalidSocket;
  ASSERT_EQ(plat::OpenTcpListener(fakerv::FakeRv::Loopback(), 0, &listener), 0);
  Bytes record;
  // The first 4 bytes hold the size of the whole record, 376, and the socket record fills the 372
  // after them. The resize comes before data() is taken because it may move the buffer.
  fakerv::PutU32(record, 376);
  record.resize(376);
  // Duplicated for this very process, as the agent under test runs in it.
  ASSERT_EQ(plat::DuplicateSocketRecord(listener, plat::CurrentProcessId(), record.data() + 4), 0);
  rv_.Send(20, record);
  Poll();
  auto d = rv_.Receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, fakerv::Packet(20, {}));
  EXPECT_TRUE(host::WebServerStarted);
  rv_.Send(3, {});
  Poll();
  EXPECT_TRUE(host::TerminateRequested);
  const std::string calls = Upcalls();
  EXPECT_NE(calls.find("Core.JNI_rvAttach"), std::string::npos) << calls;
  EXPECT_NE(calls.find("AlertingEngine.sendBroadcastMessage hello"), std::string::npos) << calls;
  const std::string slave = "HttpServer.JNI_startSlave ";
  const size_t at = calls.find(slave);
  ASSERT_NE(at, std::string::npos) << calls;
  // The search starts at the startSlave entry, and the space before and " true" after keep the
  // port from matching part of a longer number: port 8080 is sought as " 8080 true".
  EXPECT_NE(calls.find(" " + std::to_string(plat::LocalPort(listener)) + " true", at), std::string::npos) << calls;
  EXPECT_EQ(calls.find("Core.JNI_dumpThreads"), std::string::npos) << calls;  // no clients
  plat::CloseSocket(listener);
}

// Sets (or, with null, clears) a system property of the JVM.
void SetJavaProperty(const char* name, const char* value) {
  JNIEnv* env = host::GetThreadJniEnv();
  jclass system = host::FindJavaClass(env, "java/lang/System");
  jstring key = env->NewStringUTF(name);
  jstring text = value ? env->NewStringUTF(value) : nullptr;
  // Both Java calls return the previous value, or null when the property was not set, hence the
  // check before the reference is deleted.
  jobject old = nullptr;
  if (value) {
    jmethodID set = host::GetJavaStaticMethod(env, system, "setProperty",
                                              "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    old = env->CallStaticObjectMethod(system, set, key, text);
  } else {
    jmethodID clear = host::GetJavaStaticMethod(env, system, "clearProperty", "(Ljava/lang/String;)Ljava/lang/String;");
    old = env->CallStaticObjectMethod(system, clear, key);
  }
  host::CheckJavaException(env, host::kJavaExceptionThrow);
  if (old) env->DeleteLocalRef(old);
  if (text) env->DeleteLocalRef(text);
  env->DeleteLocalRef(key);
  env->DeleteLocalRef(system);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The number that follows the prefix the line begins with; -1 when it does not begin so.
long NumberAfter(const std::string& line, const std::string& prefix) {
  if (line.compare(0, prefix.size(), prefix) != 0) return -1;
  // strtol stops at the first non-digit, so "3004ms,rm:" gives 3004.
  return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
}

TEST_F(RvJvmTest, MainLoopPassesRequestTelemetryAndAskForTheSoftTerminate) {
  JNIEnv* env = host::GetThreadJniEnv();
  adt::LogCallback = &CaptureWarnings;
  host::MainLoopState state;
  state.lastReportTick = plat::TickCount32() - 6000;  // the last report is over 5 s old
  state.lastOwnerWatchTick = plat::TickCount32();

  // A request, then its answer on the next pass: the report goes to rv, no line (it was quick).
  host::MainLoopPass(env, state);
  EXPECT_NE(state.requestTick, 0u);
  host::MainLoopPass(env, state);
  EXPECT_EQ(state.requestTick, 0u);
  auto d = Telemetry();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Payload(), (Bytes{1, 4, 0, 0, 0, 0}));
  EXPECT_TRUE(warnLines.empty());
  host::MainLoopPass(env, state);  // the report is fresh: nothing asked
  EXPECT_EQ(state.requestTick, 0u);

  // Java has nothing yet for a request 3 s old: one waiting line for it, status unsigned.
  SetJavaProperty("qvx.test.telemeterStatus", "-1");
  // Backdates a pending request by hand; zero in this field means none is pending. The second pass
  // proves that the waiting line is not repeated for the same request.
  state.requestTick = plat::TickCount32() - 3000;
  host::MainLoopPass(env, state);
  host::MainLoopPass(env, state);
  ASSERT_EQ(warnLines.size(), 1u);
  EXPECT_GE(NumberAfter(warnLines[0], "Waiting for telemetry gathering ("), 3000) << warnLines[0];
  EXPECT_NE(warnLines[0].find("ms,rm:"), std::string::npos) << warnLines[0];
  EXPECT_NE(warnLines[0].find("), telemeter state=4294967295"), std::string::npos) << warnLines[0];

  // Gathered late: the gathered line, and the report.
  jclass telemeter = host::FindJavaClass(env, "norvel/agent/rv/Telemeter");
  env->CallStaticVoidMethod(telemeter, host::GetJavaStaticMethod(env, telemeter, "JNI_gatherTelemetry", "()V"));
  host::CheckJavaException(env, host::kJavaExceptionThrow);
  env->DeleteLocalRef(telemeter);
  state.requestTick = plat::TickCount32() - 2000;
  host::MainLoopPass(env, state);
  ASSERT_EQ(warnLines.size(), 2u);
  EXPECT_GE(NumberAfter(warnLines[1], "Telemetry gathered in "), 2000) << warnLines[1];
  EXPECT_NE(warnLines[1].find("ms (rm:"), std::string::npos) << warnLines[1];
  EXPECT_TRUE(Telemetry());

  // Alone: never a request, however old the last report.
  Settings.Alone = 1;
  // Made overdue again, so that only the Alone setting can hold the request back.
  state.lastReportTick = plat::TickCount32() - 6000;
  host::MainLoopPass(env, state);
  EXPECT_EQ(state.requestTick, 0u);
  Settings.Alone = 0;

  // A soft terminate that Java declines is asked again every pass until Java accepts.
  host::SoftTerminateRequested = true;
  SetJavaProperty("qvx.test.softTerminate", "false");
  host::MainLoopPass(env, state);
  host::MainLoopPass(env, state);
  EXPECT_FALSE(host::TerminateRequested);
  SetJavaProperty("qvx.test.softTerminate", nullptr);
  host::MainLoopPass(env, state);
  EXPECT_TRUE(host::TerminateRequested);
  EXPECT_STREQ(host::TerminationReason.load(), "Запрос на завершение агента менедежером агентов"_w1251);
  const std::string calls = Upcalls();
  // Two passes declined and one accepted.
  EXPECT_EQ(Count(calls, "Core.JNI_tryStartSoftTerminate"), 3u) << calls;
  // One call per pass: three in the first part, two waiting, one gathered late, one alone and
  // three for the soft terminate.
  EXPECT_EQ(Count(calls, "Core.JNI_inMainLoop"), 10u) << calls;
  // Two passes waited, yet the status was read once, for the single waiting line.
  EXPECT_EQ(Count(calls, "Telemeter.JNI_status"), 1u) << calls;
  EXPECT_FALSE(env->ExceptionCheck());
  adt::LogCallback = &QuietLog;
}

TEST_F(RvJvmTest, ConsoleCallsJavaOnItsOwnThread) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fputs("t\nc\ndump\n", in);
  // Needed between writing and reading the same stream, and it puts the console at the first
  // command.
  std::rewind(in);
  std::thread console([&] {
    host::ConsoleThread thread(in, out);
    thread.Run();
  });
  // The lambda holds both streams by reference, so they may be read and closed only after the
  // join.
  console.join();
  std::string text;
  std::rewind(out);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
  std::fclose(in);
  std::fclose(out);
  EXPECT_NE(text.find("J-threads:\n\n>\r\n\n>heap used="), std::string::npos) << text;
  const std::string calls = Upcalls();
  EXPECT_NE(calls.find("Core.JNI_initThread C++ qvx pool thread daemon"), std::string::npos) << calls;
  // Matches adjacent lines, so another upcall in between or a changed order fails the check.
  EXPECT_NE(calls.find("Core.JNI_dumpThreads true\nCore.JNI_logThreadList\nCore.dumpHeap"), std::string::npos)
      << calls;
}

}  // namespace
