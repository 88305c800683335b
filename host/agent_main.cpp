/*
 * Drives the agent from its first configuration step to its exit line. AgentMainThread wraps
 * RunAgent, which reads the settings, creates the JVM, starts the Java side and the native tasks,
 * and then repeats MainLoopPass until TerminateRequested is set. webTryStop does the orderly stop
 * on the normal path and, when a JVM is still up, on the exception path; jvmCreated tells the two
 * apart. StartupStage is moved along before the steps so that the error line can name the one that
 * failed. RunGuardedReporting stands outside all of it and turns a system fault or an escaped
 * exception into a logged stack and a result of 1.
 */
#include "host/agent_main.h"

#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/assert.h"
#include "base/callstack.h"
#include "base/containers.h"
#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "base/threads.h"
#include "host/agent_state.h"
#include "host/command_line.h"
#include "host/console_thread.h"
#include "agentlib/db_conf.h"
#include "host/flush_log_thread.h"
#include "host/integrity.h"
#include "agentlib/jni_helpers.h"
#include "host/jvm_host.h"
#include "host/log_setup.h"
#include "agentlib/process_inputs.h"
#include "host/rv_channel.h"
#include "agentlib/settings.h"
#include "host/version.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/time.h"

namespace host {

int32_t StartupStage = 0;
adt::String AgentVersionText;

namespace {

void Log(int level, const char* text) { adt::WriteLog(level, text); }

void LogBuilder(int level, const adt::StringBuilder& text) { adt::WriteLog(level, text.Data()); }

// Differences of the 32-bit millisecond tick are taken modulo 2^32.
uint32_t Tick() { return plat::TickCount32(); }

void BuildAgentVersionText() {
  adt::StringBuilder b;
  b.AppendText(" v").AppendInt(kVersionMajor).AppendChar('.').AppendInt(kVersionMinor).AppendChar('.');
  b.AppendInt(kVersionBuild).AppendChar(kVersionChannel).AppendInt(kVersionUpdate);
  AgentVersionText = adt::String(b);
  adt::SetLogErrSuffix(AgentVersionText.Text());
}

// The name matches wherever it stands after index 0, even where it is meant as the value of
// another switch.
bool ArgumentGivenNoCase(const char* name) {
  for (int i = 1; i < ArgumentCount(); ++i)
    if (adt::StringView(Argument(i)).EqualsNoCase(name)) return true;
  return false;
}

// Each main-loop pass and each stop step runs inside a JNI local frame, so local references
// do not pile up for the life of the process.
class JniLocalFrame {
 public:
  explicit JniLocalFrame(JNIEnv* env) : env_(env) {
    // PushLocalFrame reserves room for 32 references. When it fails, a Java error is pending and
    // no frame exists, so the error is cleared and the null env_ keeps the destructor from popping
    // a frame that belongs to the caller.
    if (env_->PushLocalFrame(32) != 0) {
      env_->ExceptionClear();
      env_ = nullptr;
    }
  }
  // A copy would pop the same frame a second time.
  JniLocalFrame(const JniLocalFrame&) = delete;
  JniLocalFrame& operator=(const JniLocalFrame&) = delete;
  ~JniLocalFrame() {
    if (env_) env_->PopLocalFrame(nullptr);
  }

