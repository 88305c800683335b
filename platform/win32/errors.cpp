/*
 * Reads and sets the calling thread's last error and writes system messages as ANSI text into a
 * caller's buffer.
 */
#include "platform/errors.h"

#include <windows.h>

namespace plat {

uint32_t LastError() { return ::GetLastError(); }
void SetLastError(uint32_t code) { ::SetLastError(code); }
uint32_t ErrnoToWin32(int) { return kErrorInvalidFunction; }

uint32_t SystemMessage(uint32_t code, bool userDefaultLanguage, char* out, uint32_t capacity) {
  if (!out || capacity == 0) return 0;
  out[0] = 0;
  const DWORD language = userDefaultLanguage ? MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) : 0;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language,
                             out, capacity, nullptr);
  // A message that does not fit makes the call return 0, so the result is empty, not cut.
  if (n >= capacity) n = capacity - 1;
  out[n] = 0;
  return n;
}

}  // namespace plat
