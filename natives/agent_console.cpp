// The natives of norvel/agent/rv/AgentConsole.
#include <exception>

#include "base/encodings.h"
#include "agentlib/jni_helpers.h"
#include "natives/heap_report.h"
#include "natives/natives.h"

namespace natives {

namespace {

// A failure becomes java/lang/RuntimeException with the message; the native returns null.
jstring JNICALL AgentConsole_getHeapInfo(JNIEnv* env, jclass) {
  try {
    adt::StringBuilder report;
    AppendHeapReport(report);
    return env->NewStringUTF(report.Data());
  } catch (const std::exception& e) {
    // Building the message can itself throw. That second exception is swallowed, and Java then
    // gets null with no exception pending.
    try {
      adt::String utf8;
      adt::TextToUtf8(adt::String(e.what()), utf8);
      // ThrowNew expects modified UTF-8, hence the conversion above. When the class is not found,
      // FindClass leaves its own error pending, so null still comes with an exception.
      if (jclass cls = env->FindClass("java/lang/RuntimeException")) {
        env->ThrowNew(cls, utf8.Text());
        env->DeleteLocalRef(cls);
      }
    } catch (...) {
    }
  }
  return nullptr;
}

const JNINativeMethod kRows[] = {
    {const_cast<char*>("getHeapInfo"), const_cast<char*>("()Ljava/lang/String;"),
     reinterpret_cast<void*>(&AgentConsole_getHeapInfo)},
};

}  // namespace

// The table is static because callers keep a reference to it; its row count follows from the
// array.
const host::NativeClassTable& AgentConsoleNatives() noexcept {
  static const host::NativeClassTable table{"norvel/agent/rv/AgentConsole", kRows, int(sizeof kRows / sizeof kRows[0])};
  return table;
}

}  // namespace natives
