// The spine of qvx64: the agent's main thread from the first configuration step to the last
// log line, its main loop, the orderly stop and the guard around it all.
#pragma once
#include <jni.h>

#include <cstdint>

#include "base/strings.h"

namespace adt {
class GenericTaskList;
}

namespace host {

// Breadcrumb of the current start-up, main-loop or stop step; shown by the exception exit.
extern int32_t StartupStage;
// " v5.2.3115r5"; the log writer appends it to ERR lines.
extern adt::String AgentVersionText;

// Stores the process id and runs AgentMainThread inside the system-exception guard;
// 0, or 1 when a system exception ended it.
int RunAgentGuarded();
// Runs fn(arg) inside the guard: 0 when it returned; 1 when a system exception (or an exception
// of our own code) ended it, after "qvx terminated: system exception" and the stack were logged
// and written out.
int RunGuardedReporting(void (*fn)(void*), void* arg);
// The process entry's heap-corruption guard. Its lines wait until the log is set up (a
// print-and-exit run writes no log file at all); WriteHeldLogLines writes them.
void EnableHeapGuardHoldingLines();
void WriteHeldLogLines();
void AgentMainThread();
// What the main loop keeps from one pass to the next.
struct MainLoopState {
  uint32_t requestTick = 0;  // of the outstanding telemetry request; 0: none
  bool waitingLogged = false;  // the waiting line of this request was logged
  uint32_t lastReportTick = 0;
  uint32_t lastOwnerWatchTick = 0;
};
// One pass of the main loop on the main thread's environment: the rv channel, Core.JNI_inMainLoop,
// telemetry, the soft terminate and the owner watch.
void MainLoopPass(JNIEnv* env, MainLoopState& state);

// The orderly stop of the Java side and of the native tasks (the list may be null).
void webTryStop(adt::GenericTaskList* tasks);

// The INFO line: message, " v5.2.3115r5 x64 Edition" and "  $Revision$".
void LogVersionLine(const char* message);
void LogPathVariable();
// Puts <Oracle home>\bin first in PATH.
void PrependOracleBinToPath();
// The "Metadbase Database: " line.
void LogMetadataDbLine();

struct StartTimePhase {
  const char* label;
  uint32_t thresholdMs;
  uint32_t measuredMs;
};
// "Agent start time N sec" and the phases slower than their thresholds.
void AppendStartTimeReport(adt::StringBuilder& out, uint32_t totalMs, const StartTimePhase* phases, int count);

}  // namespace host
