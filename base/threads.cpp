/*
 * Carries a thread from creation to removal. GenericTaskList::Start links a Thread and creates a
 * system thread on ThreadMain, which runs Execute, then Finish, each under a guard for system
 * exceptions, and then unregisters the object and marks it finished. Running threads are linked in
 * one process-wide registry, which Current() searches by id and the dumps list. Stopping is
 * cooperative: stopRequested makes CheckStop throw, and Stop uses force only after its time-out.
 * Each LockThreadRegistry needs its UnlockThreadRegistry on the same thread, since the outermost
 * unlock also writes a pending long-wait report.
 */
#include "base/threads.h"

#include <cstdio>
#include <exception>
#include <string>

#include "base/callstack.h"
#include "base/dates.h"
#include "base/exceptions.h"
#include "base/log.h"

namespace adt {

namespace {

// The registry: created on first use and never deleted (threads may log while the
// process ends).
struct Registry {
  plat::CriticalSection cs;
  Thread* head = nullptr;
};

// A function-local static is initialised once even if two threads arrive together, so both get the
// same registry.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// Per thread: how deep it holds the registry lock, and a long-wait report to write once
// it has left the lock.
thread_local int tRegistryDepth = 0;
thread_local StringBuilder* tPendingReport = nullptr;

constexpr uint32_t kRegistryReportMs = 2000;

void LogText(int level, const StringBuilder& text) { WriteLog(level, text.Data()); }

}  // namespace

Thread::~Thread() {
  if (handle) plat::CloseThread(handle);
}

void Thread::Describe(StringBuilder& out) {
  char buffer[80];
  // The longest text is 17 fixed characters, 10 digits and two signed numbers of 11, 49 in all, so
  // 80 bytes suffice.
  std::snprintf(buffer, sizeof buffer, " id: %u type: %d op: %d", id.load(), type, op);
  out.AppendText(buffer);
}

void Thread::CheckStop() {
  ++pulse;
  // The exception unwinds Run and is swallowed in RunStep. A thread that does not call this keeps
  // running until Stop times out.
  if (stopRequested.load()) throw ThreadDeath();
}

Thread* Thread::Current() {
  const uint32_t me = plat::CurrentThreadId();
  bool took = false;
  LockThreadRegistry(took);
  Registry& r = TheRegistry();
  Thread* found = nullptr;
  // Walking the address of each link lets the head and inner nodes be unlinked by the same
  // assignment, with no previous pointer.
  for (Thread** link = &r.head; *link; link = &(*link)->registryNext) {
    if ((*link)->id.load() == me) {
      found = *link;
      *link = found->registryNext;  // to the head: the next look-up is quicker
      found->registryNext = r.head;
      r.head = found;
      break;
    }
  }
  UnlockThreadRegistry(took);
  return found;
}

void Thread::Execute() {
  bool took = false;
  LockThreadRegistry(took);
  Registry& r = TheRegistry();
  registryNext = r.head;
  r.head = this;
  UnlockThreadRegistry(took);
  state = kRunning;
  OnStart();
  // Set only after OnStart has returned: ThreadMain calls Finish just for started threads, so a
  // throwing OnStart gets no OnFinish.
  started = true;
  Run();
}

// Harmless for a thread that is not in the list: the loop finds nothing. That matters for an
// abandoned thread, which Stop removes and which may later reach this call in ThreadMain.
void Thread::Unregister() {
  bool took = false;
  LockThreadRegistry(took);
  Registry& r = TheRegistry();
  for (Thread** link = &r.head; *link; link = &(*link)->registryNext) {
    if (*link == this) {
      *link = registryNext;
      break;
    }
  }
  registryNext = nullptr;
  UnlockThreadRegistry(took);
}

void Thread::Stop() {
  if (!handle || state.load() == kFinished) return;
  stopRequested = true;
  if (plat::WaitThread(handle, kStopTimeoutMs)) return;  // it unregisters itself
  StringBuilder text;
  text.AppendText("abnormal thread termination\r\n");
  // The stack is taken before the thread is ended, while it still has one to walk.
  DumpThreadStack(text, handle);
  Describe(text);
  WriteLog(kLogError, text.Data());
  const bool ended = plat::TerminateThread(handle);
  if (!ended) abandoned = true;  // POSIX: left running, so never deleted
  // A thread ended by force does not get back to ThreadMain, so it has to be unlinked here.
  Unregister();
  if (ended) state = kFinished;
}

// ---- thread body --------------------------------------------------------------------------

namespace {

struct Step {
  Thread* thread;
  bool finish;
};

void LogStdException(const std::exception& e) {
  StringBuilder text;
  AppendExceptionText(e, text);
  LogText(kLogError, text);
}

// Catches C++ exceptions inside the guarded call, so they do not travel through RunGuarded. Of
// these handlers only the unknown exception in Finish sets faulted, which keeps the task list from
// deleting the object.
void RunStep(void* p) {
  auto* step = static_cast<Step*>(p);
  Thread* t = step->thread;
  if (!step->finish) {
    try {
      t->Execute();
    } catch (const ThreadDeath&) {
      // a requested stop: ends quietly
    } catch (const std::exception& e) {
      LogStdException(e);
    } catch (...) {
      LogThreadFailure(t, "thread terminated by unknown exception");
    }
  } else {
    try {
      t->Finish();
    } catch (const std::exception& e) {
      LogStdException(e);
    } catch (...) {
      t->faulted = true;
      LogThreadFailure(t, "unknown exception in thread finalize");
    }
  }
}

void GuardedStep(Thread* t, bool finish) {
  Step step{t, finish};
  plat::GuardFault fault{};
  // True means the step returned normally. After a fault ThreadMain still goes on to Finish, if
  // the thread had started, and to Unregister.
  if (plat::RunGuarded(RunStep, &step, &fault)) return;
  t->faulted = true;
  StringBuilder text;
  text.AppendText(finish ? "system exception in ThreadFinalize\r\n" : "thread terminated by system exception\r\n");
  DumpFrames(text, fault.frames, fault.frameCount);
  LogThreadFailure(t, text.Data());
}

}  // namespace

uint32_t ThreadMain(void* p) {
  auto* t = static_cast<Thread*>(p);
  t->id = plat::CurrentThreadId();  // before its own code can ask for Current()
  // Stopped before it began: Execute has not run, so there is nothing to finish or unregister.
  if (t->stopRequested.load()) {
    t->state = Thread::kFinished;
    return 0;
  }
  GuardedStep(t, false);
  if (t->started.load()) GuardedStep(t, true);
  // Must come before kFinished: Stop returns at once on that state and the list may then delete
  // the object, which the registry must no longer point to.
  t->Unregister();
  t->state = Thread::kFinished;
  return 0;
}

// ---- registry lock ------------------------------------------------------------------------

void LockThreadRegistry(bool& took) {
  Registry& r = TheRegistry();
  if (r.cs.TryEnter()) {
    took = true;
    ++tRegistryDepth;
    return;
  }
  // Read before waiting, because after Enter the owner would be this thread.
  const uint64_t owner = r.cs.OwnerId();
  const uint64_t begin = TickCount64();
  r.cs.Enter();
  const uint64_t waited = TickCount64() - begin;
  took = true;
  ++tRegistryDepth;
  // A wait of 2000 ms is not reported, one of 2001 is. A report still pending is kept and the new
  // one is not built.
  if (waited <= kRegistryReportMs || tPendingReport) return;
  // Built here, under the lock; written by UnlockThreadRegistry once the lock is left,
  // so that no log lock is ever taken under the registry lock.
  try {
    auto* report = new StringBuilder;
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%u", uint32_t(waited));
    report->AppendText("Running thread mutex locked time:").AppendText(buffer).AppendChar('\0');
    std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(owner));
    report->AppendText("threads mutex OwningThread:").AppendText(buffer).AppendChar('\0');
    // Takes the registry lock again, so the depth goes from 1 to 2 and back. The inner unlock
    // therefore writes nothing.
    AppendCrashThreadDump(*report);
    tPendingReport = report;
  } catch (...) {
  }
}

