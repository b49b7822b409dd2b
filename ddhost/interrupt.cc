#include "ddhost/interrupt.h"

namespace gnx::ddhost {
namespace {

volatile sig_atomic_t g_interrupts = 0;

extern "C" void OnVerbInterrupt(int) {
  if (g_interrupts < 2) g_interrupts = g_interrupts + 1;
}

}  // namespace

InterruptGuard::InterruptGuard() {
  g_interrupts = 0;
  struct sigaction action {};
  action.sa_handler = OnVerbInterrupt;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &previous_[i]);
}

InterruptGuard::~InterruptGuard() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
}

int InterruptGuard::Count() { return g_interrupts; }

}  // namespace gnx::ddhost
