// Per-thread tallies and slots: each thread sees its own, a slot's value is freed when its thread
// ends, and neither touches the system's last error.
#include "platform/thread_tally.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/errors.h"
#include "platform/threads.h"

namespace {

std::atomic<int> gFreed{0};
void CountFree(void* value) {
  if (value) gFreed.fetch_add(*static_cast<int*>(value));
  delete static_cast<int*>(value);
}
plat::ThreadSlot gSlot(&CountFree);

// Runs f on a new thread and waits for it to end.
template <typename F>
void OnThread(F f) {
  plat::ThreadHandle t = plat::CreateThread(
      [](void* arg) -> uint32_t {
        (*static_cast<F*>(arg))();
        return 0;
      },
      &f, nullptr);
  ASSERT_NE(t, 0);
  ASSERT_TRUE(plat::WaitThread(t, 10000));
  plat::CloseThread(t);
}

TEST(ThreadTally, EachThreadCountsForItself) {
  const uint32_t mine = plat::ThreadTally(0);
  plat::AddThreadTally(0, 5);
  plat::AddThreadTally(1, -1);
  uint32_t seen0 = 99, seen1 = 99, after = 0;
  OnThread([&] {
    seen0 = plat::ThreadTally(0);
    seen1 = plat::ThreadTally(1);
    plat::AddThreadTally(0, 7);
    after = plat::ThreadTally(0);
  });
  EXPECT_EQ(seen0, 0u);
  EXPECT_EQ(seen1, 0u);
  EXPECT_EQ(after, 7u);
  EXPECT_EQ(plat::ThreadTally(0), mine + 5);
  plat::AddThreadTally(0, -5);
  plat::AddThreadTally(1, 1);
}

TEST(ThreadSlot, ValuesAreTheThreadsOwnAndFreedWhenItEnds) {
  gFreed = 0;
  void* seen = &gFreed;
  OnThread([&] {
    seen = gSlot.Get();
    gSlot.Set(new int(3));
  });
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(gFreed.load(), 3);
  EXPECT_EQ(gSlot.Get(), nullptr);  // this thread set nothing
  OnThread([] { gSlot.Set(nullptr); });
  EXPECT_EQ(gFreed.load(), 3);
}

TEST(ThreadSlot, LastErrorIsLeftAsItWas) {
  plat::SetLastError(1234);
  plat::AddThreadTally(0, 1);
  (void)plat::ThreadTally(0);
  plat::AddThreadTally(0, -1);
  EXPECT_TRUE(gSlot.Set(new int(0)));
  EXPECT_NE(gSlot.Get(), nullptr);
  EXPECT_EQ(plat::LastError(), 1234u);
  CountFree(gSlot.Get());
  gSlot.Set(nullptr);
}

}  // namespace