void UnlockThreadRegistry(bool took) {
  if (!took) return;
  --tRegistryDepth;
  TheRegistry().cs.Leave();
  if (tRegistryDepth != 0 || !tPendingReport) return;
  StringBuilder* report = tPendingReport;
  // Cleared before writing, so that a registry unlock made while logging does not find the same
  // report again.
  tPendingReport = nullptr;
  // Three texts separated by zero bytes: two WARN lines and the thread dump at ERR.
  const char* text = report->Data();
  const char* end = text + report->Length();
  int part = 0;
  while (text < end) {
    WriteLog(part < 2 ? kLogWarn : kLogError, text);
    text += std::char_traits<char>::length(text) + 1;
    ++part;
  }
  delete report;
}

ThreadSnapshot::ThreadSnapshot() {
  bool took = false;
  LockThreadRegistry(took);
  try {
    threads.SetCount(0, sizeof(Thread*));
    if (threads.capacity < 64) {
      threads.SetCount(64, sizeof(Thread*));
      threads.SetCount(0, sizeof(Thread*));
    }
    head = TheRegistry().head;
    for (Thread* t = head; t; t = t->registryNext) threads.Push(t);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the lock is released
    // here.
    UnlockThreadRegistry(took);
    throw;
  }
  UnlockThreadRegistry(took);
}

