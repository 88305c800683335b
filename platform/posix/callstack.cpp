/*
 * Captures call stacks with backtrace and turns addresses into names, files, lines and modules.
 * For another thread, the requester fills the single slot gDump, signals the thread, and its
 * handler writes the frames there and posts a semaphore; gDumpLock lets one request run at a time.
 * Symbol lookup runs under a separate lock that a SymbolSession holds for its whole lifetime.
 * Names come from libbacktrace when it is compiled in and from dladdr otherwise, in which case
 * file and line stay empty.
 */
#include "platform/callstack.h"

#if defined(QVX_HAVE_LIBBACKTRACE)
#include <backtrace.h>
#endif
#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"

namespace plat {

namespace {

// Cuts text that does not fit and always terminates it, so capacity must be at least 1: with 1024,
// at most 1023 bytes are kept. Null becomes an empty text.
void CopyText(char* out, size_t capacity, const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (n >= capacity) n = capacity - 1;
  std::memcpy(out, text, n);
  out[n] = 0;
}

// Only names starting with _Z are tried as mangled C++ names; others, and those that fail to
// demangle, are copied as they are. The demangler allocates its result with malloc, hence the
// free.
void CopyName(char* out, size_t capacity, const char* name) {
  if (name && name[0] == '_' && name[1] == 'Z') {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable) {
      CopyText(out, capacity, readable);
      std::free(readable);
      return;
    }
    std::free(readable);
  }
  CopyText(out, capacity, name);
}

}  // namespace

uint32_t CaptureStack(uint64_t* frames, uint32_t capacity, uint32_t skip) {
  void* raw[128];
  const int n = backtrace(raw, 128);
  uint32_t count = 0;
  // raw[0] is this function, so skip 0 starts at its caller and skip 2 starts at raw[3]. At most
  // 128 raw frames are seen, skipped ones included.
  for (int i = int(skip) + 1; i < n && count < capacity; ++i) frames[count++] = uint64_t(uintptr_t(raw[i]));
  return count;
}

// ---- another thread's stack ---------------------------------------------------------------
//
// The target thread is sent a signal whose handler records the thread's own frames into a
// single process-wide request slot; the requester waits for it a bounded time.

