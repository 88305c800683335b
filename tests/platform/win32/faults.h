// Guarded functions that end in a structured exception, for the tests of the Windows guard.
#pragma once
#include <windows.h>

#include <cstdint>

namespace faults {

__attribute__((noinline)) inline int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = char(depth);
  if (depth < 0) return 0;  // never: the recursion ends in a stack overflow
  return Recurse(depth + 1) + pad[0];
}

// A stack overflow.
inline void Overflow(void*) { Recurse(0); }

// A raised software code; flags (EXCEPTION_NONCONTINUABLE or 0) as the argument.
inline void Raise(void* flags) {
  ::RaiseException(0xE0000001, DWORD(reinterpret_cast<uintptr_t>(flags)), 0, nullptr);
}

// An access violation.
inline void Access(void*) {
  volatile int* volatile p = nullptr;
  *p = 1;
}

}  // namespace faults
