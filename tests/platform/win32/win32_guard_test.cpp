// The system-exception guard and the Java runtime: faults in code that belongs to no module
// (a JVM's compiled code) are left to the handlers behind the guard's.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "platform/threads.h"
#include "tests/platform/win32/faults.h"

namespace {

int gSeenLater = 0;

// Stands for the Java runtime's handler: skips the faulting ud2 and goes on.
LONG CALLBACK LaterHandler(EXCEPTION_POINTERS* p) {
  if (p->ExceptionRecord->ExceptionCode != EXCEPTION_ILLEGAL_INSTRUCTION) return EXCEPTION_CONTINUE_SEARCH;
  ++gSeenLater;
  p->ContextRecord->Rip += 2;
  return EXCEPTION_CONTINUE_EXECUTION;
}

void CallCode(void* code) { reinterpret_cast<void (*)()>(code)(); }

__attribute__((noinline)) void OwnFault(void*) {
  volatile int* volatile p = nullptr;
  *p = 1;
}

TEST(Win32GuardTest, FaultsInGeneratedCodeAreLeftToTheRuntimesHandler) {
  void* code = ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
  ASSERT_NE(code, nullptr);
  const unsigned char bytes[] = {0x0F, 0x0B, 0xC3};  // ud2; ret
  std::memcpy(code, bytes, sizeof bytes);
  plat::InstallFaultGuard();
  PVOID later = ::AddVectoredExceptionHandler(0, LaterHandler);  // behind the guard's
  plat::GuardFault fault{};
  const bool returned = plat::RunGuarded(CallCode, code, &fault);
  // The agent's own faults are still the guard's.
  const bool ownReturned = plat::RunGuarded(OwnFault, nullptr, &fault);
  ::RemoveVectoredExceptionHandler(later);
  ::VirtualFree(code, 0, MEM_RELEASE);
  EXPECT_TRUE(returned);
  EXPECT_EQ(gSeenLater, 1);
  EXPECT_FALSE(ownReturned);
  EXPECT_EQ(fault.code, uint32_t(EXCEPTION_ACCESS_VIOLATION));
}

void Throw(void*) { throw std::runtime_error("ours"); }

// Every structured exception of the guarded thread ends the guarded run with its code; the
// guard keeps working afterwards (the stack guarantee gives the overflow handler room).
TEST(Win32GuardTest, StackOverflowAndRaisedSoftwareCodesAreCaught) {
  struct Case {
    void (*fn)(void*);
    uintptr_t arg;
    DWORD code;
  } const cases[] = {
      {faults::Overflow, 0, EXCEPTION_STACK_OVERFLOW},
      {faults::Raise, 0, 0xE0000001},
      {faults::Raise, EXCEPTION_NONCONTINUABLE, 0xE0000001},
      {faults::Overflow, 0, EXCEPTION_STACK_OVERFLOW},
  };
  for (const Case& c : cases) {
    plat::GuardFault fault{};
    EXPECT_FALSE(plat::RunGuarded(c.fn, reinterpret_cast<void*>(c.arg), &fault)) << std::hex << c.code;
    EXPECT_EQ(fault.code, uint32_t(c.code));
    EXPECT_GT(fault.frameCount, 0u);
  }
}

// C++ exceptions travel as SEH exceptions too: they reach their catch clause, not the guard.
TEST(Win32GuardTest, CxxExceptionsPassToTheirCatch) {
  plat::GuardFault fault{};
  EXPECT_THROW(plat::RunGuarded(Throw, nullptr, &fault), std::runtime_error);
  EXPECT_EQ(fault.code, 0u);
}

}  // namespace
