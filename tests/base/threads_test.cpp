/*
 * Runs real threads through adt's task list, thread registry and mutex, and checks the states,
 * counters, log records and .err text they leave behind. A TestThread carries a body given by the
 * test, GenericTaskList::Start sets it going, and WaitFor polls its atomics until the wanted state
 * shows. Log text travels through adt::LogCallback to Sink and into gLog, which the tests read
 * back as a copy. MutexTest swaps the mutex's clock for ScriptedClock, so a wait has an exact
 * length whatever the machine's speed. gLog and the clock variables are shared by the whole
 * process, so SetUp and Contend reset them before use.
 */
#include "base/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "base/log.h"

namespace {

struct Captured {
  int level;
  std::string text;
};

// Sink runs on whichever thread logs, so a worker may append while the test thread is reading.
std::mutex gLogLock;
std::vector<Captured> gLog;

void Sink(int level, const char* text) {
  std::lock_guard<std::mutex> lock(gLogLock);
  // A null text is stored as an empty string, because building a std::string from null is
  // undefined.
  gLog.push_back({level, text ? text : ""});
}

// Hands out a copy, so a test can keep indexing its records while other threads go on logging.
std::vector<Captured> Logged() {
  std::lock_guard<std::mutex> lock(gLogLock);
  return gLog;
}

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.clear();
    // Installed after the clear, so the records a test finds were logged during that test.
    adt::LogCallback = Sink;
  }
  void TearDown() override { adt::LogCallback = nullptr; }
};

