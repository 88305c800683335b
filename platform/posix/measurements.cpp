/*
 * Measures memory and processor time and sets or reads the calling thread's name. Memory figures
 * and system-wide times are parsed from /proc texts, while process and thread times come from
 * getrusage. Sizes leave here in bytes and times in units of 100 ns. Outputs count only when a
 * function returns true, since some may be stored before a later step fails.
 */
#include "platform/measurements.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"

namespace plat {

namespace {

// Reads a small /proc file into buf (0-terminated); false with LastError set.
bool ReadProcFile(const char* path, char* buf, size_t capacity) {
  int fd;
  do fd = ::open(path, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastError(ErrnoToWin32(errno));
    return false;
  }
  size_t n = 0;
  // Reads on until the file ends or only the terminator's byte is left. A longer file is cut,
  // which suits callers that need just its start.
  while (n + 1 < capacity) {
    const ssize_t r = ::read(fd, buf + n, capacity - 1 - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += size_t(r);
  }
  ::close(fd);
  buf[n] = 0;
  return true;
}

// The number after "key:" in a /proc status-like text, times unit (kB lines give bytes).
bool FindValue(const char* text, const char* key, uint64_t unit, uint64_t* out) {
  const size_t k = std::strlen(key);
  for (const char* line = text; line && *line;) {
    // The key must start the line and be followed at once by the colon, so it cannot match a
    // longer name that begins with it. "VmRSS: 2048 kB" with unit 1024 gives 2097152.
    if (std::strncmp(line, key, k) == 0 && line[k] == ':') {
      *out = std::strtoull(line + k + 1, nullptr, 10) * unit;
      return true;
    }
    line = std::strchr(line, '\n');
    if (line) ++line;
  }
  SetLastError(kErrorNotSupported);
  return false;
}

// One second and 5 microseconds give 10000050.
uint64_t Ticks100ns(const timeval& t) { return uint64_t(t.tv_sec) * 10000000ull + uint64_t(t.tv_usec) * 10ull; }

bool Usage(int who, uint64_t* kernel, uint64_t* user) {
  rusage u;
  if (::getrusage(who, &u) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return false;
  }
  *kernel = Ticks100ns(u.ru_stime);
  *user = Ticks100ns(u.ru_utime);
  return true;
}

}  // namespace

bool SystemMemory(uint64_t* total, uint64_t* available) {
  char text[4096];
  if (!ReadProcFile("/proc/meminfo", text, sizeof text)) return false;
  return FindValue(text, "MemTotal", 1024, total) && FindValue(text, "MemAvailable", 1024, available);
}

bool ProcessMemory(uint64_t* privateBytes, uint64_t* workingSet, uint64_t* pageFaults) {
  char text[4096];
  if (!ReadProcFile("/proc/self/status", text, sizeof text)) return false;
  if (!FindValue(text, "VmData", 1024, privateBytes) || !FindValue(text, "VmRSS", 1024, workingSet)) return false;
  // The status text has no fault counts, so they come from getrusage, minor and major faults added
  // together.
  rusage u;
  if (::getrusage(RUSAGE_SELF, &u) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return false;
  }
  *pageFaults = uint64_t(u.ru_minflt) + uint64_t(u.ru_majflt);
  return true;
}

bool SystemTimes(uint64_t* kernel, uint64_t* user) {
  char text[512];  // the first line is all that is needed
  if (!ReadProcFile("/proc/stat", text, sizeof text)) return false;
  // The blank picks the line with the totals and rules out one for a single processor, such as
  // "cpu0".
  if (std::strncmp(text, "cpu ", 4) != 0) {
    SetLastError(kErrorNotSupported);
    return false;
  }
  // user nice system idle iowait irq softirq steal
  uint64_t v[8] = {};
  char* p = text + 4;
  // strtoull moves p past each number; where no number follows it gives 0, so absent fields count
  // as nothing.
  for (uint64_t& x : v) x = std::strtoull(p, &p, 10);
  const long hz = ::sysconf(_SC_CLK_TCK);
  // At 100 ticks per second a tick is 100000 units, also the fallback when the rate is unknown.
  // Idle and I/O wait are added to kernel time below, as Windows includes idle time there.
  const uint64_t unit = hz > 0 ? 10000000ull / uint64_t(hz) : 100000ull;
  *user = (v[0] + v[1]) * unit;
  *kernel = (v[2] + v[3] + v[4] + v[5] + v[6]) * unit;
  return true;
}

bool ProcessTimes(uint64_t* kernel, uint64_t* user) { return Usage(RUSAGE_SELF, kernel, user); }
bool ThreadTimes(uint64_t* kernel, uint64_t* user) { return Usage(RUSAGE_THREAD, kernel, user); }

void SetCurrentThreadDescription(const char16_t* name) {
  // Linux limits a thread name to 15 bytes and the terminator.
  char utf8[16];
  size_t n = 0;
  for (const char16_t* p = name; p && *p; ++p) {
    uint32_t cp = *p;
    // Looking at p[1] stays inside the text, as it is the terminator at worst. The pair D83D DE00
    // becomes 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form, so the replacement character stands in.
      cp = 0xFFFD;
    }
    char c[4];
    size_t k;
    if (cp < 0x80) {
      c[0] = char(cp);
      k = 1;
    } else if (cp < 0x800) {
      c[0] = char(0xC0 | cp >> 6);
      c[1] = char(0x80 | (cp & 0x3F));
      k = 2;
    } else if (cp < 0x10000) {
      c[0] = char(0xE0 | cp >> 12);
      c[1] = char(0x80 | ((cp >> 6) & 0x3F));
      c[2] = char(0x80 | (cp & 0x3F));
      k = 3;
    } else {
      c[0] = char(0xF0 | cp >> 18);
      c[1] = char(0x80 | ((cp >> 12) & 0x3F));
      c[2] = char(0x80 | ((cp >> 6) & 0x3F));
      c[3] = char(0x80 | (cp & 0x3F));
      k = 4;
    }
    // Stops before a character that does not fit whole, so the name never ends in half a sequence:
    // of eight two-byte letters seven are kept.
    if (n + k > sizeof utf8 - 1) break;
    std::memcpy(utf8 + n, c, k);
    n += k;
  }
  utf8[n] = 0;
  ::pthread_setname_np(::pthread_self(), utf8);
}

void CurrentThreadDescription(char* out, uint32_t capacity) {
  if (!out || capacity == 0) return;
  out[0] = 0;
  if (::pthread_getname_np(::pthread_self(), out, capacity) != 0) out[0] = 0;
}

}  // namespace plat
