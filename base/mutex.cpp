/*
 * Takes the critical section at once when it can, and otherwise times the wait and reports a long
 * one in the log's ".err" side file. The counters and holderSite are written here only after the
 * section is entered.
 */
#include "base/mutex.h"

#include <cstdio>

#include "base/dates.h"
#include "base/log.h"
#include "base/threads.h"

namespace adt {

void Mutex::Lock(const char* site) {
  if (cs.TryEnter()) {
    ++lockCount;
    holderSite = site;
    return;
  }
  const uint64_t begin = clock();
  // Read before blocking: holderSite is overwritten by whoever gets the lock next, so lockerB and
  // lockerA can differ.
  const char* lockerB = holderSite;
  const int32_t countBefore = lockCount;
  const uint64_t owner = cs.OwnerId();
  Thread* current = Thread::Current();
  if (current) current->state = Thread::kWaitingMutex;
  cs.Enter();
  const char* lockerA = holderSite;
  holderSite = site;
  if (current) current->state = Thread::kRunning;
  const uint32_t waited = uint32_t(clock() - begin);
  // Acquisitions made by others during the wait: lockCount 7 before and 10 after gives cnt 3.
  const int32_t others = lockCount - countBefore;
  ++lockCount;
  ++waitCount;
  totalWaitMs += waited;
  // A wait of exactly 1000 ms is not reported. The report is written with the lock still held.
  if (waited <= kReportWaitMs) return;
  try {
    StringBuilder line;
    AppendLogTimestamp(line);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "[%lu,%u] WARN ", static_cast<unsigned long>(plat::CurrentProcessId()),
                  plat::CurrentThreadId());
    line.AppendText(buffer).AppendText("danger mutex ");
    if (name) line.AppendText(name);
    line.AppendText(" lock: ");
    if (site) line.AppendText(site);
    std::snprintf(buffer, sizeof buffer, " waiting:%u owner thread:%llu lockerB: ", waited,
                  static_cast<unsigned long long>(owner));
    line.AppendText(buffer);
    if (lockerB) line.AppendText(lockerB);
    line.AppendText(" lockerA: ");
    if (lockerA) line.AppendText(lockerA);
    std::snprintf(buffer, sizeof buffer, " cnt: %d\r\n", others);
    line.AppendText(buffer);
    WriteSideLog(line.Data(), ".err");
  } catch (...) {
    // The report is lost; the lock is held as asked.
  }
}

}  // namespace adt
