// Runs one faulting function under the agent's guard, as the process entry runs the agent:
// "guard_probe <log base> overflow|raise|access" logs to <log base>.log and returns what the
// guard returns.
#include <cstring>

#include "base/log.h"
#include "host/agent_main.h"
#include "tests/platform/win32/faults.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  adt::SetLogBasePath(argv[1]);
  void (*fn)(void*) = std::strcmp(argv[2], "overflow") == 0 ? faults::Overflow
                      : std::strcmp(argv[2], "raise") == 0  ? faults::Raise
                                                             : faults::Access;
  // As in a running agent: lines are collected for the flush thread (which this probe lacks).
  adt::LogCallback = [](int level, const char* text) { adt::SystemAsyncPushLog(level, text); };
  adt::SetAsyncLogMode(true);
  return host::RunGuardedReporting(fn, nullptr);
}
