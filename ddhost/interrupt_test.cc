#include "ddhost/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace gnx::ddhost {
namespace {

volatile sig_atomic_t g_before = 0;
extern "C" void CountBefore(int) { g_before = g_before + 1; }

// Handlers of the test's own, so that a guard that does not put them back shows.
class InterruptGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_before = 0;
    struct sigaction action {};
    action.sa_handler = CountBefore;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < InterruptGuard::kSignals.size(); ++i) {
      ASSERT_EQ(sigaction(InterruptGuard::kSignals[i], &action, &saved_[i]), 0);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < InterruptGuard::kSignals.size(); ++i) {
      sigaction(InterruptGuard::kSignals[i], &saved_[i], nullptr);
    }
  }

  std::array<struct sigaction, InterruptGuard::kSignals.size()> saved_{};
};

TEST_F(InterruptGuardTest, CountsInterruptsUpToTwoInsteadOfEndingTheProcess) {
  InterruptGuard guard;
  EXPECT_EQ(InterruptGuard::Count(), 0);
  EXPECT_FALSE(InterruptGuard::Requested());
  for (int expected : {1, 2, 2, 2}) {
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(InterruptGuard::Count(), expected);
  }
  EXPECT_TRUE(InterruptGuard::Requested());
  EXPECT_EQ(g_before, 0) << "the handler before the guard was called";
}

// A terminated or hung-up ddhost still ends its verb where it safely can.
TEST_F(InterruptGuardTest, TerminationAndHangUpCountAsInterrupts) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    InterruptGuard guard;
    ASSERT_EQ(raise(signal), 0);
    EXPECT_EQ(InterruptGuard::Count(), 1);
  }
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(g_before, 1) << "the handler before the guard is not back";
}

TEST_F(InterruptGuardTest, ANewGuardStartsFromNothingAndTheEndPutsTheHandlerBack) {
  {
    InterruptGuard first;
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(InterruptGuard::Count(), 1);
  }
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(g_before, 1) << "the handler before the guard is not back";
  InterruptGuard second;
  EXPECT_EQ(InterruptGuard::Count(), 0);
}

// A program that serves until told to end sleeps in WaitFor; the signal itself wakes it, from
// whichever thread takes it.
TEST_F(InterruptGuardTest, WaitForEndsWithTheSignalOrTheTimeout) {
  InterruptGuard guard;
  EXPECT_FALSE(InterruptGuard::WaitFor(std::chrono::milliseconds(20)));
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    raise(SIGTERM);
  });
  EXPECT_TRUE(InterruptGuard::WaitFor(std::chrono::seconds(30)));
  sender.join();
  EXPECT_TRUE(InterruptGuard::WaitFor(std::chrono::milliseconds(0))) << "an interrupt that came stays";
}

}  // namespace
}  // namespace gnx::ddhost
