// Waiting for SIGINT or SIGTERM, for a program that serves until it is told to stop.
//
// Construct it in main() before any thread starts: it blocks both signals, so every thread
// started later inherits the block and the signals stay pending until Wait() takes them.
// Nothing runs in a signal handler.
#pragma once

#include <signal.h>

#include <chrono>
#include <optional>

namespace transport {

class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();  // restores the signal mask the thread had
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // The signal that came (SIGINT or SIGTERM), or nullopt when none came within `timeout`.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  // Waits for as long as it takes.
  int Wait();

 private:
  sigset_t set_;
  sigset_t previous_;
};

}  // namespace transport
