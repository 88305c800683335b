// Runs one faulting function under the agent's guard, as the process entry runs the agent:
// "guard_probe <log base> overflow|raise|access" logs to <log base>.log and returns what the
// guard returns.
#include <windows.h>

#include <cstring>

#include "base/log.h"
#include "host/agent_main.h"

namespace {

__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = char(depth);
  if (depth < 0) return 0;  // never: the recursion ends in a stack overflow
  return Recurse(depth + 1) + pad[0];
}

void Overflow(void*) { Recurse(0); }
void Raise(void*) { ::RaiseException(0xE0000001, 0, 0, nullptr); }
void Access(void*) {
  volatile int* volatile p = nullptr;
  *p = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  adt::SetLogBasePath(argv[1]);
  void (*fn)(void*) = std::strcmp(argv[2], "overflow") == 0 ? Overflow
                      : std::strcmp(argv[2], "raise") == 0  ? Raise
                                                             : Access;
  // As in a running agent: lines are collected for the flush thread (which this probe lacks).
  adt::LogCallback = [](int level, const char* text) { adt::SystemAsyncPushLog(level, text); };
  adt::SetAsyncLogMode(true);
  return host::RunGuardedReporting(fn, nullptr);
}
