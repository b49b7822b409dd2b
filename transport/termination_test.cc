/*
 * Checks TerminationSignals on the test's own thread: a signal sent with pthread_kill stays
 * pending under the block until WaitFor takes it exactly once, and after destruction the thread's
 * earlier mask is back and no SIGTERM is left pending, even one never waited for.
 */
#include "transport/termination.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace transport {
namespace {

using namespace std::chrono_literals;

TEST(TerminationSignals, TakesEachSignalOnceAndTimesOut) {
  TerminationSignals signals;
  // The signals are blocked from construction, so nothing has arrived yet and the wait must run
  // out.
  EXPECT_EQ(signals.WaitFor(20ms), std::nullopt);
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ASSERT_EQ(pthread_kill(pthread_self(), signal), 0);
    EXPECT_EQ(signals.WaitFor(1s), signal);
    // A second short wait must time out, which shows WaitFor consumed the signal instead of
    // leaving it pending.
    EXPECT_EQ(signals.WaitFor(10ms), std::nullopt);
  }
}

TEST(TerminationSignals, RestoresTheMaskAndLeavesNothingPending) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  {
    TerminationSignals signals;
    ASSERT_EQ(pthread_kill(pthread_self(), SIGTERM), 0);  // never waited for
  }
  sigset_t after, pending;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGTERM));
}

}  // namespace
}  // namespace transport