 private:
  JNIEnv* env_;
};

// The plain lookup of a class the start-up cannot go on without.
jclass RequireClass(JNIEnv* env, const char* name) {
  jclass cls = env->FindClass(name);
  if (!cls) {
    // The C++ exception takes the place of the pending Java one; left pending, it would disturb
    // the JNI calls of the stop that follows.
    env->ExceptionClear();
    adt::StringBuilder b;
    b.AppendText("Unable to find java class ").AppendText(name);
    throw adt::Exception(b.Data());
  }
  return cls;
}

// Calls a static method found with the plain lookup (a missing one is not called); a pending
// Java exception, the lookup's included, is then thrown.
void CallStaticVoidOrThrow(JNIEnv* env, jclass cls, const char* name) {
  jmethodID m = env->GetStaticMethodID(cls, name, "()V");
  if (m) env->CallStaticVoidMethod(cls, m);
  CheckJavaException(env, kJavaExceptionThrow);
}

// Calls a static method through the helper layer's lookups (which throw when missing).
jmethodID StaticMethod(JNIEnv* env, const char* cls, const char* name, const char* signature, jclass* out) {
  *out = FindJavaClass(env, cls);
  return GetJavaStaticMethod(env, *out, name, signature);
}

// Java can refuse the start by returning false from JNI_startAgent; the JVM is then destroyed here
// and startRefused makes the caller end quietly. If the method is missing, started keeps JNI_TRUE,
// but the lookup's error is still pending and the check throws before that value is used.
void StartJavaSide(JNIEnv* env, bool& jvmCreated, bool& startRefused) {
  jclass core = RequireClass(env, "norvel/agent/Core");
  jboolean started = JNI_TRUE;
  if (jmethodID m = env->GetStaticMethodID(core, "JNI_startAgent", "()Z")) started = env->CallStaticBooleanMethod(core, m);
  CheckJavaException(env, kJavaExceptionThrow);
  if (!started) {
    // Cleared before DestroyJvm, so that an exception from it does not make AgentMainThread stop
    // and destroy the same JVM again.
    jvmCreated = false;
    DestroyJvm();
    startRefused = true;
    return;
  }
  CallStaticVoidOrThrow(env, core, "JNI_agentMainThread");

  jclass ini = RequireClass(env, "norvel/agent/Ini");
  // The field is optional: without it the lookup's error is cleared and the port keeps the value
  // it had.
  if (jfieldID f = env->GetStaticFieldID(ini, "ClientConnectionPort", "I"))
    Settings.ClientConnectionPort = uint16_t(env->GetStaticIntField(ini, f));
  else
    env->ExceptionClear();
}

}  // namespace

// At most one telemetry request is outstanding. A pass either looks for the result of the last
// request or, when there is none and the last report is more than 5000 ms old, makes a new one, so
// a result is picked up on a later pass at the earliest. An exception from a Java call leaves the
// pass and ends the main loop.
void MainLoopPass(JNIEnv* env, MainLoopState& state) {
  JniLocalFrame frame(env);
  StartupStage = 30;
  if (adt::Thread* self = adt::Thread::Current()) self->CheckStop();
  // This pause sets the pace of the loop. TerminateRequested is tested between passes, so a stop
  // request can wait for the pause and for the rest of the pass.
  plat::Sleep(200);

  // The three ticks bracket the channel poll and the Java call: tb - ta is logged as rm and tc -
  // tb as ml. From here on tc is the current time for the whole pass.
  const uint32_t ta = Tick();
  PollRvChannel();
  const uint32_t tb = Tick();
  CallJavaStaticVoid(env, kJavaExceptionThrow, "norvel/agent/Core", "JNI_inMainLoop", "()V");
  const uint32_t tc = Tick();

  if (state.requestTick != 0) {
    StartupStage = 32;
    jclass telemeter;
    jmethodID gathered =
        StaticMethod(env, "norvel/agent/rv/Telemeter", "JNI_gatheredTelemetry", "()[B", &telemeter);
    auto array = static_cast<jbyteArray>(env->CallStaticObjectMethod(telemeter, gathered));
    CheckJavaException(env, kJavaExceptionThrow);
    // An array, even an empty one, completes the request. Null means that the telemetry is not
    // ready, and the request stays open for the next pass.
    if (array) {
      adt::ByteBuffer buffer;
      const jsize length = env->GetArrayLength(array);
      if (length > 0) {
        // The bytes are copied straight into the reserved storage, so the capacity must be there
        // before the copy, and the size is set once the bytes are in place.
        buffer.Reserve(uint64_t(length));
        env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(buffer.Data()));
        buffer.SetSize(uint64_t(length));
      }
      StartupStage = 33;
      // The unsigned difference holds across the wrap of the tick: with requestTick 4294967000 and
      // tc 904 it is 296 + 904 = 1200 ms, which is logged.
      if (tc - state.requestTick > 1000) {
        char line[160];
        std::snprintf(line, sizeof line, "Telemetry gathered in %ums (rm:%ums,ml:%ums)", tc - state.requestTick,
                      tb - ta, tc - tb);
        Log(adt::kLogWarn, line);
      }
      state.requestTick = 0;
      SendTelemetricReport(buffer);
      // The 5000 ms to the next request count from the report, not from the request, so slow
      // gathering stretches the interval.
      state.lastReportTick = tc;
    } else if (!state.waitingLogged && tc - state.requestTick > 1000) {
      StartupStage = 34;
      jmethodID status = GetJavaStaticMethod(env, telemeter, "JNI_status", "()I");
      const jint telemeterState = env->CallStaticIntMethod(telemeter, status);
      CheckJavaException(env, kJavaExceptionThrow);
      char line[200];
      std::snprintf(line, sizeof line, "Waiting for telemetry gathering (%ums,rm:%ums,ml:%ums), telemeter state=%u",
                    tc - state.requestTick, tb - ta, tc - tb, uint32_t(telemeterState));
      Log(adt::kLogWarn, line);
      // Keeps the waiting line to one per request; the flag is lowered when the next request is
      // made.
      state.waitingLogged = true;
    }
    StartupStage = 35;
  } else if (!Settings.Alone && tc - state.lastReportTick > 5000) {
    StartupStage = 36;
    CallJavaStaticVoid(env, kJavaExceptionThrow, "norvel/agent/rv/Telemeter", "JNI_gatherTelemetry", "()V");
    state.requestTick = tc == 0 ? 1 : tc;  // 0 means "no request"
    state.waitingLogged = false;
  }