// Waits until done() holds. The cap only ends a broken case: under wine the first stack text
// of a process loads symbols for seconds, and a loaded machine stretches that further.
void WaitFor(const std::function<bool()>& done, int ms = 120000) {
  // The default cap gives 120000 / 5 = 24000 polls. done() is asked before each sleep, so a
  // condition that already holds costs no delay. A timeout is not reported to the caller, which is
  // why tests assert the awaited state again afterwards.
  for (int i = 0; i < ms / 5 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Records what ran; its Run is given by the test.
class TestThread : public adt::DorvanThread {
 public:
  explicit TestThread(std::function<void(TestThread&)> body, std::atomic<bool>* deleted = nullptr)
      : body_(std::move(body)), deleted_(deleted) {}
  // Raises the caller's flag, which is how a test learns whether the list destroyed the thread
  // object. The flag must outlive the object.
  ~TestThread() override {
    if (deleted_) *deleted_ = true;
  }
  void OnStart() override { onStart = true; }
  void Run() override {
    ran = true;
    body_(*this);
  }
  void OnFinish() override { onFinish = true; }

  // Atomic because the worker sets them while the test thread polls them.
  std::atomic<bool> onStart{false}, ran{false}, onFinish{false};

 private:
  std::function<void(TestThread&)> body_;
  std::atomic<bool>* deleted_;
};

// The loop has no exit of its own: CheckStop has to leave it once a stop is requested.
void WaitForStop(TestThread& t) {
  for (;;) {
    t.CheckStop();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST_F(ThreadsTest, StopRequestEndsRunQuietlyAndFinishStillRuns) {
  auto* t = new TestThread(WaitForStop);
  // A plain pointer written by the probe's thread; the test reads it after waiting for the probe
  // to reach kFinished.
  adt::Thread* seen = nullptr;
  auto* probe = new TestThread([&](TestThread&) { seen = adt::Thread::Current(); });
  {
    adt::GenericTaskList list;
    list.Start(t);
    list.Start(probe);
    // The stop must come after the body has begun, since a thread stopped earlier skips OnStart,
    // Run and OnFinish.
    WaitFor([&] { return t->ran.load() && probe->state.load() == adt::Thread::kFinished; });
    EXPECT_EQ(seen, probe);
    EXPECT_EQ(adt::Thread::Current(), nullptr);  // the test's own thread is not registered
    t->Stop();
    // No WaitFor in between: Stop has to block until the thread has finished.
    EXPECT_EQ(t->state.load(), adt::Thread::kFinished);
    EXPECT_TRUE(t->onStart.load());
    EXPECT_TRUE(t->onFinish.load());
    EXPECT_GT(t->pulse.load(), 0u);
    EXPECT_NE(t->id.load(), 0u);
  }
  // Looked at after the list is destroyed, so a record written during its teardown would be caught
  // too.
  EXPECT_TRUE(Logged().empty());
}

TEST_F(ThreadsTest, ThreadStoppedBeforeItsBodyRunsNothing) {
  std::atomic<bool> deleted{false};
  auto* t = new TestThread([](TestThread&) {}, &deleted);
  // Set before Start, so the outcome does not hang on a race between the request and the new
  // thread.
  t->stopRequested = true;
  {
    adt::GenericTaskList list;
    list.Start(t);
    WaitFor([&] { return t->state.load() == adt::Thread::kFinished; });
    EXPECT_EQ(t->state.load(), adt::Thread::kFinished);
    EXPECT_FALSE(t->onStart.load());
    EXPECT_FALSE(t->ran.load());
    EXPECT_FALSE(t->onFinish.load());
  }
  // The list's destructor deletes a finished thread, so the checks that read t have to stay inside
  // the block.
  EXPECT_TRUE(deleted.load());
}

TEST_F(ThreadsTest, ExceptionsLeavingRunAreLogged) {
  struct Case {
    std::function<void(TestThread&)> body;
    std::string expected;
  };
  const Case cases[] = {
      {[](TestThread&) { throw adt::Exception("broken thing"); }, "broken thing\n\tat ["},
      {[](TestThread&) { throw 42; }, "thread terminated by unknown exception id: "},
  };
  for (const Case& c : cases) {
    gLog.clear();
    auto* t = new TestThread(c.body);
    {
      adt::GenericTaskList list;
      list.Start(t);
      WaitFor([&] { return t->state.load() == adt::Thread::kFinished; });
      EXPECT_TRUE(t->onFinish.load());
      // Even a thrown int counts as a C++ exception; faulted is kept for system exceptions such as
      // a bad memory access.
      EXPECT_FALSE(t->faulted.load());
    }
    const auto logged = Logged();
    ASSERT_EQ(logged.size(), 1u) << c.expected;
    EXPECT_EQ(logged[0].level, adt::kLogError);
    // rfind with start position 0 can match at the very beginning or not at all, which makes it a
    // prefix test. What follows the prefix varies from run to run.
    EXPECT_EQ(logged[0].text.rfind(c.expected, 0), 0u) << logged[0].text;
  }
}

// Faults on purpose: the sanitizer must not stop the store before the hardware does.
__attribute__((noinline, no_sanitize("null"))) void FaultingThreadBody(TestThread&) {
  volatile int* volatile p = nullptr;  // not provably null to the optimiser
  *p = 1;
}

TEST_F(ThreadsTest, SystemExceptionFaultsTheThreadWhichOutlivesItsList) {
  std::atomic<bool> deleted{false};
  auto* t = new TestThread(FaultingThreadBody, &deleted);
  {
    adt::GenericTaskList list;
    list.Start(t);
    WaitFor([&] { return t->state.load() == adt::Thread::kFinished; });
  }
  // The list is already gone, yet t can still be read: a faulted thread is not deleted by its
  // list, so the test deletes it at the end.
  EXPECT_TRUE(t->faulted.load());
  EXPECT_TRUE(t->onFinish.load());  // the body had started, so the finish step runs
  EXPECT_FALSE(deleted.load());
  const auto logged = Logged();
  ASSERT_GE(logged.size(), 1u);
  const std::string& text = logged[0].text;
  EXPECT_EQ(text.rfind("thread terminated by system exception\r\nStack [", 0), 0u) << text;
  // The stack text must name the function that faulted; noinline on it keeps a frame under that
  // name.
  EXPECT_NE(text.find("FaultingThreadBody"), std::string::npos) << text;
  EXPECT_NE(text.find(" id: "), std::string::npos);
  delete t;
}

// Does not call CheckStop, so a stop request cannot end it. noinline keeps its own frame, whose
// name the test looks for in the stack text.
__attribute__((noinline)) void SpinWithoutStopCheck(std::atomic<bool>* release) {
  while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(ThreadsTest, HungThreadIsReportedAndEndedAfterTheStopTimeOut) {
  // Static, so a thread left running can still read it, and the lambda can name it without a
  // capture.
  static std::atomic<bool> release{false};
  auto* t = new TestThread([](TestThread&) { SpinWithoutStopCheck(&release); });
  {
    adt::GenericTaskList list;
    list.Start(t);
    WaitFor([&] { return t->ran.load(); });
    const auto begin = std::chrono::steady_clock::now();
    t->Stop();
    const auto waited = std::chrono::steady_clock::now() - begin;
    // A lower bound alone, since gathering the stack text adds time of its own.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    const auto logged = Logged();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, adt::kLogError);
    EXPECT_EQ(logged[0].text.rfind("abnormal thread termination\r\nStack [", 0), 0u) << logged[0].text;
    EXPECT_NE(logged[0].text.find("SpinWithoutStopCheck"), std::string::npos) << logged[0].text;
    EXPECT_NE(logged[0].text.find(" id: "), std::string::npos);
    // The thread is gone from the registry either way.
    adt::ThreadSnapshot snapshot;
    for (uint64_t i = 0; i < snapshot.Count(); ++i) EXPECT_NE(snapshot.At(i), t);
    release = true;  // lets an abandoned (POSIX) thread end
  }
  if (t->abandoned.load()) {  // the list left it alone: the test owns what was left
    // The thread has to end before delete t, because its body still runs on that object. It polls
    // release every 5 ms, so 5 seconds is ample.
    EXPECT_TRUE(plat::WaitThread(t->handle, 5000));
    delete t;
  }
}

class MutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock count in the folder name sets tests apart, so each one begins without an .err
    // file.
    dir_ = std::filesystem::temp_directory_path() /
           ("qvx-mutex-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
    base_ = (dir_ / "agent").string();
    adt::SetLogBasePath(base_.c_str());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // A file that does not exist reads as an empty string, so a size taken before the first report
  // is 0.
  std::string Read(const char* suffix) {
    std::ifstream in(base_ + suffix, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
  std::string base_;
};

// The mutex's clock in a contention test: the first reading (the waiter starting to wait)
// lets the holder go; the second finds gWaitMs gone by.
std::atomic<bool> gWaiterTimed{false};
uint32_t gWaitMs = 0;
int gClockReadings = 0;  // read by the waiter only
// With gWaitMs at 1500 the readings are 5000000 and then 5001500, so the mutex measures 1500 ms
// although hardly any real time passes.
uint64_t ScriptedClock() {
  if (gClockReadings++ == 0) {
    gWaiterTimed = true;
    return 5000000;
  }
  return 5000000 + gWaitMs;
}

// The waiter finds the lock held at "holderSite" and waits gWaitMs by the mutex's clock.
void Contend(adt::Mutex& m, uint32_t waitMs) {
  gWaitMs = waitMs;
  gClockReadings = 0;
  gWaiterTimed = false;
  m.clock = &ScriptedClock;
  // First half of a handshake: the waiter tries the lock once held is true, and the holder keeps
  // it until the waiter has read the clock. Contention is thus certain without any timed sleep.
  std::atomic<bool> held{false};
  std::thread holder([&] {
    adt::MutexLock lock(m, "holderSite");
    held = true;
    while (!gWaiterTimed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held.load()) std::this_thread::yield();
  { adt::MutexLock lock(m, "waiterSite"); }
  holder.join();
}

TEST_F(MutexTest, LongWaitIsReportedInTheErrFileWithBothSites) {
  adt::Mutex m("TestLock");
  Contend(m, 1500);
  const std::string err = Read(".err");
  const size_t at = err.find("WARN danger mutex TestLock lock: waiterSite waiting:1500 owner thread:");
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_NE(err.find(" lockerB: holderSite lockerA: holderSite cnt: 0\r\n", at), std::string::npos) << err;
  // "danger mutex" starts 5 characters after at and ends before at + 20, so this search can find a
  // second report but not the first again.
  EXPECT_EQ(err.find("danger mutex", at + 20), std::string::npos);  // one line only
  // Two acquisitions, the holder's and the waiter's, of which one had to wait.
  EXPECT_EQ(m.lockCount, 2);
  EXPECT_EQ(m.waitCount, 1);
  EXPECT_EQ(m.totalWaitMs, 1500u);
}

TEST_F(MutexTest, OnlyWaitsOverOneSecondAreReported) {
  for (uint32_t waited : {900u, 1000u, 1001u}) {
    adt::Mutex m("TestLock");
    // The .err file grows from round to round, so each round searches from the size it had before.
    const size_t before = Read(".err").size();
    Contend(m, waited);
    const bool reported = Read(".err").find("danger mutex", before) != std::string::npos;
    // The limit itself is not reported: 1000 stays silent and 1001 is written.
    EXPECT_EQ(reported, waited > adt::Mutex::kReportWaitMs) << waited;
    EXPECT_EQ(m.waitCount, 1);
    EXPECT_EQ(m.totalWaitMs, waited);
  }
}

TEST_F(ThreadsTest, RegisteredThreadShowsState3WhileItWaitsForAMutex) {
  static adt::Mutex m("StateLock");
  std::atomic<int32_t> stateInside{-1};
  auto* t = new TestThread([&](TestThread& self) {
    adt::MutexLock lock(m, "threadSite");
    // Read while the lock is held, which shows that the waiting state is taken back once the mutex
    // is acquired.
    stateInside = self.state.load();
  });
  // Declared outside the inner block so that held is released before the list is destroyed;
  // otherwise the thread would still be waiting for the mutex.
  adt::GenericTaskList list;
  {
    adt::MutexLock held(m, "testSite");
    list.Start(t);
    WaitFor([&] { return t->state.load() == adt::Thread::kWaitingMutex; });
    EXPECT_EQ(t->state.load(), adt::Thread::kWaitingMutex);
  }
  WaitFor([&] { return t->state.load() == adt::Thread::kFinished; });
  EXPECT_EQ(stateInside.load(), adt::Thread::kRunning);
  EXPECT_EQ(m.waitCount, 1);
}

TEST_F(ThreadsTest, LongRegistryWaitIsReportedAfterTheLockIsLeft) {
  std::atomic<bool> held{false};
  std::thread holder([&] {
    // Filled in by LockThreadRegistry and handed back to the matching unlock.
    bool took = false;
    adt::LockThreadRegistry(took);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    adt::UnlockThreadRegistry(took);
  });
  while (!held.load()) std::this_thread::yield();
  // This lookup needs the registry lock, so it blocks behind the holder and causes the three
  // records checked below. It still answers null for an unregistered thread.
  EXPECT_EQ(adt::Thread::Current(), nullptr);
  holder.join();
  const auto logged = Logged();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].level, adt::kLogWarn);
  EXPECT_EQ(logged[0].text.rfind("Running thread mutex locked time:", 0), 0u);
  EXPECT_EQ(logged[1].level, adt::kLogWarn);
  EXPECT_EQ(logged[1].text.rfind("threads mutex OwningThread:", 0), 0u);
  // The prefix test would also accept owner 0; this one demands that an owner was recorded.
  EXPECT_NE(logged[1].text, "threads mutex OwningThread:0");
  EXPECT_EQ(logged[2].level, adt::kLogError);
  EXPECT_EQ(logged[2].text.rfind("crash thread dump\n", 0), 0u);
}

TEST_F(ThreadsTest, CrashThreadDumpListsRegisteredThreads) {
  auto* t = new TestThread(WaitForStop);
  t->type = 6;
  t->op = 9;
  adt::GenericTaskList list;
  list.Start(t);
  // A thread whose body has begun is registered and has its id, and both are needed for the dump.
  WaitFor([&] { return t->ran.load(); });
  adt::CrashThreadDump();
  const auto logged = Logged();
  ASSERT_EQ(logged.size(), 1u);
  char expected[96];
  // Built at run time because the id is not known before; for id 1234 it reads " id: 1234 type: 6
  // op: 9".
  std::snprintf(expected, sizeof expected, " id: %u type: 6 op: 9\n", t->id.load());
  EXPECT_EQ(logged[0].text.rfind("crash thread dump\n    handle:", 0), 0u) << logged[0].text;
  EXPECT_NE(logged[0].text.find(expected), std::string::npos) << logged[0].text;
}

}  // namespace
