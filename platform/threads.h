// Threads, a re-entrant critical section and the system-exception guard.
#pragma once
#include <cstdint>

namespace plat {

// An owned thread: created by CreateThread, released by CloseThread. Null when none.
using ThreadHandle = intptr_t;
using ThreadProc = uint32_t (*)(void* arg);

// Starts a thread running proc(arg) with the default stack size, or stackBytes when that is
// not 0. Returns null on failure (LastError() says why); *id receives the thread's system id
// when one is given.
ThreadHandle CreateThread(ThreadProc proc, void* arg, uint32_t* id, uint32_t stackBytes = 0);
// True when the thread ended within timeoutMs.
bool WaitThread(ThreadHandle thread, uint32_t timeoutMs);
// Ends a thread that did not stop. Windows terminates it (exit code 0). POSIX has no safe
// equivalent: the thread is abandoned (left to run detached); returns false then.
bool TerminateThread(ThreadHandle thread);
// Releases the handle; a running thread goes on running.
void CloseThread(ThreadHandle thread);
// The system id of the thread behind a handle.
uint32_t ThreadIdOf(ThreadHandle thread);

uint32_t CurrentThreadId();
uint32_t CurrentProcessId();  // defined with the console-program helpers
void Sleep(uint32_t ms);

// A re-entrant lock with try-enter and the owner's thread id (a Win32 CRITICAL_SECTION or
// its POSIX counterpart). Not movable; usable as a static object before main().
class CriticalSection {
 public:
  CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  ~CriticalSection();

  void Enter();
  bool TryEnter();
  void Leave();
  // The system id of the owning thread, 0 when the lock is free (a racy snapshot).
  uint64_t OwnerId() const;

 private:
  alignas(16) unsigned char storage_[64];
};

// System exceptions (access violation, division by zero, illegal instruction, bus error; on
// Windows also stack overflow and raised software codes) raised on the calling thread while a
// guarded function runs.
struct GuardFault {
  uint32_t code;          // Win32 exception code (0xC0000005 access violation, ...)
  uint64_t address;       // where it happened
  uint32_t frameCount;    // frames[0] is the faulting instruction, then return addresses
  uint64_t frames[64];
};

// Installs the process's fault handler once. POSIX: handlers for SIGSEGV, SIGBUS, SIGFPE and
// SIGILL on an alternate stack; a signal that is not a fault of a guarded region of the
// receiving thread is passed to the handler that was installed before (a JVM created later
// installs its own and chains back to this one). Windows: a vectored handler that takes the
// hardware exceptions and stack overflows of a guarded thread, except faults of the Java
// runtime's own code; RunGuarded adds a frame-based handler that takes every other structured
// exception no inner frame handled (C++ exceptions pass on). RunGuarded installs it when needed.
void InstallFaultGuard();
// Runs fn(arg). Returns true when it returned; false when a system exception ended it, with
// *fault filled (the function's frames are abandoned, no destructors run).
bool RunGuarded(void (*fn)(void* arg), void* arg, GuardFault* fault);

}  // namespace plat
