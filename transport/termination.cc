/*
 * Blocks SIGINT and SIGTERM for the calling thread on construction, so they stay pending instead
 * of ending the process, and lets the caller collect one with Wait or WaitFor. On destruction it
 * drains any signals still pending and restores the earlier mask. The mask is per thread; threads
 * started after construction inherit it.
 */
#include "transport/termination.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace transport {

TerminationSignals::TerminationSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, &previous_);
}

TerminationSignals::~TerminationSignals() {
  // Take what is still pending, so that unblocking does not deliver it.
  timespec zero{};
  while (sigtimedwait(&set_, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::optional<int> TerminationSignals::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec wait{
        .tv_sec = static_cast<time_t>(seconds.count()),
        .tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    const int signal = sigtimedwait(&set_, nullptr, &wait);
    if (signal > 0) return signal;
    // EINTR means another signal interrupted the wait. The loop retries with the time left
    // recomputed from the deadline, so the total wait never goes past the timeout.
    if (errno != EINTR) return std::nullopt;  // EAGAIN: the time is up
  }
}

int TerminationSignals::Wait() {
  for (;;) {
    int signal = 0;
    if (sigwait(&set_, &signal) == 0) return signal;
  }
}

}  // namespace transport
