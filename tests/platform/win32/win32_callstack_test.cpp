// Stack walks from a thread context.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/win32/unwind.h"

namespace {

// A context whose program counter is zero (a call through a null pointer) has no frames:
// a zero address is never reported as one.
TEST(WalkContext, ZeroProgramCounterGivesNoFrames) {
  CONTEXT context;
  std::memset(&context, 0, sizeof context);
  uint64_t frames[8] = {};
  EXPECT_EQ(plat::win32::WalkContext(context, frames, 8), 0u);
}

// The context of this thread gives frames up to the outermost one, none of them zero.
TEST(WalkContext, OwnContextHasNoZeroFrame) {
  CONTEXT context;
  std::memset(&context, 0, sizeof context);
  ::RtlCaptureContext(&context);
  uint64_t frames[64] = {};
  const uint32_t n = plat::win32::WalkContext(context, frames, 64);
  ASSERT_GT(n, 1u);
  for (uint32_t i = 0; i < n; ++i) EXPECT_NE(frames[i], 0u) << i;
}

}  // namespace