  StartupStage = 37;
  if (SoftTerminateRequested) {
    jclass core;
    jmethodID soft = StaticMethod(env, "norvel/agent/Core", "JNI_tryStartSoftTerminate", "()Z", &core);
    const jboolean accepted = env->CallStaticBooleanMethod(core, soft);
    CheckJavaException(env, kJavaExceptionThrow);
    // Until Java accepts, the question is put again on each pass. Acceptance only raises the flag
    // of the main loop, so the rest of this pass still runs.
    if (accepted) RequestTerminate("Запрос на завершение агента менедежером агентов"_w1251);
  }

  StartupStage = 38;
  if (Settings.EmbeddedMode && tc - state.lastOwnerWatchTick > 2000) {
    // The tick is moved before the call, so the 2000 ms count from the start of one watch to the
    // start of the next.
    state.lastOwnerWatchTick = tc;
    WatchRvOwner();
  }
  StartupStage = 39;
}

namespace {

void LogExitLines() {
  LogVersionLine("AgentMainThread: exit");
  adt::StringBuilder b;
  b.AppendText("Завершение приложения "_w1251);
  adt::AppendQuotedLogValue(b, adt::StringView(Settings.ExeFileName));
  LogBuilder(adt::kLogSecurity, b);
}

// The minimum is brought up to 0 first and the other two are then raised to it, so neither can end
// below zero or below the minimum. With minimum 8, admin 6 and service 12 the result is 8, 8 and
// 12.
void ApplyPasswordLengthClamps() {
  if (Settings.authPasswordMinLength < 0) Settings.authPasswordMinLength = 0;
  if (Settings.authPasswordAdminLength < Settings.authPasswordMinLength)
    Settings.authPasswordAdminLength = Settings.authPasswordMinLength;
  if (Settings.authPasswordServiceLength < Settings.authPasswordMinLength)
    Settings.authPasswordServiceLength = Settings.authPasswordMinLength;
}

// Copies the chosen generator's record into the single-value settings that RunAgent tests
// afterwards. When none is chosen, those settings keep their present values.
void ApplyChosenIdGenerator() {
  if (IdGeneratorSettings* g = ChooseIdGenerator()) {
    Settings.ServerIdGeneratorNo = g->number;
    Settings.ServerIdGeneratorDB = g->db;
    Settings.ServerIdGeneratorDBType = g->db_type;
    Settings.ServerIdGeneratorSchem = g->login;
    Settings.ServerIdGeneratorPassword = g->password;
    Settings.ServerIdGeneratorFunction = g->function;
  }
}

// Steps 2 to 30 of the start-up, then the main loop and the normal end.
void RunAgent(const uint32_t t0, bool& jvmCreated, bool& quietEnd) {
  std::srand(unsigned(std::time(nullptr)));
  StartupStage = 10;
  // Comes before SetupLog, so that error lines carry the version suffix from the start of the log.
  BuildAgentVersionText();
  SetupLog();
  WriteHeldLogLines();
  // The arguments are scanned directly, because ParseCommandLine has not run yet at this point.
  if (!ArgumentGivenNoCase("--skip-check-integrity")) CheckAgentIntegrity();
  ResolveHomePath();
  StartupStage = 11;
  ReadAgentConf();
  StartupStage = 12;
  // Must run before the positional ini is read: it supplies the name of that file, and --login and
  // --db_conf clear ReadPositionalIniEnabled.
  ParseCommandLine();
  StartupStage = 13;
  if (Settings.ReadPositionalIniEnabled) ReadPositionalIni();
  // Done after the configuration file, the command line and the ini file, since a value read later
  // could undo an earlier clamp.
  ApplyPasswordLengthClamps();
  // The stage numbers are labels and do not rise steadily: 20 stands between 13 and 14, so an
  // error line with AMT20 points at the metadata database configuration.
  StartupStage = 20;
  LoadMetadataDbConf();
  LogMetadataDbLine();
  StartupStage = 14;
  if (!TestStart) ApplyChosenIdGenerator();
  StartupStage = 15;
  ResolveClientUpdatesPath();
  StartupStage = 16;
  // PATH is changed before CreateJvm, so the JVM starts with the Oracle directory already in
  // front.
  if (!Settings.OracleHome.IsEmpty()) PrependOracleBinToPath();
  StartupStage = 17;
  MetadataDBKind();
  if (Settings.ServerIdGeneratorNo > 0 || !Settings.ServerIdGeneratorFunction.IsEmpty()) {
    StartupStage = 18;
    Settings.ServerIdGeneratorDBKind = DBKindFromName(adt::StringView(Settings.ServerIdGeneratorDBType));
  }

  StartTimePhase phases[4] = {{"Read configuration: ", 1000, 0},
                              {"Create JVM: ", 1000, 0},
                              {"Init agent: ", 8000, 0},
                              {"Connect to rv: ", 500, 0}};
  StartupStage = 19;
  const uint32_t t1 = Tick();
  // Counted from the entry of AgentMainThread, so the log setup and the integrity check are part
  // of the configuration time.
  phases[0].measuredMs = t1 - t0;
  CreateJvm();
  // Set only once CreateJvm has returned; if it throws, the exception exit makes no attempt to
  // stop a JVM.
  jvmCreated = true;
  LogVersionLine("AgentMainThread: enter");
  // A test start goes through the configuration and the creation of the JVM and ends here;
  // quietEnd makes AgentMainThread return without the exit lines.
  if (TestStart) {
    quietEnd = true;
    return;
  }
  LogPathVariable();
  if (Settings.SafeMode) Log(adt::kLogInfo, "SafeMode on");
  const uint32_t t2 = Tick();
  phases[1].measuredMs = t2 - t1;
  LogMetadataDbLine();
  const uint32_t t3 = Tick();  // the time of the last telemetry report

  JNIEnv* env = GetThreadJniEnv();
  bool startRefused = false;
  StartJavaSide(env, jvmCreated, startRefused);
  if (startRefused) {
    quietEnd = true;
    return;
  }
  // Port 0 means that this listener is not started; the two ports are independent of each other.
  if (Settings.HttpPort != 0) StartHttpMaster(Settings.HttpPort, false);
  if (Settings.HttpsPort != 0) StartHttpMaster(Settings.HttpsPort, true);

  // An exception leaving from here destroys the list first: its threads are stopped before
  // the exception exit runs.
  auto tasks = std::make_unique<adt::GenericTaskList>();
  if (Settings.ConsoleDialog || Settings.EmbeddedMode) tasks->Start(new ConsoleThread());
  if (!Settings.SyncLog) tasks->Start(new FlushLogThread());
  const uint32_t t4 = Tick();
  phases[2].measuredMs = t4 - t2;

  SetupRvChannel();
  AttachToRv();
  if (Settings.EmbeddedMode) {
    std::printf("client-port: %d\n", int(Settings.ClientConnectionPort));
    // Output to a pipe or file is buffered, so without the flush a reading process might not see
    // the port until much later.
    std::fflush(stdout);
  }
  LogStartupEcho = false;
  const uint32_t t5 = Tick();
  phases[3].measuredMs = t5 - t4;
  adt::StringBuilder report;
  AppendStartTimeReport(report, t5 - t0, phases, 4);
  LogBuilder(adt::kLogInfo, report);
  LogMetadataDbLine();

  MainLoopState loop;
  // Counting from t3, taken before the Java side started, lets a slow start use up part of the
  // first 5000 ms.
  loop.lastReportTick = t3;
  loop.lastOwnerWatchTick = t5;
  while (!TerminateRequested.load()) MainLoopPass(env, loop);

  // The tasks are stopped in here, before DestroyJvm, because the console thread calls into Java.
  webTryStop(tasks.get());
  StartupStage = 46;
  jvmCreated = false;
  DestroyJvm();
  StartupStage = 47;
  tasks.reset();
}

void AgentMainThreadEntry(void*) { AgentMainThread(); }

}  // namespace

