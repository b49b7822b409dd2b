// Ctrl-C while a verb runs: counted rather than ending the process, so that waits and
// transfers stop where they safely can. The first interrupt asks to stop; a second one
// (a transfer's "now, not at the next safe point") is counted too. One guard at a time;
// the handler it replaced comes back when it ends.
#pragma once

#include <signal.h>

namespace gnx::ddhost {

class InterruptGuard {
 public:
  InterruptGuard();  // the count starts at 0
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // The interrupts since the guard began, at most 2.
  static int Count();
  static bool Requested() { return Count() > 0; }

 private:
  struct sigaction previous_ {};
};

}  // namespace gnx::ddhost
