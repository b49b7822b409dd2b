#include "hart/clock.h"

#include <algorithm>
#include <thread>

namespace hart {

using std::chrono::milliseconds;

bool SystemClock::Sleep(milliseconds duration, const AbortCheck& aborted) {
  const auto until = Now() + duration;
  for (;;) {
    if (aborted && aborted()) return false;
    const auto left = until - Now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, milliseconds(50)));
  }
}

Clock& SystemTime() {
  static SystemClock clock;
  return clock;
}

bool ManualClock::Sleep(milliseconds duration, const AbortCheck& aborted) {
  {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
  }
  if (aborted && aborted()) return false;
  Advance(std::max(duration, milliseconds::zero()));
  return true;
}

std::vector<milliseconds> ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace hart