void AgentMainThread() {
  // The switch counts only in lower case and as the sole argument; with another one beside it the
  // start is an ordinary one.
  TestStart = ArgumentCount() == 2 && std::strcmp(Argument(1), "-t") == 0;
  const uint32_t t0 = Tick();
  StartupStage = 1;
  bool jvmCreated = false;
  bool quietEnd = false;
  try {
    RunAgent(t0, jvmCreated, quietEnd);
    if (quietEnd) return;
    StartupStage = 50;
  } catch (const std::exception& e) {
    adt::StringBuilder first;
    // A failure in ParseCommandLine, which runs at stage 12, gives a line that begins with "AMT12:
    // ".
    first.AppendText("AMT").AppendInt(StartupStage).AppendText(": ").AppendText(e.what());
    LogBuilder(adt::kLogError, first);
    adt::StringBuilder second;
    adt::AppendExceptionText(e, second);
    LogBuilder(adt::kLogError, second);
  } catch (...) {
    Log(adt::kLogError, "AgentMainThread unknown exception");
  }
  // The normal end has already cleared jvmCreated, so this branch is reached only after an
  // exception that left a running JVM.
  if (jvmCreated && JvmState.load() == 1) {
    Log(adt::kLogError, "DestroyJvm in illegal state");
    try {
      // The list is null because unwinding out of RunAgent has already destroyed it.
      webTryStop(nullptr);
    } catch (...) {
      Log(adt::kLogError, "webTryStop: unknown exception");
    }
    DestroyJvm();
  }
  LogExitLines();
}

