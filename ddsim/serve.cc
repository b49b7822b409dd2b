/*
 * Wraps one simulated device, or a multiplexer of several, into a set of callbacks (Served) and
 * serves them over HART-IP, a serial tty or a pseudo-terminal until a termination signal arrives.
 * Serve first opens the optional pcap capture. It then builds the HART-IP server and at most one
 * serial server, each fed the device's handler through an adapter that applies the reply's
 * injected delay in its own way. It prints the ready line and blocks on the signals. On the signal
 * it raises a shared stop flag, stops the servers, closes the capture and reports a state that
 * failed to save; setup failures exit 2 and shutdown failures exit 1.
 */
#include "ddsim/serve.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "hart/clock.h"
#include "transport/hartip_server.h"
#include "transport/pcap.h"
#include "transport/serial.h"

namespace ddsim {
namespace {

std::string HostForUri(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

// The lambdas capture the device by reference, so it must outlive the returned Served and every
// server that calls it; devices keeps its default of 1.
Served OneDevice(sim::Device& device) {
  return {.handle = [&device](std::span<const std::uint8_t> request) { return device.Handle(request); },
          .burst = [&device] { return device.BurstFrame(); },
          .response_preambles = [&device] { return device.response_preambles(); },
          .state_error = [&device] { return device.state_error(); }};
}

// Unlike OneDevice, it records how many devices the multiplexer holds so the ready line can name
// the count.
Served AllDevices(sim::Multiplexer& devices) {
  return {.handle = [&devices](std::span<const std::uint8_t> request) { return devices.Handle(request); },
          .burst = [&devices] { return devices.BurstFrame(); },
          .response_preambles = [&devices] { return devices.response_preambles(); },
          .state_error = [&devices] { return devices.state_error(); },
          .devices = devices.size()};
}

bool WantsService(const ServeOptions& options) {
  // Only a transport counts; pcap or log on their own ask for no service.
  return options.hartip || !options.serial_tty.empty() || !options.pty_link.empty();
}

int Serve(const Served& served, hart::Clock& clock, const ServeOptions& options,
          transport::TerminationSignals& signals) {
  // One mutex for every line written through log, so lines from the servers' callbacks and the
  // ready line do not interleave.
  std::mutex out_mutex;
  const auto log = [&](const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::cout << line << std::endl;
  };
  std::unique_ptr<transport::PcapWriter> capture;
  if (!options.pcap.empty()) {
    try {
      // The capture stamps packets with the clock's wall time; if it cannot be created, Serve
      // returns 2 before any transport opens.
      capture = transport::PcapWriter::Create(options.pcap, [&clock] { return clock.WallNow(); });
    } catch (const transport::Error& e) {
      std::cerr << "ddsim: " << e.what() << "\n";
      return 2;
    }
  }
  // The device's injected delay holds its reply: over HART-IP on a timer of the session, so
  // that other sessions are served meanwhile; on the serial line, which serves one master, by
  // waiting, which a stop cuts short. The device serialises its callers.
  const auto hold = [&served](std::span<const std::uint8_t> request) {
    sim::FrameResponse response = served.handle(request);
    // Rounding up keeps a delay below one millisecond from becoming zero: 0.3 ms becomes 1 ms, for
    // which the reply is held.
    return transport::hartip::FrameReply(std::move(response.frame),
                                         std::chrono::ceil<std::chrono::milliseconds>(response.delay));
  };
  // Shared with wait_then_reply's stop predicate; it is raised before the serial server is stopped
  // so a reply still waiting out its delay ends early.
  std::atomic<bool> stopping{false};
  const auto wait_then_reply = [&served, &clock, &stopping](std::span<const std::uint8_t> request) {
    sim::FrameResponse response = served.handle(request);
    // With no frame or no delay, the result goes back at once without touching the clock.
    if (!response.frame || response.delay <= sim::Duration::zero()) return response.frame;
    const bool waited = clock.Sleep(std::chrono::ceil<std::chrono::milliseconds>(response.delay),
                                    [&stopping] { return stopping.load(); });
    // When Sleep returns false, the frame is dropped and the master gets no reply after stopping
    // began.
    return waited ? response.frame : std::nullopt;
  };
  std::unique_ptr<transport::hartip::Server> server;
  std::unique_ptr<transport::SerialServer> serial;
  std::string ready;
  try {
    if (options.hartip) {
      transport::hartip::ServerOptions server_options{
          .address = options.hartip->address,
          .port = options.hartip->port,
          .max_sessions = options.max_sessions,
          .burst_period = options.burst_period,
          .tap = capture ? capture->Tap() : transport::WireTap{},
      };
      if (options.log) server_options.log = log;
      server = std::make_unique<transport::hartip::Server>(server_options, hold, served.burst);
      // The address and port are read back from the server, so listening on port 0 reports the
      // port it ended up with.
      const std::string at = HostForUri(server->address()) + ":" + std::to_string(server->port());
      ready += " hartip://" + at + " hartip+udp://" + at;
      // A throw here reaches the catch below and exits 2.
      if (options.listening) options.listening(at);
    }
    // The tty pass runs first, then the pty pass; a pass whose path is empty is skipped.
    for (const bool pty : {false, true}) {
      const std::string& where = pty ? options.pty_link : options.serial_tty;
      if (where.empty()) continue;
      transport::SerialServerOptions serial_options{.tty = pty ? "" : where, .pty_link = pty ? where : ""};
      serial_options.reply_preambles = served.response_preambles;
      if (capture) serial_options.line.tap = capture->Tap();
      if (options.log) serial_options.log = log;
      // The check comes only on the second pass, after the tty server has started; the throw ends
      // Serve with 2.
      if (serial) throw std::runtime_error("--serial and --pty cannot be served at once");
      serial = std::make_unique<transport::SerialServer>(serial_options, wait_then_reply);
      serial->Start();
      // For a pty, the ready line also names the terminal behind the link, such as serial:/tmp/x
      // (pty /dev/pts/3).
      ready += pty ? " serial:" + where + " (pty " + serial->device_path() + ")" : " serial:" + where;
    }
  } catch (const std::exception& e) {
    std::cerr << "ddsim: " << e.what() << "\n";
    return 2;
  }
  // For example, three devices append " (3 devices)"; one device adds nothing.
  if (served.devices > 1) ready += " (" + std::to_string(served.devices) + " devices)";
  log("ddsim ready:" + ready);

  // Blocks until a signal arrives; any signal other than SIGINT is reported as SIGTERM.
  const int signal = signals.Wait();
  std::cerr << "ddsim: " << (signal == SIGINT ? "SIGINT" : "SIGTERM") << ", stopping\n";
  stopping = true;
  if (server) server->Stop();
  if (serial) serial->Stop();
  int code = 0;
  // The capture is closed only after both servers stop, so no tap writes to it afterwards; a
  // failed close gives exit 1 but the state check still runs.
  if (capture) {
    try {
      capture->Close();
    } catch (const transport::Error& e) {
      std::cerr << "ddsim: " << e.what() << "\n";
      code = 1;
    }
  }
  // An empty string means nothing to report; any text makes the exit code 1.
  if (const std::string error = served.state_error(); !error.empty()) {
    std::cerr << "ddsim: the state was not saved: " << error << "\n";
    code = 1;
  }
  return code;
}

}  // namespace ddsim
