#include "base/dates.h"

#include "platform/time.h"

namespace adt {

namespace {

constexpr int32_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int32_t kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Day 1 of this count is 0001-01-01; day 0 of the date count is 1899-12-30.
constexpr int32_t kDaysTo18991230 = 693594;
constexpr int32_t kMinDay = 1 - kDaysTo18991230;                 // 0001-01-01
constexpr int32_t kMaxDay = INT32_MAX - kDaysTo18991230;         // the count still fits

bool IsLeapYear(int32_t year) {
  const auto mod = [](int32_t a, int32_t b) { return (a % b + b) % b; };
  return mod(year, 4) == 0 && (mod(year, 100) != 0 || mod(year, 400) == 0);
}

}  // namespace

int32_t DaysInMonth(int32_t month, int32_t year) {
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kMonthLength[month - 1];
}

int32_t EncodeDate(const DateTimeParts& date) {
  const int32_t y = date.year - 1;
  const int32_t m = date.month;
  const int32_t before = m >= 1 && m <= 12 ? kDaysBefore[m - 1] : 0;
  const int32_t days = before + y * 365 + y / 4 - y / 100 + y / 400 + date.day;
  return m > 2 && m <= 12 && IsLeapYear(date.year) ? days - kDaysTo18991230 + 1 : days - kDaysTo18991230;
}

void DecodeDate(int32_t day, DateTimeParts* out) {
  if (!out) return;
  *out = DateTimeParts{};
  if (day < kMinDay || day > kMaxDay) return;
  int32_t rest = day + kDaysTo18991230 - 1;  // days since 0001-01-01
  const int32_t cycles = rest / 146097;
  rest %= 146097;
  int32_t centuries = rest / 36524;
  rest %= 36524;
  if (centuries == 4) {  // the last day of a 400-year cycle
    centuries = 3;
    rest += 36524;
  }
  const int32_t quads = rest / 1461;
  rest %= 1461;
  int32_t years = rest / 365;
  rest %= 365;
  if (years == 4) {  // the last day of a leap year
    years = 3;
    rest += 365;
  }
  const int32_t year = 1 + 400 * cycles + 100 * centuries + 4 * quads + years;
  int32_t month = 1;
  while (month < 12 && rest >= DaysInMonth(month, year)) rest -= DaysInMonth(month++, year);
  out->year = year;
  out->month = month;
  out->day = rest + 1;
}

double EncodeDateTime(const DateTimeParts& date) {
  const int32_t day = EncodeDate(date);
  const double fraction =
      (date.hour * 3600000.0 + date.minute * 60000.0 + date.second * 1000.0 + date.millisecond) / 86400000.0;
  return day < 0 ? day - fraction : day + fraction;
}

double NowDateTime() {
  plat::LocalTime now;
  plat::GetLocalTime(&now);
  DateTimeParts parts;
  parts.year = now.year;
  parts.month = now.month;
  parts.day = now.day;
  parts.hour = now.hour;
  parts.minute = now.minute;
  parts.second = now.second;
  parts.millisecond = now.millisecond;
  return EncodeDateTime(parts);
}

uint64_t WrapCountingTick::Read() noexcept {
  uint64_t state = state_.load();
  for (;;) {
    // The tick is read after the state, so a tick below the last one is a wrap.
    const uint32_t tick = source_();
    uint64_t wraps = state >> 32;
    if (tick < uint32_t(state)) ++wraps;
    const uint64_t next = (wraps << 32) | tick;
    if (next == state || state_.compare_exchange_weak(state, next)) return next;
    // Another thread moved the state on: read the tick again against the new state.
  }
}

namespace {

uint64_t FallbackTick() {
  static WrapCountingTick counter(&plat::TickCount32);
  return counter.Read();
}

uint64_t BindTickCount64();
std::atomic<plat::TickCount64Function> gTickCount64{&BindTickCount64};

// The first call picks the system's 64-bit tick, or the wrap counter when there is none.
uint64_t BindTickCount64() {
  plat::TickCount64Function f = plat::LookupTickCount64();
  if (!f) f = &FallbackTick;
  gTickCount64.store(f);
  return f();
}

}  // namespace

uint64_t TickCount64() { return gTickCount64.load()(); }

}  // namespace adt