// Java is told first that a stop begins, then the channel, the native tasks and the web server are
// closed, and JNI_stopAgent comes last. Without a running JVM only the channel and the tasks are
// dealt with. Java exceptions are logged here, not thrown, so that a failing Java method does not
// keep the later steps from running.
void webTryStop(adt::GenericTaskList* tasks) {
  const bool jvm = JvmState.load() == 1;
  JNIEnv* env = jvm ? GetThreadJniEnv() : nullptr;
  std::unique_ptr<JniLocalFrame> frame;
  if (env) frame = std::make_unique<JniLocalFrame>(env);

  StartupStage = 40;
  if (env) {
    jclass core = env->FindClass("norvel/agent/Core");
    jmethodID begin = core ? env->GetStaticMethodID(core, "JNI_beginStopAgent", "(Ljava/lang/String;)V") : nullptr;
    // A missing class or method skips the call; the error its lookup left pending is dealt with by
    // the check below. The same holds for JNI_stopAgent.
    if (begin) {
      jstring reason = TextToJavaString(env, TerminationReason.load());
      env->CallStaticVoidMethod(core, begin, reason);
    }
    CheckJavaException(env, kJavaExceptionLog);
  }
  StartupStage = 41;
  CloseRvChannel();
  StartupStage = 42;
  if (tasks) tasks->StopAll();
  StartupStage = 43;
  if (env && WebServerStarted) {
    // A C++ exception from the helper is held here, so that JNI_stopAgent still gets its turn.
    try {
      CallJavaStaticVoid(env, kJavaExceptionLog, "norvel/agent/web/HttpServer", "JNI_stop", "()V");
    } catch (const std::exception& e) {
      adt::StringBuilder b;
      adt::AppendExceptionText(e, b);
      LogBuilder(adt::kLogError, b);
    } catch (...) {
      Log(adt::kLogError, "webTryStop: unknown exception");
    }
  }
  StartupStage = 44;
  if (env) {
    jclass core = env->FindClass("norvel/agent/Core");
    jmethodID stop = core ? env->GetStaticMethodID(core, "JNI_stopAgent", "()V") : nullptr;
    if (stop) env->CallStaticVoidMethod(core, stop);
    CheckJavaException(env, kJavaExceptionLog);
  }
  StartupStage = 45;
}

