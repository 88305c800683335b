/*
 * Checks stack capture, thread dumps, guarded calls and assertion reports, mostly by searching the
 * produced text for functions known to be on the stack. Tests that look into another thread share
 * two atomic flags with it: the thread reports that it is parked, the test inspects it, then
 * releases it, waits and closes the handle. The assertion tests collect log lines in a shared
 * vector through LogCallback.
 */
#include "base/callstack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/assert.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "platform/callstack.h"
#include "platform/threads.h"

namespace {

std::mutex gLogLock;
// Nothing empties this vector between tests. LogsTheTrimmedSiteAndThrows expects exactly two
// entries, so it must be the first test in the process to install Sink.
std::vector<std::string> gLog;
void Sink(int, const char* text) {
  std::lock_guard<std::mutex> lock(gLogLock);
  gLog.push_back(text);
}

// Inlined, this function would have no frame of its own, and the searches for its name would fail.
__attribute__((noinline)) adt::CallStack CaptureInNamedFunction() {
  adt::CallStack stack;
  stack.Capture();
  asm volatile("");  // keeps the call from becoming a tail call
  return stack;
}

TEST(CallStackTest, CapturedFramesNameOurFunctions) {
  const adt::CallStack stack = CaptureInNamedFunction();
  ASSERT_GT(stack.FrameCount(), 2u);
  adt::StringBuilder out;
  stack.Format(out, "\tat ");
  const std::string text = out.Data();
  // rfind with start position 0 can match only at index 0, so this is a prefix test.
  EXPECT_EQ(text.rfind("\n\tat [", 0), 0u) << text;
  EXPECT_NE(text.find("CaptureInNamedFunction"), std::string::npos) << text;
  EXPECT_NE(text.find("callstack_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find(" module: "), std::string::npos) << text;
}

TEST(CallStackTest, EveryExceptionCarriesItsStack) {
  try {
    throw adt::IOException("disk gone");
  } catch (const adt::Exception& e) {
    EXPECT_GT(e.Stack().FrameCount(), 0u);
    adt::StringBuilder out;
    adt::AppendExceptionText(e, out);
    const std::string text = out.Data();
    EXPECT_EQ(text.rfind("disk gone\n\tat [", 0), 0u) << text;
    EXPECT_NE(text.find("CallStackTest_EveryExceptionCarriesItsStack"), std::string::npos) << text;
  }
}

TEST(CallStackTest, SkipBeyondTheFramesAppendsNothing) {
  const adt::CallStack stack = CaptureInNamedFunction();
  adt::StringBuilder out;
  // Skipping as many frames as were captured leaves none to print, and the prefix is not written
  // either. The exact comparison below relies on out still being empty here.
  stack.Format(out, "\tat ", stack.FrameCount());
  EXPECT_EQ(out.Length(), 0);
  adt::CallStack empty;
  empty.errorText.AssignText("why");
  empty.Format(out, "\tat ");
  EXPECT_STREQ(out.Data(), "CallStackError: why");
}

TEST(CallStackTest, TrimSourcePath) {
  EXPECT_STREQ(adt::TrimSourcePath(nullptr), "");
  // The result starts at the src directory and keeps its separators, forward or backward. A path
  // without such a directory comes back whole, as in the last case.
  EXPECT_STREQ(adt::TrimSourcePath("C:\\work\\src\\base\\a.cpp"), "src\\base\\a.cpp");
  EXPECT_STREQ(adt::TrimSourcePath("/home/b/src/kit/sshecc.c"), "src/kit/sshecc.c");
  EXPECT_STREQ(adt::TrimSourcePath("C:\\work\\base\\a.cpp"), "C:\\work\\base\\a.cpp");
}

std::atomic<bool> gParked{false};
std::atomic<bool> gRelease{false};
__attribute__((noinline)) void ParkedInNamedFunction() {
  // Set from inside the function, so a test that sees the flag knows this frame is already on the
  // thread's stack.
  gParked = true;
  while (!gRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  asm volatile("");
}

uint32_t ParkThread(void*) {
  ParkedInNamedFunction();
  return 0;
}

TEST(CallStackTest, DumpOfAnotherThreadShowsWhereItIs) {
  uint32_t id = 0;
  plat::ThreadHandle h = plat::CreateThread(ParkThread, nullptr, &id);
  ASSERT_NE(h, 0);
  while (!gParked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  adt::StringBuilder out;
  // Must run before gRelease is set, while the thread still loops in ParkedInNamedFunction.
  adt::DumpThreadStack(out, h);
  const std::string text = out.Data();
  EXPECT_EQ(text.rfind("Stack [", 0), 0u) << text;
  EXPECT_NE(text.find("ParkedInNamedFunction"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  gRelease = true;
  EXPECT_TRUE(plat::WaitThread(h, 5000));  // resumed: it runs on to its end
  plat::CloseThread(h);

  adt::StringBuilder self;
  adt::DumpThreadStack(self);  // the calling thread is never suspended
  EXPECT_NE(std::string(self.Data()).find("CallStackTest_DumpOfAnotherThreadShowsWhereItIs"), std::string::npos)
      << self.Data();
}

std::vector<uint64_t> Frames(const adt::CallStack& stack) {
  std::vector<uint64_t> frames;
  for (uint64_t i = 0; i < stack.FrameCount(); ++i) frames.push_back(stack.Frame(i));
  return frames;
}

adt::CallStack gThreadStack;
uint32_t CaptureOnAThread(void*) {
  gThreadStack = CaptureInNamedFunction();
  return 0;
}

// The walk ends at the outermost frame: a zero return address (and what lies behind it) is
// no frame.
TEST(CallStackTest, NoFrameIsAZeroAddress) {
  const std::vector<uint64_t> own = Frames(CaptureInNamedFunction());
  ASSERT_FALSE(own.empty());
  for (uint64_t frame : own) EXPECT_NE(frame, 0u);

  uint32_t id = 0;
  plat::ThreadHandle h = plat::CreateThread(CaptureOnAThread, nullptr, &id);
  ASSERT_NE(h, 0);
  EXPECT_TRUE(plat::WaitThread(h, 5000));
  plat::CloseThread(h);
  const std::vector<uint64_t> thread = Frames(gThreadStack);
  ASSERT_FALSE(thread.empty());
  for (uint64_t frame : thread) EXPECT_NE(frame, 0u);

  // DumpOfAnotherThreadShowsWhereItIs leaves both flags true. Without this reset the new thread
  // could leave its loop at once, and the wait below could pass before it has parked.
  gParked = false;
  gRelease = false;
  h = plat::CreateThread(ParkThread, nullptr, &id);
  ASSERT_NE(h, 0);
  while (!gParked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint64_t frames[64];
  uint32_t count = 0;
  // A failed EXPECT does not end the test, so the parked thread is still released and waited for.
  // An ASSERT would return with the thread still looping.
  EXPECT_TRUE(plat::CaptureThreadStack(h, frames, 64, &count));
  gRelease = true;
  EXPECT_TRUE(plat::WaitThread(h, 5000));
  plat::CloseThread(h);
  ASSERT_GT(count, 0u);
  for (uint32_t i = 0; i < count; ++i) EXPECT_NE(frames[i], 0u) << i;
}

// Faults on purpose: the sanitizer must not stop the store before the hardware does.
__attribute__((noinline, no_sanitize("null"))) void WriteThroughNull(void*) {
  volatile int* volatile p = nullptr;  // not provably null to the optimiser
  *p = 7;
  asm volatile("");
}

// The divisor comes through a pointer and a volatile, so the division cannot be folded at compile
// time.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) void DivideByZero(void* arg) {
  volatile int zero = *static_cast<int*>(arg);
  volatile int result = 10 / zero;
  (void)result;
}

void ReturnsNormally(void* arg) { *static_cast<int*>(arg) = 1; }

TEST(GuardTest, SystemExceptionsAreCaughtWithTheirStack) {
  plat::GuardFault fault{};
  EXPECT_FALSE(plat::RunGuarded(WriteThroughNull, nullptr, &fault));
  EXPECT_EQ(fault.code, 0xC0000005u);
  adt::StringBuilder out;
  adt::DumpFrames(out, fault.frames, fault.frameCount);
  EXPECT_NE(std::string(out.Data()).find("WriteThroughNull"), std::string::npos) << out.Data();
  EXPECT_NE(std::string(out.Data()).find("GuardTest_SystemExceptionsAreCaughtWithTheirStack"), std::string::npos)
      << out.Data();

  int zero = 0;
  EXPECT_FALSE(plat::RunGuarded(DivideByZero, &zero, &fault));
  EXPECT_EQ(fault.code, 0xC0000094u);

  int value = 0;
  EXPECT_TRUE(plat::RunGuarded(ReturnsNormally, &value, &fault));
  EXPECT_EQ(value, 1);
  // A C++ exception passes through and leaves no guard behind.
  EXPECT_THROW(plat::RunGuarded([](void*) { throw adt::Exception("through"); }, nullptr, &fault), adt::Exception);
  // A fault is still caught after an exception has unwound through RunGuarded.
  EXPECT_FALSE(plat::RunGuarded(WriteThroughNull, nullptr, &fault));
}

TEST(AssertTest, LogsTheTrimmedSiteAndThrows) {
  adt::LogCallback = Sink;
  try {
    adt::AssertFailed("n > 0", "/build/kit/src/crypto/ecc.c", 42);
    FAIL() << "no throw";
  } catch (const adt::Exception& e) {
    EXPECT_STREQ(e.what(), "ASSERT: n > 0 at src/crypto/ecc.c:42");
  }
  adt::LogCallback = nullptr;
  // The message and the stack arrive as two separate log lines, message first. ASSERT stops the
  // test here if either is missing, before the indexing below.
  ASSERT_EQ(gLog.size(), 2u);
  EXPECT_EQ(gLog[0], "ASSERT: n > 0 at src/crypto/ecc.c:42");
  EXPECT_EQ(gLog[1].rfind("\n[", 0), 0u) << gLog[1];
}

TEST(AssertTest, WideTextsAreConverted) {
  adt::LogCallback = Sink;  // its lines stay out of the log files
  try {
    // The wide character 0x0416 becomes the single byte 0xC6, its code in Windows-1251; plain
    // truncation would give 0x16. The path is trimmed as well, from C:\p\src\a.c to src\a.c.
    adt::WideAssertAdapter(L"x \x0416", L"C:\\p\\src\\a.c", 7);
    FAIL() << "no throw";
  } catch (const adt::Exception& e) {
    EXPECT_STREQ(e.what(), "ASSERT: x \xC6 at src\\a.c:7");
  }
  adt::LogCallback = nullptr;
}

}  // namespace
