// The assertion handler of the cryptographic kit and the heap-corruption switch.
#pragma once
#include <cstdint>

namespace adt {

// Logs "ASSERT: " expression " at " file ":" line and the calling thread's stack at ERR,
// then throws adt::Exception with the first text.
[[noreturn]] void AssertFailed(const char* expression, const char* file, int32_t line);
// The same for wide texts (converted to Windows-1251, at most 1023 bytes each).
[[noreturn]] void WideAssertAdapter(const wchar_t* expression, const wchar_t* file, int32_t line);
// Asks the system to end the process on heap corruption; a failure is only logged.
void EnableHeapCorruptionGuard();

}  // namespace adt
