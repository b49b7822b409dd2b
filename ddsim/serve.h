// ddsim's network and serial service: the device behind a HART-IP server and serial lines
// until SIGINT or SIGTERM.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "hart/clock.h"
#include "sim/device.h"
#include "transport/device_uri.h"
#include "transport/termination.h"

namespace ddsim {

struct ServeOptions {
  std::optional<transport::ListenAddress> hartip;  // none: no HART-IP
  int max_sessions = 16;
  std::chrono::milliseconds burst_period{1000};
  std::string serial_tty;  // empty: none
  std::string pty_link;    // empty: none
  std::string pcap;        // empty: no capture
  bool log = false;        // one line per request and reply on standard output
};

bool WantsService(const ServeOptions& options);

// Prints the ready line, serves until a termination signal, closes the sessions and the
// capture, and reports a state file that could not be saved. Returns the exit code. The
// capture's time stamps are read from `clock`, and a serial reply's injected delay is waited
// on it; HART-IP holds that reply on a timer of its session.
int Serve(sim::Device& device, hart::Clock& clock, const ServeOptions& options, transport::TerminationSignals& signals);

}  // namespace ddsim
