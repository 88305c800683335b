#include "platform/threads.h"

#include <windows.h>

#include <malloc.h>

#include <atomic>
#include <cstring>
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

ThreadHandle CreateThread(ThreadProc proc, void* arg, uint32_t* id, uint32_t stackBytes) {
  auto* start = new (std::nothrow) Start{proc, arg};
  if (!start) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  DWORD tid = 0;
  HANDLE h = ::CreateThread(nullptr, stackBytes, Trampoline, start, stackBytes ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0,
                            &tid);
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
// mingw-w64 has no __try/__except. Two handlers stand in for the filter, and both take every
// structured exception of a thread inside RunGuarded the same way: they record the frames of
// the faulting context and resume the thread in a landing function that jumps back into
// RunGuarded.
// - A vectored handler takes hardware exceptions and stack overflows first: those must not
//   reach the frame-based handlers of code between the fault and the guard. Faults of the Java
//   runtime's own code are left to its handlers.
// - A frame-based handler on the guard's own frame takes every other exception that no inner
//   frame handled: a raised software code, or a Java runtime's fault that its handlers left
//   alone. C++ exceptions (which travel as SEH exceptions too) pass on to their catch clauses.
// Stack overflow: the thread keeps a stack guarantee where the system grants one, and the
// handler does as little as it can on what is left of the stack.

namespace {

struct GuardFrame {
  void* jump[5];
  GuardFault* fault;
  GuardFrame* previous;
  volatile DWORD code;  // of the exception that ended the run
  // After a stack overflow the handler has next to no stack: it keeps the faulting context for
  // RunGuarded to walk, and Landing runs on this small stack of its own.
  CONTEXT overflowContext;
  alignas(16) unsigned char landingStack[256];
};

DWORD gTlsIndex = TLS_OUT_OF_INDEXES;
std::atomic<bool> gInstalled{false};
INIT_ONCE gInstallOnce = INIT_ONCE_STATIC_INIT;

// The stack a guarded thread keeps for its handler after a stack overflow.
constexpr ULONG kStackGuarantee = 64 * 1024;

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
    case EXCEPTION_STACK_OVERFLOW:
      return true;
    default:
      return false;
  }
}

// GCC's C++ exceptions: a throw, a rethrow after cleanups, a forced unwind.
[[maybe_unused]] bool IsCxxException(DWORD code) { return (code & 0xF0FFFFFF) == 0x20474343; }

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
  const HMODULE jvm = ::GetModuleHandleW(L"jvm.dll");
  return jvm && module == jvm;
}

// Records the exception in the guard's frame and sets the context to resume in Landing, as if
// it had just been called, on the frame's own small stack. A noncontinuable exception cannot be
// resumed: the handler jumps back itself. A stack overflow's frames are walked by RunGuarded.
void TakeOver(GuardFrame* frame, const EXCEPTION_RECORD* record, CONTEXT* context) {
  frame->code = record->ExceptionCode;
  if (GuardFault* fault = frame->fault) {
    fault->code = record->ExceptionCode;
    fault->address = uint64_t(reinterpret_cast<uintptr_t>(record->ExceptionAddress));
    if (record->ExceptionCode == EXCEPTION_STACK_OVERFLOW)
      std::memcpy(&frame->overflowContext, context, sizeof(CONTEXT));
    else
      fault->frameCount = win32::WalkContext(*context, fault->frames, 64);
  }
  ::TlsSetValue(gTlsIndex, frame->previous);
  if (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) Landing(frame);
  const uintptr_t top = reinterpret_cast<uintptr_t>(frame->landingStack + sizeof frame->landingStack);
#if defined(_M_X64) || defined(__x86_64__)
  context->Rsp = (DWORD64(top) & ~DWORD64(15)) - 8;
  context->Rcx = DWORD64(reinterpret_cast<uintptr_t>(frame));
  context->Rip = DWORD64(reinterpret_cast<uintptr_t>(&Landing));
#else
  context->Esp = (DWORD(top) & ~DWORD(15)) - 8;
  *reinterpret_cast<GuardFrame**>(context->Esp + 4) = frame;
  context->Eip = DWORD(reinterpret_cast<uintptr_t>(&Landing));
#endif
}

