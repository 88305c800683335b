#include "platform/threads.h"

#include <windows.h>

#include <atomic>
#include <new>

#include "platform/win32/unwind.h"

namespace plat {

namespace {

struct Start {
  ThreadProc proc;
  void* arg;
};

DWORD WINAPI Trampoline(void* p) {
  Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  return start.proc(start.arg);
}

}  // namespace

ThreadHandle CreateThread(ThreadProc proc, void* arg, uint32_t* id) {
  auto* start = new (std::nothrow) Start{proc, arg};
  if (!start) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  DWORD tid = 0;
  HANDLE h = ::CreateThread(nullptr, 0, Trampoline, start, 0, &tid);
  if (!h) {
    const DWORD e = ::GetLastError();
    delete start;
    ::SetLastError(e);
    return 0;
  }
  if (id) *id = tid;
  return reinterpret_cast<ThreadHandle>(h);
}

bool WaitThread(ThreadHandle thread, uint32_t timeoutMs) {
  if (!thread) return true;
  return ::WaitForSingleObject(reinterpret_cast<HANDLE>(thread), timeoutMs) != WAIT_TIMEOUT;
}

bool TerminateThread(ThreadHandle thread) {
  if (!thread) return false;
  return ::TerminateThread(reinterpret_cast<HANDLE>(thread), 0) != 0;
}

void CloseThread(ThreadHandle thread) {
  if (thread) ::CloseHandle(reinterpret_cast<HANDLE>(thread));
}

uint32_t ThreadIdOf(ThreadHandle thread) {
  return thread ? ::GetThreadId(reinterpret_cast<HANDLE>(thread)) : 0;
}

uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }
void Sleep(uint32_t ms) { ::Sleep(ms); }

// ---- critical section -------------------------------------------------------------------

static_assert(sizeof(CRITICAL_SECTION) <= 64);

namespace {
CRITICAL_SECTION* Cs(unsigned char* storage) { return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage)); }
}  // namespace

CriticalSection::CriticalSection() { ::InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }
CriticalSection::~CriticalSection() { ::DeleteCriticalSection(Cs(storage_)); }
void CriticalSection::Enter() { ::EnterCriticalSection(Cs(storage_)); }
bool CriticalSection::TryEnter() { return ::TryEnterCriticalSection(Cs(storage_)) != 0; }
void CriticalSection::Leave() { ::LeaveCriticalSection(Cs(storage_)); }
uint64_t CriticalSection::OwnerId() const {
  const auto* cs = std::launder(reinterpret_cast<const CRITICAL_SECTION*>(storage_));
  return uint64_t(reinterpret_cast<uintptr_t>(cs->OwningThread));
}

// ---- system-exception guard -------------------------------------------------------------
//
// mingw-w64 has no __try/__except. A vectored handler stands in for the filter: for a
// hardware exception on a thread inside RunGuarded it records the frames of the faulting
// context and resumes the thread in a landing function that jumps back into RunGuarded.
// Faults of the Java runtime's own code are left to its handlers. Other exceptions (C++ throws travel as SEH exceptions too) are left to the usual search.

namespace {

struct GuardFrame {
  void* jump[5];
  GuardFault* fault;
  GuardFrame* previous;
};

DWORD gTlsIndex = TLS_OUT_OF_INDEXES;
std::atomic<bool> gInstalled{false};
INIT_ONCE gInstallOnce = INIT_ONCE_STATIC_INIT;

bool IsHardwareException(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
      return true;
    default:
      return false;  // stack overflow cannot be resumed on the same stack
  }
}

__attribute__((noreturn, noinline)) void Landing(GuardFrame* frame) { __builtin_longjmp(frame->jump, 1); }

// The Java runtime raises faults on purpose and handles them itself (implicit null checks,
// safepoint polls, stack banging), in its compiled code, which belongs to no module, or in
// jvm.dll. With a frame-based __except around the agent its own handlers would see them first;
// a vectored handler runs before any frame's, so it leaves such faults to them.
bool FaultOfTheJavaRuntime(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
    return true;  // generated code
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  return ::lstrcmpiW(name, L"jvm.dll") == 0;
}

LONG CALLBACK VectoredHandler(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (!IsHardwareException(record->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  auto* frame = static_cast<GuardFrame*>(::TlsGetValue(gTlsIndex));
  if (!frame) return EXCEPTION_CONTINUE_SEARCH;
  if (FaultOfTheJavaRuntime(record->ExceptionAddress)) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT* context = pointers->ContextRecord;
  if (GuardFault* fault = frame->fault) {
    fault->code = record->ExceptionCode;
    fault->address = uint64_t(reinterpret_cast<uintptr_t>(record->ExceptionAddress));
    fault->frameCount = win32::WalkContext(*context, fault->frames, 64);
  }
  ::TlsSetValue(gTlsIndex, frame->previous);
#if defined(_M_X64) || defined(__x86_64__)
  // Resume as if Landing(frame) had just been called, below the faulting frame.
  context->Rsp = ((context->Rsp - 1024) & ~DWORD64(15)) - 8;
  context->Rcx = DWORD64(reinterpret_cast<uintptr_t>(frame));
  context->Rip = DWORD64(reinterpret_cast<uintptr_t>(&Landing));
#else
  context->Esp = ((context->Esp - 1024) & ~DWORD(15)) - 4;
  *reinterpret_cast<GuardFrame**>(context->Esp + 4) = frame;
  context->Eip = DWORD(reinterpret_cast<uintptr_t>(&Landing));
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

BOOL CALLBACK InstallOnce(INIT_ONCE*, void*, void**) {
  gTlsIndex = ::TlsAlloc();
  // Last in the chain: handlers registered first (a JVM's) see their own faults first.
  if (gTlsIndex != TLS_OUT_OF_INDEXES) ::AddVectoredExceptionHandler(0, VectoredHandler);
  gInstalled.store(true);
  return TRUE;
}

}  // namespace

void InstallFaultGuard() {
  if (!gInstalled.load()) ::InitOnceExecuteOnce(&gInstallOnce, InstallOnce, nullptr, nullptr);
}

bool RunGuarded(void (*fn)(void*), void* arg, GuardFault* fault) {
  InstallFaultGuard();
  if (gTlsIndex == TLS_OUT_OF_INDEXES) {  // no guard possible: run unguarded
    fn(arg);
    return true;
  }
  GuardFrame frame;
  frame.fault = fault;
  frame.previous = static_cast<GuardFrame*>(::TlsGetValue(gTlsIndex));
  if (__builtin_setjmp(frame.jump) != 0) return false;  // the handler restored the TLS slot
  ::TlsSetValue(gTlsIndex, &frame);
  try {
    fn(arg);
  } catch (...) {
    ::TlsSetValue(gTlsIndex, frame.previous);
    throw;
  }
  ::TlsSetValue(gTlsIndex, frame.previous);
  return true;
}

}  // namespace plat
