// Local time and tick counts.
#pragma once
#include <cstdint>

namespace plat {

struct LocalTime {
  int32_t year, month, day, hour, minute, second, millisecond;
};
void GetLocalTime(LocalTime* out);

// The 32-bit millisecond tick (wraps after 49.7 days).
uint32_t TickCount32();
// The system's 64-bit tick function, or null when the system has none.
using TickCount64Function = uint64_t (*)();
TickCount64Function LookupTickCount64();

}  // namespace plat