int RunAgentGuarded() {
  Settings.ProcessID = int32_t(plat::CurrentProcessId());
  return RunGuardedReporting(AgentMainThreadEntry, nullptr);
}

int RunGuardedReporting(void (*fn)(void*), void* arg) {
  plat::GuardFault fault{};
  adt::StringBuilder b;
  try {
    if (plat::RunGuarded(fn, arg, &fault)) return 0;
    b.AppendText("qvx terminated: system exception\r\n");
    adt::DumpFrames(b, fault.frames, fault.frameCount);
  } catch (...) {
    // An exception of the agent's own code that got past AgentMainThread (one thrown by its
    // exception exit) ends the agent the same way, with the stack where it was thrown.
    b.Clear();
    b.AppendText("qvx terminated: system exception\r\n");
    try {
      // Rethrown only to learn its type: an adt::Exception carries the stack of its throw, while
      // for anything else only the stack of the current thread can be written.
      throw;
    } catch (const adt::Exception& e) {
      const adt::CallStack& stack = e.Stack();
      adt::DumpFrames(b, stack.frames.Items<uint64_t>(), uint32_t(stack.FrameCount()));
    } catch (...) {
      adt::DumpThreadStack(b);
    }
  }
  LogBuilder(adt::kLogError, b);
  // The process ends now: the flush thread would not get to write the line.
  adt::SetAsyncLogMode(false);
  return 1;
}

namespace {
// Holds copies of the texts, since the pointer given to the callback need not stay valid after the
// call.
std::vector<std::pair<int, std::string>> gHeldLines;
void HoldLine(int level, const char* text) { gHeldLines.emplace_back(level, text ? text : ""); }
}  // namespace

void EnableHeapGuardHoldingLines() {
  const adt::LogCallbackFn previous = adt::LogCallback;
  // The callback is replaced just for this one call and put back afterwards, so later lines take
  // their usual way.
  adt::LogCallback = HoldLine;
  adt::EnableHeapCorruptionGuard();
  adt::LogCallback = previous;
}

void WriteHeldLogLines() {
  std::vector<std::pair<int, std::string>> lines;
  // Emptying the list before writing means that a second call writes nothing twice, and that a
  // line held meanwhile cannot disturb the loop.
  lines.swap(gHeldLines);
  for (const auto& [level, text] : lines) Log(level, text.c_str());
}

