// The device's clock. The model reads time only through it, so tests drive the process, the
// busy periods and the delays on a clock they move by hand, and ddsim runs on steady time.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace sim {

using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Time since an arbitrary, fixed origin; never goes back.
  virtual Duration Now() const = 0;
  // Waits `d` of this clock's time (a manual clock simply moves on).
  virtual void SleepFor(Duration d) = 0;
};

class SteadyClock final : public Clock {
 public:
  Duration Now() const override {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
  }
  void SleepFor(Duration d) override { std::this_thread::sleep_for(std::max(d, Duration::zero())); }
};

// A clock that moves only when told to. Safe to read from several threads.
class ManualClock final : public Clock {
 public:
  Duration Now() const override { return Duration(now_.load()); }
  void SleepFor(Duration d) override { Advance(d); }
  void Advance(Duration d) { now_.fetch_add(std::max(d, Duration::zero()).count()); }

 private:
  std::atomic<Duration::rep> now_{0};
};

inline double Seconds(Duration d) { return std::chrono::duration<double>(d).count(); }
inline Duration FromSeconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

}  // namespace sim