ThreadSnapshot::~ThreadSnapshot() { threads.Free(); }

void AppendCrashThreadDump(StringBuilder& out) {
  bool took = false;
  LockThreadRegistry(took);
  try {
    // The outer lock keeps the copied pointers valid during the walk. Walking a copy also means
    // that a Current() call on this thread, which relinks the list, cannot disturb the order.
    ThreadSnapshot snapshot;
    out.AppendText("crash thread dump\n");
    for (uint64_t i = 0; i < snapshot.Count(); ++i) {
      Thread* t = snapshot.At(i);
      char buffer[48];
      std::snprintf(buffer, sizeof buffer, "    handle:%llu",
                    static_cast<unsigned long long>(static_cast<uint64_t>(t->handle)));
      out.AppendText(buffer);
      t->Describe(out);
      out.AppendChar('\n');
    }
  } catch (...) {
    UnlockThreadRegistry(took);
    throw;
  }
  UnlockThreadRegistry(took);
}

void CrashThreadDump() {
  StringBuilder text;
  AppendCrashThreadDump(text);
  LogText(kLogError, text);
}

void LogThreadFailure(Thread* thread, const char* text) {
  StringBuilder line;
  line.AppendText(text);
  if (thread) thread->Describe(line);
  LogText(kLogError, line);
}

// ---- task list ----------------------------------------------------------------------------

void GenericTaskList::Start(Thread* thread) {
  {
    MutexLock guard(lock, "GenericTaskList::Start");
    thread->taskNext = head;
    head = thread;
    thread->owner = this;
  }
  if (thread->state.load() > Thread::kCreated) return;
  // Set before the thread is created, so it cannot overwrite the kRunning or kFinished that the
  // new thread stores.
  thread->state = Thread::kStarting;
  uint32_t id = 0;
  plat::ThreadHandle h = plat::CreateThread(ThreadMain, thread, &id);
  if (!h) {
    // With this state and no handle, the later Stop returns at once and the list can delete the
    // object.
    thread->state = Thread::kFinished;
    throw LastError("CreateThread");
  }
  thread->handle = h;
}

void GenericTaskList::StopAll() {
  MutexLock guard(lock, "GenericTaskList::StopAll");
  for (Thread* t = head; t; t = t->taskNext) t->stopRequested = true;
}

GenericTaskList::~GenericTaskList() {
  MutexLock guard(lock, "GenericTaskList::~GenericTaskList");
  // All threads are flagged before the first wait, so they wind down side by side while Stop waits
  // for them one at a time.
  for (Thread* t = head; t; t = t->taskNext) t->stopRequested = true;
  Thread* t = head;
  head = nullptr;
  while (t) {
    Thread* next = t->taskNext;
    t->owner = nullptr;
    t->taskNext = nullptr;
    t->Stop();
    // An abandoned thread is still using its object, so that object is left allocated.
    if (!t->faulted.load() && !t->abandoned.load()) delete t;
    t = next;
  }
}

}  // namespace adt