// Asks the system to keep kStackGuarantee bytes for the handler of a stack overflow. A stack
// committed in full (as some systems commit a main thread's) has its guard page at the very
// bottom, where no guarantee can be kept: a guard page is set where the guarantee begins, so
// the overflow is raised there, as on a stack that grows page by page.
void KeepStackGuarantee() {
  ULONG guarantee = kStackGuarantee;
  ::SetThreadStackGuarantee(&guarantee);
  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  const uintptr_t page = system.dwPageSize;
  MEMORY_BASIC_INFORMATION stack;
  if (!::VirtualQuery(&stack, &stack, sizeof stack)) return;
  const uintptr_t guardAt = reinterpret_cast<uintptr_t>(stack.AllocationBase) + 2 * page + kStackGuarantee;
  MEMORY_BASIC_INFORMATION at;
  if (guardAt + 16 * page > reinterpret_cast<uintptr_t>(&stack) ||
      !::VirtualQuery(reinterpret_cast<void*>(guardAt), &at, sizeof at))
    return;
  if (at.State != MEM_COMMIT || (at.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return;
  DWORD old = 0;
  ::VirtualProtect(reinterpret_cast<void*>(guardAt), page, PAGE_READWRITE | PAGE_GUARD, &old);
}

LONG CALLBACK VectoredHandler(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (!IsHardwareException(record->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  auto* frame = static_cast<GuardFrame*>(::TlsGetValue(gTlsIndex));
  if (!frame) return EXCEPTION_CONTINUE_SEARCH;
  if (FaultOfTheJavaRuntime(record->ExceptionAddress)) return EXCEPTION_CONTINUE_SEARCH;
  TakeOver(frame, record, pointers->ContextRecord);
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

}  // namespace plat

#if defined(_M_X64) || defined(__x86_64__)
// The frame-based handler of GuardedCall's frame; called in the search for a handler only.
extern "C" EXCEPTION_DISPOSITION QvxGuardFrameHandler(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*) {
  using namespace plat;
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
  if (IsCxxException(record->ExceptionCode)) return ExceptionContinueSearch;
  auto* frame = static_cast<GuardFrame*>(::TlsGetValue(gTlsIndex));
  if (!frame) return ExceptionContinueSearch;
  TakeOver(frame, record, context);
  return ExceptionContinueExecution;
}

// QvxGuardedCall(fn, arg) calls fn(arg) in a frame whose unwind data names QvxGuardFrameHandler
// as its exception handler (what __try/__except compiles to).
extern "C" void QvxGuardedCall(void (*fn)(void*), void* arg);
asm(R"(
    .text
    .p2align 4
    .globl QvxGuardedCall
    .def QvxGuardedCall; .scl 2; .type 32; .endef
    .seh_proc QvxGuardedCall
QvxGuardedCall:
    .seh_handler QvxGuardFrameHandler, @except
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    nop
    addq $40, %rsp
    ret
    .seh_endproc
)");
#else
// 32-bit: frame-based handlers are not installed; the vectored handler alone guards.
extern "C" void QvxGuardedCall(void (*fn)(void*), void* arg) { fn(arg); }
#endif

namespace plat {

void InstallFaultGuard() {
  if (!gInstalled.load()) ::InitOnceExecuteOnce(&gInstallOnce, InstallOnce, nullptr, nullptr);
}

bool RunGuarded(void (*fn)(void*), void* arg, GuardFault* fault) {
  InstallFaultGuard();
  if (gTlsIndex == TLS_OUT_OF_INDEXES) {  // no guard possible: run unguarded
    fn(arg);
    return true;
  }
  KeepStackGuarantee();
  GuardFrame frame;
  frame.fault = fault;
  frame.previous = static_cast<GuardFrame*>(::TlsGetValue(gTlsIndex));
  frame.code = 0;
  if (__builtin_setjmp(frame.jump) != 0) {  // the handler restored the TLS slot
    if (frame.code == EXCEPTION_STACK_OVERFLOW) {
      // The faulting frames lie below this one, untouched so far.
      if (fault) fault->frameCount = win32::WalkContext(frame.overflowContext, fault->frames, 64);
      // The overflow used up the stack's guard page: put it back for the next one.
      _resetstkoflw();
    }
    return false;
  }
  ::TlsSetValue(gTlsIndex, &frame);
  try {
    QvxGuardedCall(fn, arg);
  } catch (...) {
    ::TlsSetValue(gTlsIndex, frame.previous);
    throw;
  }
  ::TlsSetValue(gTlsIndex, frame.previous);
  return true;
}

}  // namespace plat
