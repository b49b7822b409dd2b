#include "ddhost/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace gnx::ddhost {
namespace {

volatile sig_atomic_t g_before = 0;
extern "C" void CountBefore(int) { g_before = g_before + 1; }

// A SIGINT handler of the test's own, so that a guard that does not put it back shows.
class InterruptGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_before = 0;
    struct sigaction action {};
    action.sa_handler = CountBefore;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &action, &saved_), 0);
  }
  void TearDown() override { sigaction(SIGINT, &saved_, nullptr); }

  struct sigaction saved_ {};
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

}  // namespace
}  // namespace gnx::ddhost
