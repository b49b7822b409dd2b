#include "hart/clock.h"

#include <gtest/gtest.h>

namespace hart {
namespace {

using std::chrono::milliseconds;

TEST(ManualClockTest, SleepMovesBothTimesAndIsNoted) {
  ManualClock clock(Clock::Wall{} + std::chrono::hours(1));
  const auto start = clock.Now();
  EXPECT_TRUE(clock.Sleep(milliseconds(250), {}));
  clock.Advance(milliseconds(50));
  EXPECT_EQ(clock.Now() - start, milliseconds(300));
  EXPECT_EQ(clock.WallNow(), Clock::Wall{} + std::chrono::hours(1) + milliseconds(300));
  EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{milliseconds(250)});
}

TEST(ManualClockTest, AnAbortedSleepSpendsNoTime) {
  ManualClock clock;
  const auto start = clock.Now();
  EXPECT_FALSE(clock.Sleep(milliseconds(1000), [] { return true; }));
  EXPECT_EQ(clock.Now(), start);
}

TEST(SystemClockTest, AnAbortEndsTheSleepEarly) {
  SystemClock clock;
  int polls = 0;
  const auto start = clock.Now();
  EXPECT_FALSE(clock.Sleep(milliseconds(60000), [&] { return ++polls == 3; }));
  EXPECT_EQ(polls, 3);
  EXPECT_LT(clock.Now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace hart
