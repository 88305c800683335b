/*
 * Builds threads, a recursive lock and guarded calls on pthreads and POSIX signals. A thread
 * handle points to a record whose lock and condition variable carry the start and end of the
 * thread to its creator and waiters. RunGuarded puts a frame on a per-thread chain before calling
 * the function; a hardware fault enters FaultHandler, which fills in the report, pops the frame
 * and jumps back, so that RunGuarded returns false. Faults outside guarded code go to the handler
 * that was installed before.
 */
#include "platform/threads.h"

#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

#include "platform/errors.h"

namespace plat {

namespace {

// Shared by the creator and the thread itself; the last of the two to let go frees it.
struct PosixThread {
  pthread_t thread{};
  std::atomic<int> refs{2};
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed;
  // 0 means the thread has not started yet; CreateThread waits for it to change.
  uint32_t tid = 0;
  bool done = false;
  // Guarded by lock. Whoever turns it to true does the join or detach, since pthreads allows only
  // one of them, once.
  bool reaped = false;  // joined or detached
  ThreadProc proc = nullptr;
  void* arg = nullptr;
};

// fetch_sub returns the count before the decrement, so 1 marks the last holder.
void Release(PosixThread* t) {
  if (t->refs.fetch_sub(1) == 1) {
    pthread_cond_destroy(&t->changed);
    pthread_mutex_destroy(&t->lock);
    delete t;
  }
}

void* Trampoline(void* p) {
  auto* t = static_cast<PosixThread*>(p);
  pthread_mutex_lock(&t->lock);
  t->tid = CurrentThreadId();
  pthread_cond_broadcast(&t->changed);
  pthread_mutex_unlock(&t->lock);
  t->proc(t->arg);
  pthread_mutex_lock(&t->lock);
  // Set under the lock and before Release, so a waiter cannot miss the broadcast between its test
  // of done and its wait.
  t->done = true;
  pthread_cond_broadcast(&t->changed);
  pthread_mutex_unlock(&t->lock);
  Release(t);
  return nullptr;
}

// Absolute time for pthread_cond_timedwait. The carry keeps tv_nsec below one second: 700 ms added
// at 5.5 s gives 1200000000 ns, stored as 6 s and 200000000 ns.
timespec Deadline(uint32_t ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += long(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace

ThreadHandle CreateThread(ThreadProc proc, void* arg, uint32_t* id, uint32_t stackBytes) {
  auto* t = new (std::nothrow) PosixThread;
  if (!t) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The condition must use the clock that Deadline reads; the default is the realtime clock,
  // against which a monotonic deadline would make no sense.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&t->changed, &attr);
  pthread_condattr_destroy(&attr);
  t->proc = proc;
  t->arg = arg;
  pthread_attr_t threadAttr;
  pthread_attr_init(&threadAttr);
  int rc = stackBytes ? pthread_attr_setstacksize(&threadAttr, stackBytes) : 0;
  if (rc == 0) rc = pthread_create(&t->thread, &threadAttr, Trampoline, t);
  pthread_attr_destroy(&threadAttr);
  if (rc != 0) {
    SetLastError(rc == EAGAIN ? kErrorNotEnoughMemory : ErrnoToWin32(rc));
    // No thread started to drop its reference, so the count is cut to the creator's own and
    // Release frees the record.
    t->refs = 1;
    Release(t);
    return 0;
  }
  // The id is known once the thread runs; the creator waits for it so that callers can
  // address the thread (stack dumps) as soon as this returns.
  pthread_mutex_lock(&t->lock);
  while (t->tid == 0) pthread_cond_wait(&t->changed, &t->lock);
  const uint32_t tid = t->tid;
  pthread_mutex_unlock(&t->lock);
  if (id) *id = tid;
  return reinterpret_cast<ThreadHandle>(t);
}

// Returns whether the thread has finished; a null handle counts as finished. The handle stays
// valid and still needs CloseThread.
bool WaitThread(ThreadHandle handle, uint32_t timeoutMs) {
  auto* t = reinterpret_cast<PosixThread*>(handle);
  if (!t) return true;
  const timespec deadline = Deadline(timeoutMs);
  pthread_mutex_lock(&t->lock);
  int rc = 0;
  while (!t->done && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&t->changed, &t->lock, &deadline);
  const bool done = t->done;
  const bool reap = done && !t->reaped;
  if (reap) t->reaped = true;
  pthread_mutex_unlock(&t->lock);
  // Joined outside the lock, because the thread may still need that lock to finish its Trampoline.
  if (reap) pthread_join(t->thread, nullptr);
  return done;
}

// Does not stop the thread: it detaches it if nobody has joined or detached it, then fails with
// kErrorNotSupported. The creator's reference stays, so CloseThread is still due.
bool TerminateThread(ThreadHandle handle) {
  auto* t = reinterpret_cast<PosixThread*>(handle);
  if (!t) return false;
  pthread_mutex_lock(&t->lock);
  const bool detach = !t->reaped;
  t->reaped = true;
  pthread_mutex_unlock(&t->lock);
  if (detach) pthread_detach(t->thread);
  SetLastError(kErrorNotSupported);
  return false;
}

void CloseThread(ThreadHandle handle) {
  auto* t = reinterpret_cast<PosixThread*>(handle);
  if (!t) return;
  pthread_mutex_lock(&t->lock);
  const bool detach = !t->reaped;
  t->reaped = true;
  pthread_mutex_unlock(&t->lock);
  // An unjoined thread is detached so that its pthread resources are freed when it ends. It keeps
  // running, and its own reference keeps the record alive.
  if (detach) pthread_detach(t->thread);
  Release(t);
}

uint32_t ThreadIdOf(ThreadHandle handle) {
  auto* t = reinterpret_cast<PosixThread*>(handle);
  return t ? t->tid : 0;
}

uint32_t CurrentThreadId() {
  static thread_local uint32_t tid = 0;
  // The kernel's thread id is cached per thread, so the system call is made once.
  if (tid == 0) tid = uint32_t(syscall(SYS_gettid));
  return tid;
}

void Sleep(uint32_t ms) {
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // nanosleep writes the time left back into ts, so an interrupted sleep goes on with the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- critical section -------------------------------------------------------------------

namespace {

struct CsImpl {
  pthread_mutex_t mutex;
  std::atomic<uint32_t> owner;
  uint32_t depth;
};
// CsImpl is built in place inside storage_, so fields added to it must stay within this limit.
static_assert(sizeof(CsImpl) <= 64);

CsImpl* Impl(unsigned char* storage) { return std::launder(reinterpret_cast<CsImpl*>(storage)); }
const CsImpl* Impl(const unsigned char* storage) {
  return std::launder(reinterpret_cast<const CsImpl*>(storage));
}

}  // namespace

CriticalSection::CriticalSection() {
  auto* cs = new (storage_) CsImpl;
  pthread_mutex_init(&cs->mutex, nullptr);
  cs->owner.store(0);
  cs->depth = 0;
}

CriticalSection::~CriticalSection() {
  CsImpl* cs = Impl(storage_);
  pthread_mutex_destroy(&cs->mutex);
  cs->~CsImpl();
}

void CriticalSection::Enter() {
  CsImpl* cs = Impl(storage_);
  const uint32_t me = CurrentThreadId();
  // Relaxed order is enough: only this thread stores its own id, so a match means it already holds
  // the mutex. The mutex itself orders the protected data.
  if (cs->owner.load(std::memory_order_relaxed) == me) {
    ++cs->depth;
    return;
  }
  pthread_mutex_lock(&cs->mutex);
  cs->owner.store(me, std::memory_order_relaxed);
  cs->depth = 1;
}

bool CriticalSection::TryEnter() {
  CsImpl* cs = Impl(storage_);
  const uint32_t me = CurrentThreadId();
  if (cs->owner.load(std::memory_order_relaxed) == me) {
    ++cs->depth;
    return true;
  }
  if (pthread_mutex_trylock(&cs->mutex) != 0) return false;
  cs->owner.store(me, std::memory_order_relaxed);
  cs->depth = 1;
  return true;
}

void CriticalSection::Leave() {
  CsImpl* cs = Impl(storage_);
  // Two Enters need two Leaves: depth goes 2, 1, 0, and only the last one unlocks. The caller must
  // be the owner.
  if (--cs->depth == 0) {
    // Cleared before the unlock; afterwards it could wipe out the id of the next owner.
    cs->owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&cs->mutex);
  }
}

uint64_t CriticalSection::OwnerId() const { return Impl(storage_)->owner.load(std::memory_order_relaxed); }

// ---- system-exception guard -------------------------------------------------------------

namespace {

struct GuardFrame {
  sigjmp_buf jump;
  GuardFault* fault;
  GuardFrame* previous;
};

// Innermost guard of this thread, null outside guarded code. The initial-exec model lets the
// signal handler read it without a call into the dynamic loader, which might allocate.
__thread GuardFrame* tGuard __attribute__((tls_model("initial-exec"))) = nullptr;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction gPrevious[4];
std::atomic<bool> gInstalled{false};
pthread_mutex_t gInstallLock = PTHREAD_MUTEX_INITIALIZER;

int SignalIndex(int sig) {
  for (int i = 0; i < 4; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

uint32_t FaultCode(int sig, const siginfo_t* info) {
  switch (sig) {
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: return 0xC0000094;  // integer division by zero
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        default: return 0xC0000094;
      }
    case SIGILL: return 0xC000001D;  // illegal instruction
    case SIGBUS: return 0xC0000006;  // in-page error
    default: return 0xC0000005;      // access violation
  }
}

uint64_t FaultPc(const void* uc) {
#if defined(__x86_64__)
  return uint64_t(static_cast<const ucontext_t*>(uc)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return uint64_t(static_cast<const ucontext_t*>(uc)->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return uint64_t(static_cast<const ucontext_t*>(uc)->uc_mcontext.pc);
#else
  return 0;
#endif
}

// Frames seen from a signal handler: drops the handler's own frames, starting at pc.
uint32_t FramesFrom(uint64_t pc, void* const* raw, int n, uint64_t* out, uint32_t capacity) {
  // The frame equal to pc is where the fault happened; with it at index 3 of 10, entries 3 to 9
  // are copied.
  int start = -1;
  for (int i = 0; i < n; ++i)
    if (uint64_t(reinterpret_cast<uintptr_t>(raw[i])) == pc) {
      start = i;
      break;
    }
  uint32_t count = 0;
  // When the unwinder did not list pc, it is put first by hand and the two innermost entries,
  // taken for the handler's own, are skipped.
  if (start < 0) {
    if (capacity > 0) out[count++] = pc;
    start = n < 2 ? n : 2;
  }
  for (int i = start; i < n && count < capacity; ++i) out[count++] = uint64_t(reinterpret_cast<uintptr_t>(raw[i]));
  return count;
}

void ChainToPrevious(int sig, siginfo_t* info, void* uc) {
  const int i = SignalIndex(sig);
  if (i < 0) return;
  const struct sigaction& prev = gPrevious[i];
  // SA_SIGINFO tells which of the two handler fields, which may share storage, is the valid one.
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, uc);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  // No handler before ours: the default action. A fault re-executes the faulting
  // instruction and ends the process; a signal sent by someone is raised again.
  signal(sig, SIG_DFL);
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

void FaultHandler(int sig, siginfo_t* info, void* uc) {
  GuardFrame* guard = tGuard;
  // Only faults raised by the kernel for this thread's guarded code are ours.
  if (guard == nullptr || info == nullptr || info->si_code <= 0) {
    ChainToPrevious(sig, info, uc);
    return;
  }
  GuardFault* fault = guard->fault;
  const uint64_t pc = FaultPc(uc);
  if (fault) {
    fault->code = FaultCode(sig, info);
    fault->address = pc;
    // Larger than the 64 frames kept, to leave room for the handler's own frames that FramesFrom
    // drops.
    void* raw[72];
    const int n = backtrace(raw, 72);
    fault->frameCount = FramesFrom(pc, raw, n, fault->frames, 64);
  }
  // Popped before the jump, so a later fault goes to the enclosing guard instead of a frame that
  // is already gone.
  tGuard = guard->previous;
  // The jump does not restore the signal mask (saving it would cost a system call on every
  // guarded call): the thread gets back the mask it had when the fault came, so the signal the
  // kernel blocked for this handler does not stay blocked.
  if (uc) pthread_sigmask(SIG_SETMASK, &static_cast<const ucontext_t*>(uc)->uc_sigmask, nullptr);
  // Lands in RunGuarded's sigsetjmp. Destructors between the fault and there do not run, so what
  // guarded code held at that point stays held.
  siglongjmp(guard->jump, 1);
}

// A per-thread alternate signal stack, made when a thread first runs guarded code without
// one; it goes with the thread.
struct AltStack {
  void* base = nullptr;
  size_t size = 0;
  ~AltStack() {
    if (!base) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    stack_t current{};
    // Disabled only if it is still the current one, since other code may have set its own; the
    // memory must not be unmapped while in use.
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == base) sigaltstack(&off, nullptr);
    munmap(base, size);
  }
};

void EnsureAltStack() {
  static thread_local AltStack stack;
  if (stack.base) return;
  stack_t current{};
  // An alternate stack set up by someone else is kept. Without any, a stack overflow would leave
  // the handler no room to run.
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  const size_t size = 128 * 1024;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = p;
  ss.ss_size = size;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(p, size);
    return;
  }
  stack.base = p;
  stack.size = size;
}

}  // namespace

void InstallFaultGuard() {
  // Quick path for later calls; the acquire pairs with the release store below. The second test,
  // under the lock, keeps a racing thread from installing twice and saving FaultHandler as its own
  // predecessor.
  if (gInstalled.load(std::memory_order_acquire)) return;
  pthread_mutex_lock(&gInstallLock);
  if (!gInstalled.load(std::memory_order_relaxed)) {
    // backtrace() loads its unwinder on first use; do that now, not inside a handler.
    void* prime[4];
    backtrace(prime, 4);
    struct sigaction action {};
    action.sa_sigaction = FaultHandler;
    // SA_ONSTACK makes the handler run on the stack that EnsureAltStack provides.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &action, &gPrevious[i]);
    gInstalled.store(true, std::memory_order_release);
  }
  pthread_mutex_unlock(&gInstallLock);
}

// Returns true if fn ran to its end and false if a fault cut it short. Calls may nest; each frame
// remembers the one outside it.
bool RunGuarded(void (*fn)(void*), void* arg, GuardFault* fault) {
  InstallFaultGuard();
  EnsureAltStack();
  GuardFrame frame;
  frame.fault = fault;
  frame.previous = tGuard;
  if (sigsetjmp(frame.jump, 0) != 0) return false;  // the handler restored tGuard and the mask
  // Published only after sigsetjmp has filled the jump buffer, since the handler may use it from
  // here on.
  tGuard = &frame;
  try {
    fn(arg);
  } catch (...) {
    // A C++ exception passes through to the caller, but the chain must first let go of this frame,
    // which dies with the call.
    tGuard = frame.previous;
    throw;
  }
  tGuard = frame.previous;
  return true;
}

}  // namespace plat
