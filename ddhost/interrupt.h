// Ctrl-C, SIGTERM and a hang-up (a dropped ssh session) while a verb runs: counted rather
// than ending the process, so that waits and transfers stop where they safely can and the
// device is left live. The first asks to stop; a second one (a transfer's "now, not at the
// next safe point") is counted too. One guard at a time; the handlers it replaced come back
// when it ends.
#pragma once

#include <signal.h>

#include <array>
#include <chrono>

namespace gnx::ddhost {

class InterruptGuard {
 public:
  // The signals a guard counts.
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

  InterruptGuard();  // the count starts at 0
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // The interrupts since the guard began, at most 2.
  static int Count();
  static bool Requested() { return Count() > 0; }
  // Waits until an interrupt has come (true, also when one came before) or `timeout` has
  // passed (false): a program that serves until it is told to end sleeps here, woken by the
  // signal itself.
  static bool WaitFor(std::chrono::milliseconds timeout);

 private:
  std::array<struct sigaction, kSignals.size()> previous_{};
};

}  // namespace gnx::ddhost
