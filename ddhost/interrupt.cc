#include "ddhost/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace gnx::ddhost {
namespace {

volatile sig_atomic_t g_interrupts = 0;
// A pipe the handler writes a byte to, so that WaitFor sleeps in poll until a signal comes.
// Made by the first guard, kept for the process.
int g_wake[2] = {-1, -1};

extern "C" void OnVerbInterrupt(int) {
  if (g_interrupts < 2) g_interrupts = g_interrupts + 1;
  if (g_wake[1] >= 0) {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_wake[1], &byte, 1);
    errno = saved;
  }
}

}  // namespace

InterruptGuard::InterruptGuard() {
  g_interrupts = 0;
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  char drain[64];
  while (g_wake[0] >= 0 && ::read(g_wake[0], drain, sizeof drain) > 0) {
  }
  struct sigaction action {};
  action.sa_handler = OnVerbInterrupt;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &previous_[i]);
}

InterruptGuard::~InterruptGuard() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
}

int InterruptGuard::Count() { return g_interrupts; }

bool InterruptGuard::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Requested()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{g_wake[0], POLLIN, 0};
    if (g_wake[0] < 0) return false;  // no pipe: nothing to wait on
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
  }
  return true;
}

}  // namespace gnx::ddhost
