// The fault guard beside other signal handlers (a JVM installs its own, before or after).
#include <gtest/gtest.h>
#include <errno.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/sockets.h"
#include "platform/threads.h"

namespace {

sigjmp_buf gBackToTest;
std::atomic<int> gPreviousCalls{0};

void FakePreviousHandler(int, siginfo_t*, void*) {
  ++gPreviousCalls;
  siglongjmp(gBackToTest, 1);
}

// Faults on purpose: the sanitizer must not stop the store before the hardware does.
__attribute__((noinline, no_sanitize("null"))) void Fault(void*) {
  volatile int* volatile p = nullptr;  // not provably null to the optimiser
  *p = 1;
}

TEST(PosixGuardTest, FaultsOutsideAGuardGoToThePreviousHandler) {
  struct sigaction fake {};
  fake.sa_sigaction = FakePreviousHandler;
  fake.sa_flags = SA_SIGINFO;
  sigemptyset(&fake.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &fake, nullptr), 0);
  plat::InstallFaultGuard();  // installed after the fake: the fake is the handler it chains to

  if (sigsetjmp(gBackToTest, 1) == 0) Fault(nullptr);
  EXPECT_EQ(gPreviousCalls.load(), 1);

  plat::GuardFault fault{};
  EXPECT_FALSE(plat::RunGuarded(Fault, nullptr, &fault));  // ours: the fake is not asked
  EXPECT_EQ(gPreviousCalls.load(), 1);
  EXPECT_EQ(fault.code, 0xC0000005u);

  // A guarded region on one thread does not capture the faults of another.
  std::atomic<bool> inGuard{false}, done{false};
  std::atomic<bool>* flags[2] = {&inGuard, &done};
  std::thread guarded([&] {
    plat::GuardFault f{};
    plat::RunGuarded(
        [](void* p) {
          auto* flags = static_cast<std::atomic<bool>**>(p);
          *flags[0] = true;
          while (!flags[1]->load()) std::this_thread::yield();
        },
        flags, &f);
  });
  while (!inGuard.load()) std::this_thread::yield();
  if (sigsetjmp(gBackToTest, 1) == 0) Fault(nullptr);
  EXPECT_EQ(gPreviousCalls.load(), 2);
  done = true;
  guarded.join();

  // A SIGSEGV sent by someone (not a fault) inside a guarded region is not ours either.
  EXPECT_TRUE(plat::RunGuarded(
      [](void*) {
        if (sigsetjmp(gBackToTest, 1) == 0) raise(SIGSEGV);
      },
      nullptr, &fault));
  EXPECT_EQ(gPreviousCalls.load(), 3);
}

// A caught fault leaves the thread's signal mask as it was when the fault came: the signal the
// handler ran under is not left blocked (the next fault of the same kind would then end the
// process), and a signal the thread had blocked stays blocked.
TEST(PosixGuardTest, ACaughtFaultLeavesTheSignalMaskAsItWas) {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
  for (int round = 0; round < 3; ++round) {
    plat::GuardFault fault{};
    EXPECT_FALSE(plat::RunGuarded(Fault, nullptr, &fault)) << round;
    EXPECT_EQ(fault.code, 0xC0000005u) << round;
    sigset_t now;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
    ASSERT_FALSE(sigismember(&now, SIGSEGV)) << round;
    EXPECT_TRUE(sigismember(&now, SIGUSR1)) << round;
  }
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
}

TEST(PosixGuardTest, ErrnoValuesBecomeWinsockNumbers) {
  EXPECT_EQ(plat::ErrnoToWsa(ECONNREFUSED), 10061);
  EXPECT_EQ(plat::ErrnoToWsa(ECONNRESET), 10054);
  EXPECT_EQ(plat::ErrnoToWsa(EWOULDBLOCK), 10035);
  EXPECT_EQ(plat::ErrnoToWsa(EADDRINUSE), 10048);
  EXPECT_EQ(plat::ErrnoToWsa(EMSGSIZE), 10040);
  EXPECT_EQ(plat::ErrnoToWsa(EHOSTUNREACH), 10065);
  EXPECT_EQ(plat::ErrnoToWsa(EINTR), 10004);
}

}  // namespace