void LogVersionLine(const char* message) {
  adt::StringBuilder b;
  b.AppendText(message).AppendText(" v").AppendInt(kVersionMajor).AppendChar('.').AppendInt(kVersionMinor);
  b.AppendChar('.').AppendInt(kVersionBuild).AppendChar(kVersionChannel).AppendInt(kVersionUpdate);
  b.AppendText(" x64 Edition").AppendText("  $Revision$");
  LogBuilder(adt::kLogInfo, b);
}

void LogPathVariable() {
  std::string path;
  plat::EnvironmentText("PATH", path);
  // Only the logged copy is cut; the environment keeps its value.
  if (path.size() > 32768) path.resize(32768);
  adt::StringBuilder b;
  b.AppendText("PATH: ");
  adt::AppendLogValue(b, adt::StringView(path.data(), path.size()));
  LogBuilder(adt::kLogInfo, b);
}

// Builds "<home>\bin;", removes its first occurrence from PATH and puts it in front, so a repeated
// call does not add it again. With home C:\ora, the PATH "C:\win;C:\ora\bin;C:\x" becomes
// "C:\ora\bin;C:\win;C:\x".
void PrependOracleBinToPath() {
  std::u16string path;
  plat::EnvironmentWide("PATH", path);
  if (path.size() > 32768) path.resize(32768);
  char prefix[261];
  adt::CopyPath(prefix, Settings.OracleHome.Text());
  size_t n = std::strlen(prefix);
  if (n == 0 || prefix[n - 1] != '\\') {
    if (n < 260) prefix[n++] = '\\';
  }
  // Each append stops at 260 characters, which leaves the last element of prefix for the
  // terminating zero.
  for (const char* tail = "bin;"; *tail && n < 260; ++tail) prefix[n++] = *tail;
  prefix[n] = 0;
  std::u16string widePrefix;
  // The setting is Windows-1251 and PATH is handled as UTF-16, so each byte is converted by
  // itself; each character of that code page fits in one char16_t.
  for (size_t i = 0; i < n; ++i) widePrefix += char16_t(plat::Cp1251ToCodePoint(uint8_t(prefix[i])));
  const size_t at = path.find(widePrefix);
  if (at != std::u16string::npos) path.erase(at, widePrefix.size());
  if (!plat::SetEnvironmentWide("PATH", widePrefix + path)) Log(adt::kLogError, "correct path error");
}

void LogMetadataDbLine() {
  adt::StringBuilder b;
  b.AppendText("Metadbase Database: ");
  adt::AppendLogValue(b, adt::StringView(Settings.MetabaseDBTypeName));
  b.AppendChar(' ');
  AppendDatabaseForLog(b, adt::StringView(Settings.MetabaseDB));
  // The scheme has priority; the login is shown only when no scheme is set.
  if (!Settings.MetabaseScheme.IsEmpty()) {
    b.AppendChar(' ');
    adt::AppendLogValue(b, adt::StringView(Settings.MetabaseScheme));
  } else if (!Settings.MetabaseLogin.IsEmpty()) {
    b.AppendChar(' ');
    adt::AppendLogValue(b, adt::StringView(Settings.MetabaseLogin));
  }
  LogBuilder(adt::kLogInfo, b);
}

// A phase exactly at its threshold is left out, and the seconds are cut, not rounded. With a total
// of 11500 ms, 1500 ms for the JVM and 9100 ms for the agent's init, and the other two within
// their limits, the text is "Agent start time 11 sec(Create JVM: 1500 msec;Init agent: 9100
// msec)".
void AppendStartTimeReport(adt::StringBuilder& out, uint32_t totalMs, const StartTimePhase* phases, int count) {
  out.AppendText("Agent start time ").AppendUInt(totalMs / 1000).AppendText(" sec");
  bool any = false;
  for (int i = 0; i < count; ++i) {
    if (phases[i].measuredMs <= phases[i].thresholdMs) continue;
    out.AppendChar(any ? ';' : '(').AppendText(phases[i].label).AppendUInt(phases[i].measuredMs).AppendText(" msec");
    any = true;
  }
  if (any) out.AppendChar(')');
}

}  // namespace host
