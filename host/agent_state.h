// The process-wide stop state of the agent: read once per main-loop pass, set by the console
// thread, the agent manager's channel and the soft terminate. Each setter stores its reason
// before it raises the flag.
#pragma once
#include <atomic>

namespace host {

// Ends the main loop.
extern std::atomic<bool> TerminateRequested;
// Windows-1251 text handed to Core.JNI_beginStopAgent; static texts only.
extern std::atomic<const char*> TerminationReason;
// Set by the agent manager's soft terminate; the main loop then asks Java every pass.
extern bool SoftTerminateRequested;
// WebServerStarted lives with the JNI helper layer (agentlib/jni_helpers.h).

// The initial reason: "Неизвестная причина завершения агента".
extern const char* const kUnknownTerminationReason;

// Stores the reason, then sets TerminateRequested.
void RequestTerminate(const char* reason) noexcept;

}  // namespace host
