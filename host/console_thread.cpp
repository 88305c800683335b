/*
 * Runs a small command loop on a pair of C streams. Run prints the banner, reads a line at a time
 * and hands it to Execute, which returns false only for q; by then RequestTerminate has told the
 * main loop to end. Calls into Java go through a ConsoleJavaSide, so the constructor can be given
 * another one in place of the shared default.
 */
#include "host/console_thread.h"

#include <cstring>

#include "base/cp1251_literal.h"
#include "host/agent_state.h"
#include "agentlib/jni_helpers.h"
#include "agentlib/settings.h"
#include "host/version.h"

namespace host {

namespace {

ConsoleJavaSide gDefaultJava;

// Calls a static method of Core found with plain lookups; a missing class or method makes no
// call and leaves its error pending for the caller's check.
jobject CallCorePlain(JNIEnv* env, const char* name, const char* signature, bool object) {
  jclass cls = env->FindClass("norvel/agent/Core");
  if (!cls) return nullptr;
  jobject result = nullptr;
  if (jmethodID method = env->GetStaticMethodID(cls, name, signature)) {
    if (object)
      result = env->CallStaticObjectMethod(cls, method);
    else
      env->CallStaticVoidMethod(cls, method);
  }
  // Released by hand, since no local frame is opened here and each command would otherwise leave a
  // reference behind. JNI allows this call while an exception is pending.
  env->DeleteLocalRef(cls);
  return result;
}

}  // namespace

void ConsoleJavaSide::DumpThreads() {
  CallJavaStaticVoid(GetThreadJniEnv(), kJavaExceptionThrow, "norvel/agent/Core", "JNI_dumpThreads", "(Z)V",
                     jboolean(JNI_TRUE));
}

void ConsoleJavaSide::LogThreadList() {
  JNIEnv* env = GetThreadJniEnv();
  CallCorePlain(env, "JNI_logThreadList", "()V", false);
  CheckJavaException(env, kJavaExceptionThrow);
}

bool ConsoleJavaSide::DumpHeap(adt::String& text) {
  JNIEnv* env = GetThreadJniEnv();
  auto result = static_cast<jstring>(CallCorePlain(env, "dumpHeap", "()Ljava/lang/String;", true));
  // The string may be read only when no exception is pending, so a result that comes with one is
  // not used.
  const bool got = result != nullptr && !env->ExceptionCheck();
  if (got) text = JavaStringToText(env, result);
  // Freed before the check, which can throw and would skip it.
  if (result) env->DeleteLocalRef(result);
  CheckJavaException(env, kJavaExceptionThrow);
  return got;
}

ConsoleThread::ConsoleThread(std::FILE* in, std::FILE* out, ConsoleJavaSide* java)
    : in_(in), out_(out), java_(java ? java : &gDefaultJava) {
  type = kType;
}

void ConsoleThread::Write(const char* text) {
  std::fputs(text, out_);
  // The prompt has no line end, so without the flush it could stay in the buffer while the thread
  // already waits for input.
  std::fflush(out_);
}

void ConsoleThread::HelpLines() {
  Write("Type <h> for help\n"
        "Type <q> for quit\n"
        "Type <t> for thread list\n"
        "Type <c> for client list\n"
        "Type <m> for metabase info\n"
        "Type <dump> for dump java heap\n");
}

void ConsoleThread::ModeLines() {
  if (Settings.DebugMode) Write("debug mode\n");
  if (Settings.SafeMode) Write("safe mode\n");
}

void ConsoleThread::ThreadList() {
  Write("C-threads:\n");
  adt::StringBuilder text;
  int32_t count = 0;
  {
    // The registry stays locked while its threads are described, and is left before Java runs.
    bool took = false;
    adt::LockThreadRegistry(took);
    try {
      adt::ThreadSnapshot snapshot;
      for (uint64_t i = 0; i < snapshot.Count(); ++i) {
        adt::Thread* t = snapshot.At(i);
        if (dynamic_cast<adt::DorvanThread*>(t)) {
          char line[96];
          std::snprintf(line, sizeof line, "type=%03u pulse=%u op=%u (win_id=%X) \r\n", unsigned(t->type),
                        unsigned(t->pulse.load()), unsigned(t->op), unsigned(t->id.load()));
          text.AppendText(line);
        } else {
          text.AppendText("unknown thread\r\n");
        }
        ++count;
      }
    } catch (...) {
      // The registry must be released on this way out too, or other users of it would stay locked
      // out.
      adt::UnlockThreadRegistry(took);
      throw;
    }
    adt::UnlockThreadRegistry(took);
  }
  // Printed after the unlock, so slow output does not hold up threads that need the registry.
  Write(text.Data());
  char line[48];
  std::snprintf(line, sizeof line, "  count=%d \r\n", count);
  Write(line);
  Write("J-threads:\n");
  java_->DumpThreads();
}

// Commands are compared without regard to case and must match whole; an empty or unknown one does
// nothing, and the prompt comes back.
bool ConsoleThread::Execute(const char* command) {
  const adt::StringView c(command);
  if (c.EqualsNoCase("q")) {
    RequestTerminate("Запрос на завершение агента по команде консоли агента(q)"_w1251);
    return false;
  }
  if (c.EqualsNoCase("h")) {
    HelpLines();
  } else if (c.EqualsNoCase("t")) {
    ThreadList();
  } else if (c.EqualsNoCase("c")) {
    java_->LogThreadList();
    Write("\r\n");
  } else if (c.EqualsNoCase("m")) {
    ModeLines();
  } else if (c.EqualsNoCase("dump")) {
    adt::String heap;
    // Without a dump only the empty line is written.
    if (java_->DumpHeap(heap)) {
      Write(heap.Text());
      Write("\n");
    }
    Write("\r\n");
  }
  return true;
}

void ConsoleThread::Run() {
  char banner[160];
  std::snprintf(banner, sizeof banner, "\n%s version %d.%d.%d%s%d x64 %s\n", "qvx64", kVersionMajor, kVersionMinor,
                kVersionBuild, "r", kVersionUpdate, " $Revision$");
  Write(banner);
  HelpLines();
  ModeLines();
  for (;;) {
    Write("\n>");
    // One read takes at most 99 characters; the rest of a longer line is read next and treated as
    // a command of its own.
    char line[100];
    if (!std::fgets(line, sizeof line, in_)) return;  // end of input or a read error
    // The read blocks, so a stop asked for in the meantime is looked at before the line is
    // executed.
    CheckStop();
    // Only the line end goes; a last line without one keeps all its characters.
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    if (!Execute(line)) return;
  }
}

}  // namespace host
