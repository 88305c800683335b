// Memory and processor-time measurements of the system, the process and the calling thread,
// and the system's description of the calling thread. Nothing here allocates.
#pragma once
#include <cstdint>

namespace plat {

// Physical memory in bytes. Windows: GlobalMemoryStatusEx; POSIX: MemTotal and MemAvailable
// of /proc/meminfo. False on failure (LastError() says why).
bool SystemMemory(uint64_t* total, uint64_t* available);

// The process's private bytes, working set bytes and page faults. Windows: the extended
// process memory counters; POSIX: VmData and VmRSS of /proc/self/status and the minor plus
// major faults of getrusage.
bool ProcessMemory(uint64_t* privateBytes, uint64_t* workingSet, uint64_t* pageFaults);

// Kernel and user time in 100-nanosecond units.
// The whole system: Windows GetSystemTimes (kernel time includes idle time); POSIX the first
// line of /proc/stat, idle and I/O wait counted as kernel time as Windows counts them.
bool SystemTimes(uint64_t* kernel, uint64_t* user);
// The process: GetProcessTimes / getrusage(RUSAGE_SELF).
bool ProcessTimes(uint64_t* kernel, uint64_t* user);
// The calling thread: GetThreadTimes / getrusage(RUSAGE_THREAD).
bool ThreadTimes(uint64_t* kernel, uint64_t* user);

// Sets the system's description of the calling thread (0-terminated UTF-16). Windows:
// SetThreadDescription when kernel32 has it (looked up once), else nothing; POSIX:
// pthread_setname_np with the UTF-8 text cut to the 15 bytes Linux keeps (never inside a
// character). Results are not reported.
void SetCurrentThreadDescription(const char16_t* name);

// POSIX: the calling thread's name as the system keeps it (tests). Windows: empty.
void CurrentThreadDescription(char* out, uint32_t capacity);

}  // namespace plat
