/*
 * Reads memory and processor time for the system, the process and the calling thread, and names
 * that thread. The reading functions fill their outputs after the system call has succeeded, so on
 * false the caller's values are unchanged. Times are raw counts of 100 ns.
 */
#include "platform/measurements.h"

#include <windows.h>
#include <psapi.h>

#include <mutex>

namespace plat {

namespace {

// Joins the two halves: high 1 and low 5 give 4294967301.
uint64_t Ticks(const FILETIME& t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFn ThreadDescriptionSetter() {
  static std::once_flag once;
  static SetThreadDescriptionFn fn = nullptr;
  // The function is looked up at run time because older Windows lacks it, and a direct import
  // would stop the program from loading there. The result is kept, null included.
  std::call_once(once, [] {
    if (HMODULE kernel = ::LoadLibraryA("kernel32.dll"))
      fn = reinterpret_cast<SetThreadDescriptionFn>(
          reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  });
  return fn;
}

}  // namespace

bool SystemMemory(uint64_t* total, uint64_t* available) {
  MEMORYSTATUSEX status;
  // The call fails unless the structure's size is filled in first.
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return false;
  *total = status.ullTotalPhys;
  *available = status.ullAvailPhys;
  return true;
}

bool ProcessMemory(uint64_t* privateBytes, uint64_t* workingSet, uint64_t* pageFaults) {
  PROCESS_MEMORY_COUNTERS_EX counters;
  counters.cb = sizeof counters;
  // PrivateUsage exists just in the extended structure; the size passed tells the system to fill
  // it, hence the cast.
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                 sizeof counters))
    return false;
  *privateBytes = counters.PrivateUsage;
  *workingSet = counters.WorkingSetSize;
  *pageFaults = counters.PageFaultCount;
  return true;
}

bool SystemTimes(uint64_t* kernel, uint64_t* user) {
  FILETIME idle, k, u;
  // The system's kernel time includes idle time, so kernel plus user is the whole elapsed
  // processor time.
  if (!::GetSystemTimes(&idle, &k, &u)) return false;
  *kernel = Ticks(k);
  *user = Ticks(u);
  return true;
}

bool ProcessTimes(uint64_t* kernel, uint64_t* user) {
  FILETIME created, exited, k, u;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &k, &u)) return false;
  *kernel = Ticks(k);
  *user = Ticks(u);
  return true;
}

bool ThreadTimes(uint64_t* kernel, uint64_t* user) {
  FILETIME created, exited, k, u;
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &k, &u)) return false;
  *kernel = Ticks(k);
  *user = Ticks(u);
  return true;
}

void SetCurrentThreadDescription(const char16_t* name) {
  // Without the system function this does nothing. A null name sets an empty description.
  if (SetThreadDescriptionFn fn = ThreadDescriptionSetter())
    fn(::GetCurrentThread(), reinterpret_cast<PCWSTR>(name ? name : u""));
}

void CurrentThreadDescription(char* out, uint32_t capacity) {
  // The description is not read back; the caller gets an empty string.
  if (out && capacity) out[0] = 0;
}

}  // namespace plat
