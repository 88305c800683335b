/*
 * Holds the process-wide stop state; RequestTerminate uses release stores, reason first, so that a
 * thread which sees the flag also sees a reason stored for it.
 */
#include "host/agent_state.h"

#include "base/cp1251_literal.h"

namespace host {

const char* const kUnknownTerminationReason = "Неизвестная причина завершения агента"_w1251;

std::atomic<bool> TerminateRequested{false};
std::atomic<const char*> TerminationReason{kUnknownTerminationReason};
bool SoftTerminateRequested = false;

void RequestTerminate(const char* reason) noexcept {
  TerminationReason.store(reason, std::memory_order_release);
  TerminateRequested.store(true, std::memory_order_release);
}

}  // namespace host
