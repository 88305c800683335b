// Threads of the agent: the thread base with its stop flag, the process-wide thread
// registry and the task list that starts and stops a set of threads.
#pragma once
#include <atomic>
#include <cstdint>

#include "base/containers.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "platform/threads.h"

namespace adt {

class GenericTaskList;

class Thread {
 public:
  enum State : int32_t { kCreated = 0, kStarting = 1, kRunning = 2, kWaitingMutex = 3, kFinished = 4 };
  static constexpr uint32_t kStopTimeoutMs = 5000;

  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Closes the handle; the thread is not unregistered here.
  virtual ~Thread();

  // " id: " id " type: " type " op: " op.
  virtual void Describe(StringBuilder& out);
  virtual void OnStart() {}
  virtual void Run() = 0;
  virtual void OnFinish() {}
  // Counts the call; throws ThreadDeath once a stop was requested.
  virtual void CheckStop();

  // The registered thread running this code, or null (moved to the registry's head).
  static Thread* Current();
  // Registers the thread, runs OnStart and Run (on the thread itself).
  void Execute();
  void Finish() { OnFinish(); }
  void Unregister();
  // Asks the thread to stop and waits up to kStopTimeoutMs; a thread still running then is
  // logged with its stack and ended (Windows) or abandoned (POSIX).
  void Stop();

  int32_t op = 0;
  int32_t type = 0;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> started{false};
  std::atomic<bool> faulted{false};
  // Left running after a stop time-out where the system cannot end it: never deleted.
  std::atomic<bool> abandoned{false};
  std::atomic<int32_t> state{kCreated};
  plat::ThreadHandle handle = 0;
  std::atomic<uint32_t> id{0};
  std::atomic<uint32_t> pulse{0};
  GenericTaskList* owner = nullptr;
  Thread* taskNext = nullptr;
  Thread* registryNext = nullptr;
};

// The agent's own threads (the console and log-flush threads).
class DorvanThread : public Thread {};

// The body given to the system's thread creation.
uint32_t ThreadMain(void* thread);

// The registry lock: re-entrant; a wait over 2000 ms is reported (two WARN lines and a dump
// of all threads) once the lock is left again.
void LockThreadRegistry(bool& took);
void UnlockThreadRegistry(bool took);

// A copy of the registry's thread pointers, taken under the registry lock. The pointers
// stay valid only while the caller keeps the registry locked.
struct ThreadSnapshot {
  ThreadSnapshot();
  ThreadSnapshot(const ThreadSnapshot&) = delete;
  ThreadSnapshot& operator=(const ThreadSnapshot&) = delete;
  ~ThreadSnapshot();
  uint64_t Count() const noexcept { return threads.count; }
  Thread* At(uint64_t i) const noexcept { return threads.At<Thread*>(i); }

  Thread* head = nullptr;
  Vector threads;
};

// "crash thread dump\n" and one line per registered thread, logged at ERR.
void CrashThreadDump();
// The same text, appended (the caller logs it).
void AppendCrashThreadDump(StringBuilder& out);
// Logs at ERR the text followed by the thread's description.
void LogThreadFailure(Thread* thread, const char* text);

class GenericTaskList {
 public:
  GenericTaskList() = default;
  GenericTaskList(const GenericTaskList&) = delete;
  GenericTaskList& operator=(const GenericTaskList&) = delete;
  // Stops every thread (each within the stop time-out) and deletes those not faulted.
  ~GenericTaskList();

  // Takes the thread into the list and starts it unless it was started already. A thread
  // the system cannot create throws LastError (the thread stays in the list, finished).
  void Start(Thread* thread);
  void StopAll();

  Thread* head = nullptr;
  Mutex lock{"GenericTaskList"};
};

}  // namespace adt
