// ddsim's network and serial service: the device, or the devices behind a multiplexer,
// behind a HART-IP server and serial lines until SIGINT or SIGTERM.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hart/clock.h"
#include "sim/device.h"
#include "sim/multiplexer.h"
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
  // Called once HART-IP listens, with HOST:PORT as an address writes it, before the ready
  // line; a sim::Error it throws ends the service (exit 2).
  std::function<void(const std::string& at)> listening;
};

// What is served: its frames, its burst frames, the preambles of its replies on a serial
// line and what it failed to save.
struct Served {
  std::function<sim::FrameResponse(std::span<const std::uint8_t> request)> handle;
  std::function<std::optional<std::vector<std::uint8_t>>()> burst;
  std::function<int()> response_preambles;
  std::function<std::string()> state_error;
  std::size_t devices = 1;
};
Served OneDevice(sim::Device& device);
Served AllDevices(sim::Multiplexer& devices);

bool WantsService(const ServeOptions& options);

// Prints the ready line (with the device count when more than one), serves until a
// termination signal, closes the sessions and the capture, and reports a state file that
// could not be saved. Returns the exit code. The capture's time stamps are read from `clock`,
// and a serial reply's injected delay is waited on it; HART-IP holds that reply on a timer of
// its session.
int Serve(const Served& served, hart::Clock& clock, const ServeOptions& options,
          transport::TerminationSignals& signals);

}  // namespace ddsim
