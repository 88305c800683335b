/*
 * Answers local wall-clock time from the realtime clock and tick counts from the monotonic clock,
 * so that setting the system clock does not disturb the ticks.
 */
#include "platform/time.h"

#include <time.h>

namespace plat {

namespace {

uint64_t MonotonicMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

}  // namespace

void GetLocalTime(LocalTime* out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  out->year = t.tm_year + 1900;
  out->month = t.tm_mon + 1;
  out->day = t.tm_mday;
  out->hour = t.tm_hour;
  out->minute = t.tm_min;
  out->second = t.tm_sec > 59 ? 59 : t.tm_sec;  // Windows has no leap second
  out->millisecond = int32_t(ts.tv_nsec / 1000000);
}

// The cast keeps the low 32 bits: 4294967296 ms gives 0 again.
uint32_t TickCount32() { return uint32_t(MonotonicMilliseconds()); }

TickCount64Function LookupTickCount64() { return &MonotonicMilliseconds; }

}  // namespace plat
