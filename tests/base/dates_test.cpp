/*
 * Checks the conversion between calendar dates and day numbers counted from 30 December 1899, and
 * the 64-bit millisecond tick built on a 32-bit one. The date tests combine a table of known days
 * with a full encode and decode sweep, then probe the limits and the sign rule for times. The tick
 * tests feed WrapCountingTick from sources that keep their state in globals, so each test sets
 * that state before it makes its reader.
 */
#include "base/dates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/time.h"

namespace adt {
namespace {

// The values are stored as given, without a range check, and the time defaults to midnight.
DateTimeParts Date(int32_t year, int32_t month, int32_t day, int32_t hour = 0, int32_t minute = 0, int32_t second = 0,
                   int32_t millisecond = 0) {
  DateTimeParts d;
  d.year = year;
  d.month = month;
  d.day = day;
  d.hour = hour;
  d.minute = minute;
  d.second = second;
  d.millisecond = millisecond;
  return d;
}

struct DayCase {
  int32_t year, month, day, number;
};

// Day 0 is 30 December 1899 and earlier days are negative. 28 February 1900 is 60 and 1 March is
// 61, since 1900 is not a leap year.
constexpr DayCase kDays[] = {
    {1899, 12, 30, 0},      {1899, 12, 29, -1},    {1900, 1, 1, 2},       {1900, 2, 28, 60},
    {1900, 3, 1, 61},       {2000, 2, 29, 36585},  {2000, 3, 1, 36586},   {2000, 12, 31, 36891},
    {2024, 2, 29, 45351},   {2024, 3, 1, 45352},   {1970, 1, 1, 25569},   {1, 1, 1, -693593},
    {1600, 12, 31, -109206}, {9999, 12, 31, 2958465},
};

TEST(Dates, EncodeAndDecodeKnownDays) {
  for (const DayCase& c : kDays) {
    // A time of day is passed along to show that EncodeDate ignores it.
    EXPECT_EQ(EncodeDate(Date(c.year, c.month, c.day, 13, 14, 15, 16)), c.number) << c.year << "-" << c.month;
    // The sevens make a field that DecodeDate leaves unwritten visible.
    DateTimeParts d = Date(7, 7, 7, 7, 7, 7, 7);
    DecodeDate(c.number, &d);
    EXPECT_EQ(d.year, c.year) << c.number;
    EXPECT_EQ(d.month, c.month) << c.number;
    EXPECT_EQ(d.day, c.day) << c.number;
    EXPECT_EQ(d.hour + d.minute + d.second + d.millisecond, 0) << "time fields are cleared";
  }
}

TEST(Dates, DecodeInvertsEncodeOverTheWholeCalendar) {
  DateTimeParts d;
  // Runs from 1 January of year 1 to 31 December 9999. The assertions stop at the first bad day
  // instead of reporting millions.
  for (int32_t n = -693593; n <= 2958465; ++n) {
    DecodeDate(n, &d);
    ASSERT_EQ(EncodeDate(d), n);
    ASSERT_GE(d.day, 1);
    ASSERT_LE(d.day, DaysInMonth(d.month, d.year));
  }
}

TEST(Dates, DecodeBounds) {
  const auto decoded = [](int32_t n) {
    DateTimeParts d = Date(7, 7, 7);
    DecodeDate(n, &d);
    return std::vector<int32_t>{d.year, d.month, d.day};
  };
  EXPECT_EQ(decoded(-693593), (std::vector<int32_t>{1, 1, 1}));
  EXPECT_EQ(decoded(-693594), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(decoded(INT32_MIN), (std::vector<int32_t>{0, 0, 0}));
  // Days outside the range decode to year, month and day 0. Counted from year 1, the last accepted
  // day is 2146790053 + 693593 = INT32_MAX - 1, so this one is just past the end.
  EXPECT_EQ(decoded(2146790054), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(decoded(INT32_MAX), (std::vector<int32_t>{0, 0, 0}));
  const std::vector<int32_t> last = decoded(2146790053);  // the largest day number decoded
  EXPECT_GT(last[0], 5000000);
  EXPECT_GE(last[1], 1);
  EXPECT_GE(last[2], 1);
  DecodeDate(0, nullptr);  // nothing happens
}

TEST(Dates, DaysInMonth) {
  // A month outside 1 to 12 has 0 days. The leap rule goes by divisibility for negative years too:
  // -4 and -400 are leap years, -100 is not.
  const struct {
    int32_t month, year, days;
  } cases[] = {{2, 1900, 28}, {2, 2000, 29}, {2, 2024, 29}, {2, 2023, 28}, {13, 2024, 0}, {0, 2024, 0},
               {1, 2024, 31}, {4, 2024, 30}, {12, 2024, 31}, {2, -4, 29},  {2, -100, 28}, {2, -400, 29}, {2, -1, 28}};
  for (const auto& c : cases) EXPECT_EQ(DaysInMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
}

TEST(Dates, EncodeDateTimeAddsTheTimeAwayFromZero) {
  // The day part is -1 and six hours are 0.25 of a day, subtracted because the day is negative: -1
  // - 0.25 = -1.25, not -0.75.
  EXPECT_DOUBLE_EQ(EncodeDateTime(Date(1899, 12, 29, 6)), -1.25);
  EXPECT_DOUBLE_EQ(EncodeDateTime(Date(1899, 12, 30, 12)), 0.5);
  EXPECT_DOUBLE_EQ(EncodeDateTime(Date(1900, 1, 1, 18)), 2.75);
  EXPECT_DOUBLE_EQ(EncodeDateTime(Date(2000, 3, 1, 23, 59, 59, 999)), 36586 + 86399999.0 / 86400000.0);
}

TEST(Dates, NowFollowsTheLocalClock) {
  const std::time_t t = std::time(nullptr);
  std::tm local = *std::localtime(&t);
  const double expected =
      EncodeDateTime(Date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec));
  // The five seconds cover the dropped fraction of a second and the time between the two clock
  // readings.
  EXPECT_NEAR(NowDateTime(), expected, 5.0 / 86400);
}

// A scripted 32-bit tick source.
std::vector<uint32_t> gTicks;
size_t gNextTick = 0;
// The checked at() throws if a reader asks for more ticks than were scripted.
uint32_t ScriptedTick() { return gTicks.at(gNextTick++); }

TEST(TickCount, WrapCountingContinuesPastTheThirtyTwoBitLimit) {
  gTicks = {0xFFFFFF00u, 0xFFFFFFFFu, 5, 5, 0x7FFFFFFFu, 3, 4};
  gNextTick = 0;
  WrapCountingTick tick(&ScriptedTick);
  const uint64_t k = 1ull << 32;
  // A value lower than the one before counts as a wrap: 5 after 0xFFFFFFFF adds 2^32, and 3 after
  // 0x7FFFFFFF adds it again. The repeated 5 is no wrap.
  const std::vector<uint64_t> expected = {0xFFFFFF00u, 0xFFFFFFFFu, k + 5, k + 5, k + 0x7FFFFFFFu, 2 * k + 3, 2 * k + 4};
  for (uint64_t want : expected) EXPECT_EQ(tick.Read(), want);
}

// A 32-bit source shared by threads: every call moves one millisecond on.
std::atomic<uint32_t> gSharedTick{0};
uint32_t SharedTick() { return gSharedTick.fetch_add(1); }

// Threads reading one counter while its source wraps must see one wrap, each thread its
// values in order; a wrap counted twice puts a value 49.7 days ahead.
TEST(TickCount, ThreadsReadingAcrossAWrapCountItOnce) {
  constexpr int kThreads = 8, kReads = 2000, kRounds = 40;
  const uint64_t k = 1ull << 32;
  for (int round = 0; round < kRounds; ++round) {
    // Half of the 16000 reads come before the limit, so the wrap falls in the middle of the round
    // while the threads are busy.
    const uint32_t start = 0xFFFFFFFFu - uint32_t(kThreads * kReads / 2);
    gSharedTick = start;
    WrapCountingTick tick(&SharedTick);
    std::atomic<int> ahead{0}, backwards{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        uint64_t previous = 0;
        for (int i = 0; i < kReads; ++i) {
          const uint64_t v = tick.Read();
          // A wrap counted twice gives at least 2 * 2^32, above this bound, and a missed one gives
          // a small value below start.
          if (v < start || v >= k + k / 2) ++ahead;
          if (v < previous) ++backwards;
          previous = v;
        }
      });
    for (auto& t : threads) t.join();
    ASSERT_EQ(ahead.load(), 0) << "round " << round;
    ASSERT_EQ(backwards.load(), 0) << "round " << round;
    // This read comes after 16000 others, so its source value is 7999 and the result should be
    // 2^32 + 7999.
    EXPECT_GE(tick.Read(), k);  // the wrap was counted
  }
}

TEST(TickCount, TheSystemTickIsMonotonicAndAgreesWithTheThirtyTwoBitTick) {
  const uint64_t a = TickCount64();
  const uint32_t low = plat::TickCount32();
  const uint64_t b = TickCount64();
  EXPECT_LE(a, b);
  // The unsigned difference stays right even if the 32-bit tick wraps between the two readings.
  EXPECT_LE(uint32_t(low - uint32_t(a)), 1000u);
  ASSERT_NE(plat::LookupTickCount64(), nullptr);
}

}  // namespace
}  // namespace adt
