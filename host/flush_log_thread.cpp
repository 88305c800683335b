#include "host/flush_log_thread.h"

#include "base/log.h"
#include "platform/threads.h"

namespace host {

void FlushLogThread::OnStart() { adt::SetAsyncLogMode(true); }

void FlushLogThread::Run() {
  while (!stopRequested.load()) {
    // A busy log is written back to back; an idle one is looked at every period.
    if (adt::FlushSystemAsyncLog()) continue;
    CheckStop();
    plat::Sleep(kPeriodMs);
  }
}

// The last lines are written under the mode lock, and the log is synchronous again.
void FlushLogThread::OnFinish() { adt::SetAsyncLogMode(false); }

}  // namespace host
