// A named lock that records the site of its holder and reports long waits.
#pragma once
#include <cstdint>

#include "base/dates.h"
#include "platform/threads.h"

namespace adt {

// A re-entrant critical section. Every wait over 1000 ms is reported as a "danger mutex"
// line in the ".err" side file of the log. Names and sites are static texts.
class Mutex {
 public:
  explicit Mutex(const char* name) noexcept : name(name) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock(const char* site);
  void Unlock() { cs.Leave(); }

  plat::CriticalSection cs;
  int32_t lockCount = 0;         // every acquisition
  int32_t waitCount = 0;         // acquisitions that had to wait
  uint32_t totalWaitMs = 0;
  const char* holderSite = nullptr;  // the site of the latest acquirer
  const char* name;
  // The millisecond clock that times waits (tests script it).
  uint64_t (*clock)() = &TickCount64;

  static constexpr uint32_t kReportWaitMs = 1000;
};

class MutexLock {
 public:
  MutexLock(Mutex& mutex, const char* site) : cs_(&mutex.cs) { mutex.Lock(site); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() { cs_->Leave(); }  // holderSite stays as it was

 private:
  plat::CriticalSection* cs_;
};

}  // namespace adt
