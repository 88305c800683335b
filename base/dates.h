// Dates as doubles: whole days since 1899-12-30 plus the fraction of the day.
#pragma once
#include <atomic>
#include <cstdint>

namespace adt {

struct DateTimeParts {
  int32_t millisecond = 0;
  int32_t second = 0;
  int32_t minute = 0;
  int32_t hour = 0;
  int32_t day = 0;    // 1-31
  int32_t month = 0;  // 1-12
  int32_t year = 0;
};

int32_t DaysInMonth(int32_t month, int32_t year);
int32_t EncodeDate(const DateTimeParts& date);
void DecodeDate(int32_t day, DateTimeParts* out);
double EncodeDateTime(const DateTimeParts& date);
double NowDateTime();
// Milliseconds since the system started; monotonic, 64-bit.
uint64_t TickCount64();

// The 64-bit tick of systems without one: counts the wraps of a 32-bit tick source.
// TickCount64 keeps one process-wide counter over the system's 32-bit tick. The wrap count
// and the last tick seen are one atomic word, so a thread never pairs a new wrap count with
// an old tick (which would count the wrap twice).
class WrapCountingTick {
 public:
  using Source = uint32_t (*)();
  explicit WrapCountingTick(Source source) noexcept : source_(source) {}
  uint64_t Read() noexcept;

 private:
  Source source_;
  std::atomic<uint64_t> state_{0};  // wrap count << 32 | last tick
};

}  // namespace adt
