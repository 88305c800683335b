// The natives of norvel/agent/rv/AgentConsole.
#include "natives/natives.h"
#include "natives/placeholder.h"

namespace natives {

namespace {

QVX_PLACEHOLDER(jstring, nullptr, AgentConsole, getHeapInfo)

const JNINativeMethod kRows[] = {
    QVX_ROW(AgentConsole, getHeapInfo, "()Ljava/lang/String;"),
};

}  // namespace

const host::NativeClassTable& AgentConsoleNatives() noexcept {
  static const host::NativeClassTable table{"norvel/agent/rv/AgentConsole", kRows, int(sizeof kRows / sizeof kRows[0])};
  return table;
}

}  // namespace natives