namespace {

struct DumpRequest {
  // The requester moves 0 to 1, the handler 1 to 2 to 3, and the requester back to 0. Whoever wins
  // the exchange out of 1 decides whether the request is served or withdrawn.
  std::atomic<int> state{0};  // 0 idle, 1 asked, 2 being written, 3 written
  std::atomic<uint32_t> target{0};
  uint64_t frames[128];
  uint32_t count = 0;
  sem_t done;
};

DumpRequest gDump;
pthread_mutex_t gDumpLock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t gDumpOnce = PTHREAD_ONCE_INIT;
int gDumpSignal = 0;

// On other processors the result is 0, which then becomes frames[0].
uint64_t ContextPc(const void* uc) {
#if defined(__x86_64__)
  return uint64_t(static_cast<const ucontext_t*>(uc)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return uint64_t(static_cast<const ucontext_t*>(uc)->uc_mcontext.pc);
#else
  return 0;
#endif
}

void DumpHandler(int, siginfo_t*, void* uc) {
  // The handler may interrupt code that is about to read errno, so the value is put back at the
  // end.
  const int savedErrno = errno;
  int asked = 1;
  // A signal that arrives after its request was withdrawn finds state 0 and writes nothing.
  if (gDump.target.load() == uint32_t(syscall(SYS_gettid)) && gDump.state.compare_exchange_strong(asked, 2)) {
    void* raw[136];
    const int n = backtrace(raw, 136);
    const uint64_t pc = ContextPc(uc);
    // The raw stack begins with the handler's own frames; the thread's real stack starts where the
    // interrupted program counter appears.
    int start = -1;
    for (int i = 0; i < n; ++i)
      if (uint64_t(uintptr_t(raw[i])) == pc) {
        start = i;
        break;
      }
    uint32_t count = 0;
    // Without a match, the counter is stored first and the two innermost raw frames, normally the
    // handler and the signal return, are dropped.
    if (start < 0) {
      gDump.frames[count++] = pc;
      start = n < 2 ? n : 2;
    }
    for (int i = start; i < n && count < 128; ++i) gDump.frames[count++] = uint64_t(uintptr_t(raw[i]));
    gDump.count = count;
    gDump.state.store(3);
    sem_post(&gDump.done);
  }
  errno = savedErrno;
}

void InstallDumpHandler() {
  void* prime[4];
  backtrace(prime, 4);  // loads the unwinder outside any handler
  sem_init(&gDump.done, 0, 0);
  gDumpSignal = SIGRTMIN + 4;
  struct sigaction action {};
  action.sa_sigaction = DumpHandler;
  // SA_RESTART lets restartable system calls of the interrupted thread resume instead of failing
  // with EINTR.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(gDumpSignal, &action, nullptr);
}

}  // namespace

bool CaptureThreadStack(ThreadHandle thread, uint64_t* frames, uint32_t capacity, uint32_t* count) {
  *count = 0;
  const uint32_t tid = ThreadIdOf(thread);
  if (tid == 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (tid == CurrentThreadId()) {
    *count = CaptureStack(frames, capacity, 0);
    return true;
  }
  pthread_once(&gDumpOnce, InstallDumpHandler);
  pthread_mutex_lock(&gDumpLock);
  // Drains leftover posts, so that the wait below can only be ended by this request.
  while (sem_trywait(&gDump.done) == 0) {
  }
  gDump.count = 0;
  // The target is set before state becomes 1, so a handler that sees the request as asked also
  // sees whom it is for.
  gDump.target.store(tid);
  gDump.state.store(1);
  bool ok = false;
  if (syscall(SYS_tgkill, getpid(), pid_t(tid), gDumpSignal) != 0) {
    SetLastError(errno == ESRCH ? kErrorInvalidHandle : ErrnoToWin32(errno));
    gDump.state.store(0);
  } else {
    timespec deadline;
    // sem_timedwait measures against the realtime clock. The deadline is absolute, so retries
    // after EINTR do not lengthen the two seconds.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 2;
    for (;;) {
      if (sem_timedwait(&gDump.done, &deadline) == 0) {
        ok = true;
        break;
      }
      if (errno == EINTR) continue;
      // Timed out: withdraw the request unless the handler has started writing.
      int asked = 1;
      if (gDump.state.compare_exchange_strong(asked, 0)) {
        SetLastError(kErrorTimeout);
        break;
      }
      // The exchange failed, so the handler is already writing and will post. Leaving now would
      // let it write into a slot the next request reuses.
      while (sem_wait(&gDump.done) != 0 && errno == EINTR) {
      }
      ok = true;
      break;
    }
    if (ok) {
      uint32_t n = gDump.count < capacity ? gDump.count : capacity;
      std::memcpy(frames, gDump.frames, n * sizeof(uint64_t));
      *count = n;
    }
  }
  gDump.target.store(0);
  gDump.state.store(0);
  pthread_mutex_unlock(&gDumpLock);
  return ok;
}

// ---- symbols ------------------------------------------------------------------------------

namespace {

pthread_mutex_t gSymbolLock = PTHREAD_MUTEX_INITIALIZER;

#if defined(QVX_HAVE_LIBBACKTRACE)
backtrace_state* gBacktrace = nullptr;

void IgnoreError(void*, const char*, int) {}

struct PcInfo {
  FrameInfo* info;
  bool found;
};

// Called innermost inlined function first; the last call names the real function and the
// line in it, which is what the frame reports.
int OnPcInfo(void* data, uintptr_t, const char* file, int line, const char* function) {
  auto* pc = static_cast<PcInfo*>(data);
  if (!file && !function) return 0;
  pc->found = true;
  // Cleared first, so that an inlined function's name does not remain when the outer one has none.
  pc->info->symbol[0] = 0;
  if (function) CopyName(pc->info->symbol, sizeof pc->info->symbol, function);
  CopyText(pc->info->file, sizeof pc->info->file, file);
  pc->info->line = line > 0 ? uint32_t(line) : 0;
  return 0;
}

void OnSymInfo(void* data, uintptr_t pc, const char* name, uintptr_t value, uintptr_t) {
  auto* info = static_cast<FrameInfo*>(data);
  if (name && info->symbol[0] == 0) {
    CopyName(info->symbol, sizeof info->symbol, name);
    info->displacement = pc - value;
  }
}
#endif

}  // namespace

// The lock is not recursive: a thread that opens a second session while its first is alive blocks
// itself. The libbacktrace state is created once under this lock and kept for later sessions.
SymbolSession::SymbolSession() {
  pthread_mutex_lock(&gSymbolLock);
#if defined(QVX_HAVE_LIBBACKTRACE)
  if (!gBacktrace) gBacktrace = backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
#endif
  ready_ = true;     // dladdr always answers something
  modules_ = true;   // the dynamic linker knows every loaded module
}

SymbolSession::~SymbolSession() { pthread_mutex_unlock(&gSymbolLock); }

void SymbolSession::Resolve(uint64_t address, bool returnAddress, FrameInfo* info) const {
  std::memset(info, 0, sizeof *info);
  // A return address may already belong to the next line or function: 0x1005 is looked up as
  // 0x1004. Address 0 is left alone, since subtracting would wrap around.
  const uintptr_t pc = uintptr_t(address) - (returnAddress && address ? 1 : 0);
#if defined(QVX_HAVE_LIBBACKTRACE)
  if (gBacktrace) {
    PcInfo data{info, false};
    backtrace_pcinfo(gBacktrace, pc, OnPcInfo, IgnoreError, &data);
    // The symbol table names the function fully qualified; debug information may not.
    FrameInfo symbol;
    // OnSymInfo fills only an empty name, and the displacement is read only once a name is there.
    symbol.symbol[0] = 0;
    backtrace_syminfo(gBacktrace, pc, OnSymInfo, IgnoreError, &symbol);
    if (symbol.symbol[0]) {
      std::memcpy(info->symbol, symbol.symbol, sizeof info->symbol);
      info->displacement = symbol.displacement;
    }
  }
#endif
  Dl_info dl;
  if (dladdr(reinterpret_cast<void*>(pc), &dl) != 0) {
    if (info->symbol[0] == 0 && dl.dli_sname) {
      CopyName(info->symbol, sizeof info->symbol, dl.dli_sname);
      info->displacement = uint64_t(pc - uintptr_t(dl.dli_saddr));
    }
    if (dl.dli_fname) {
      const char* slash = std::strrchr(dl.dli_fname, '/');
      CopyText(info->module, sizeof info->module, slash ? slash + 1 : dl.dli_fname);
    }
  }
}

}  // namespace plat

namespace plat {

// The C library decides on its own what a corrupted heap does; there is no switch.
HeapGuardResult EnableHeapTermination(uint32_t* error) {
  *error = 0;
  return HeapGuardResult::kNotSupported;
}

}  // namespace plat
