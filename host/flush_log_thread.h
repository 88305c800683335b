// The log-flush thread: switches the log writer to the asynchronous mode and writes the
// collected lines every 20 ms; its last flush runs when it stops.
#pragma once
#include "base/threads.h"

namespace host {

class FlushLogThread : public adt::DorvanThread {
 public:
  static constexpr int32_t kType = 6;
  static constexpr uint32_t kPeriodMs = 20;

  FlushLogThread() { type = kType; }
  void OnStart() override;
  void Run() override;
  void OnFinish() override;
};

}  // namespace host
