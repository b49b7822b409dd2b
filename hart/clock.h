// The host side's one source of time. Every wait a master makes (a transfer's deadline, a
// method's delay, a loop test's hold, a keep-alive) reads and spends time through a Clock,
// so a test moves time by hand instead of sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace hart {

// Polled while something waits; true asks the wait to end early (Ctrl-C, a method's abort).
using AbortCheck = std::function<bool()>;

class Clock {
 public:
  using Steady = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time, for deadlines and durations.
  virtual Steady Now() = 0;
  // Calendar time, for what is stamped on a value or a file.
  virtual Wall WallNow() = 0;
  // Waits `duration`, or less when `aborted` asks the wait to end. False when it was aborted.
  virtual bool Sleep(std::chrono::milliseconds duration, const AbortCheck& aborted) = 0;
};

// Real time; a sleep looks at the abort check every 50 ms.
class SystemClock final : public Clock {
 public:
  Steady Now() override { return std::chrono::steady_clock::now(); }
  Wall WallNow() override { return std::chrono::system_clock::now(); }
  bool Sleep(std::chrono::milliseconds duration, const AbortCheck& aborted) override;
};

// The process's real clock, for callers that were given none.
Clock& SystemTime();

// Time that moves only when told to or when something sleeps on it; it notes every sleep.
// Safe to use from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Wall wall_start = Wall{}) : wall_start_(wall_start) {}

  Steady Now() override { return Steady{} + Elapsed(); }
  Wall WallNow() override {
    return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(Elapsed());
  }
  // Ends at once when aborted; otherwise moves the clock by `duration`.
  bool Sleep(std::chrono::milliseconds duration, const AbortCheck& aborted) override;

  void Advance(std::chrono::nanoseconds by) { elapsed_ns_.fetch_add(by.count()); }
  std::vector<std::chrono::milliseconds> sleeps() const;

 private:
  std::chrono::nanoseconds Elapsed() const { return std::chrono::nanoseconds(elapsed_ns_.load()); }

  Wall wall_start_;
  std::atomic<std::int64_t> elapsed_ns_{0};
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace hart
