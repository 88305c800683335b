// The console's commands against input and output files, with a recording Java side.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/threads.h"
#include "host/agent_state.h"
#include "host/console_thread.h"
#include "agentlib/settings.h"
#include "platform/threads.h"

using host::Settings;

namespace {

// Notes the calls in order instead of needing a JVM. With heapNull set, DumpHeap returns false and
// leaves the text untouched, as if there were no heap text.
struct RecordingJava : host::ConsoleJavaSide {
  std::vector<std::string> calls;
  bool heapNull = false;
  void DumpThreads() override { calls.push_back("dumpThreads"); }
  void LogThreadList() override { calls.push_back("logThreadList"); }
  bool DumpHeap(adt::String& text) override {
    calls.push_back("dumpHeap");
    if (heapNull) return false;
    text = adt::String("heap used=42");
    return true;
  }
};

// Printed once at the start of a run, followed by the help text; the tests compare the whole
// output, so a change in either text shows up in nearly all of them.
const std::string kBanner = "\nqvx64 version 5.2.3115r5 x64  $Revision$\n";
const std::string kHelp =
    "Type <h> for help\nType <q> for quit\nType <t> for thread list\nType <c> for client list\n"
    "Type <m> for metabase info\nType <dump> for dump java heap\n";

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A quit command changes these globals, so they are set back before a test.
    host::ResetAgentSettings();
    host::TerminateRequested = false;
    host::TerminationReason = host::kUnknownTerminationReason;
  }
  // Runs the console over the input; its whole output.
  std::string Run(const std::string& input) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    // Needed between writing and reading the same stream; it also moves back to the first byte of
    // the input.
    std::rewind(in);
    host::ConsoleThread console(in, out, &java_);
    // Called directly and not started as a thread, so the output is complete when it returns.
    console.Run();
    std::string text;
    std::rewind(out);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    std::fclose(in);
    std::fclose(out);
    return text;
  }

  // Lives for the whole test, so calls add up over several runs unless they are cleared.
  RecordingJava java_;
};

TEST_F(ConsoleTest, CommandTable) {
  const struct {
    const char* input;
    bool debug, safe;
    std::string answer;  // between the prompt and the next prompt
    std::vector<std::string> calls;
  } cases[] = {
      {"h\n", false, false, kHelp, {}},
      {"H\r\n", false, false, kHelp, {}},
      {"xyz\n", false, false, "", {}},
      {"\n", false, false, "", {}},
      {"m\n", false, false, "", {}},
      {"m\n", true, true, "debug mode\nsafe mode\n", {}},
      {"M\n", false, true, "safe mode\n", {}},
      {"c\n", false, false, "\r\n", {"logThreadList"}},
      {"dump\n", false, false, "heap used=42\n\r\n", {"dumpHeap"}},
      {"DUMP\n", false, false, "heap used=42\n\r\n", {"dumpHeap"}},
      {"dum\n", false, false, "", {}},
      {"dump", false, false, "heap used=42\n\r\n", {"dumpHeap"}},  // no line end: nothing is cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Settings.DebugMode = c.debug;
    Settings.SafeMode = c.safe;
    java_.calls.clear();
    // Active modes are also printed at the start, before the first prompt, so "m" shows them a
    // second time.
    const std::string modes = std::string(c.debug ? "debug mode\n" : "") + (c.safe ? "safe mode\n" : "");
    // The second prompt appears because the console goes on after a command and only then meets
    // the end of the input.
    EXPECT_EQ(Run(c.input), kBanner + kHelp + modes + "\n>" + c.answer + "\n>");
    EXPECT_EQ(java_.calls, c.calls);
    EXPECT_FALSE(host::TerminateRequested);
  }
}

TEST_F(ConsoleTest, DumpWithoutHeapTextWritesOnlyTheLineEnd) {
  java_.heapNull = true;
  // Only the heap text and its own line end are missing; the closing line end is still written.
  EXPECT_EQ(Run("dump\n"), kBanner + kHelp + "\n>\r\n\n>");
}

TEST_F(ConsoleTest, QuitStoresTheReasonAndEnds) {
  // The "h" after "Q" would print the help again if it were read. The second input has no line end
  // and must still quit.
  for (const char* input : {"Q\nh\n", "q"}) {
    SCOPED_TRACE(input);
    // Cleared in each round so that the second input has to raise the flag by itself.
    host::TerminateRequested = false;
    EXPECT_EQ(Run(input), kBanner + kHelp + "\n>");  // nothing read after q
    EXPECT_TRUE(host::TerminateRequested);
    EXPECT_STREQ(host::TerminationReason.load(), "Запрос на завершение агента по команде консоли агента(q)"_w1251);
  }
}

TEST_F(ConsoleTest, LongLineArrivesInPieces) {
  // 99 characters, then "h": the piece of 99 is no command, the rest is.
  EXPECT_EQ(Run(std::string(99, 'x') + "h\n"), kBanner + kHelp + "\n>" + "\n>" + kHelp + "\n>");
}

// A registered thread that waits without its stop check, so its pulse stays 0.
struct IdleThread : adt::DorvanThread {
  std::atomic<bool>* release;
  // The list prints these two values, so type 6 and op 9 reappear as "type=006" and "op=9".
  explicit IdleThread(std::atomic<bool>* r, int32_t t) : release(r) { type = t; op = 9; }
  void Run() override {
    while (!release->load()) plat::Sleep(5);
  }
};
// Derives from the plain thread class, without type or pulse, so the list can only call it
// "unknown thread".
struct PlainThread : adt::Thread {
  std::atomic<bool>* release;
  explicit PlainThread(std::atomic<bool>* r) : release(r) {}
  void Run() override {
    while (!release->load()) plat::Sleep(5);
  }
};

TEST_F(ConsoleTest, ThreadListNamesEveryRegisteredThread) {
  // Declared outside the inner scope so that the flag outlives the task list whose threads keep
  // reading it.
  std::atomic<bool> release{false};
  std::string expected;
  {
    adt::GenericTaskList tasks;
    auto* idle = new IdleThread(&release, 6);
    auto* plain = new PlainThread(&release);
    // Each thread enters the registry from its own start: one after the other, for a known order.
    tasks.Start(idle);
    while (idle->state.load() != adt::Thread::kRunning) plat::Sleep(5);
    tasks.Start(plain);
    while (plain->state.load() != adt::Thread::kRunning) plat::Sleep(5);
    const std::string output = Run("t\n");
    // Only set after the run, since both threads must still be alive and registered while the list
    // is written.
    release = true;
    // Registry order: the newest first.
    char line[96];
    // The thread id is printed in upper-case hexadecimal, the type padded to three digits.
    std::snprintf(line, sizeof line, "type=006 pulse=0 op=9 (win_id=%X) \r\n", unsigned(idle->id.load()));
    expected = kBanner + kHelp + "\n>" + "C-threads:\n" + "unknown thread\r\n" + line + "  count=2 \r\n" +
               "J-threads:\n" + "\n>";
    EXPECT_EQ(output, expected);
  }
  // The recorder writes nothing, so the "J-threads:" part above is empty and the call is proved
  // here.
  EXPECT_EQ(java_.calls, std::vector<std::string>{"dumpThreads"});
}

TEST_F(ConsoleTest, EndOfInputEndsTheConsoleOnly) {
  EXPECT_EQ(Run(""), kBanner + kHelp + "\n>");
  // Unlike "q", running out of input leaves the agent itself running.
  EXPECT_FALSE(host::TerminateRequested);
}

}  // namespace
