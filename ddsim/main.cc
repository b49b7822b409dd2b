// ddsim: runs one simulated transmitter.
//
// Without a transport option it serves request frames given as hexadecimal lines on
// standard input, one frame a line (delimiter through checksum, spaces allowed), and prints
// each reply frame as a hexadecimal line, or "-" when the device stays silent.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ddsim/serve.h"
#include "hart/clock.h"
#include "sim/device.h"
#include "sim/error.h"
#include "sim/options.h"
#include "transport/device_uri.h"
#include "transport/termination.h"

namespace {

bool ParseHex(const std::string& line, std::vector<std::uint8_t>& out, std::string& error) {
  std::string digits;
  for (char c : line) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      error = std::string("'") + c + "' is not a hexadecimal digit";
      return false;
    }
    digits += c;
  }
  if (digits.size() % 2 != 0) {
    error = "odd number of hexadecimal digits";
    return false;
  }
  out.clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += buf;
  }
  return text;
}

int ServeStdio(sim::Device& device, sim::Clock& clock) {
  std::string line;
  std::vector<std::uint8_t> request;
  while (std::getline(std::cin, line)) {
    std::string error;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!ParseHex(line, request, error)) {
      std::cout << "error: " << error << std::endl;
      continue;
    }
    sim::FrameResponse response = device.Handle(request);
    if (response.frame) clock.SleepFor(response.delay);
    std::cout << (response.frame ? Hex(*response.frame) : "-") << std::endl;
  }
  return 0;
}

int Main(int argc, char** argv) {
  CLI::App app{
      "ddsim: one simulated Vantoris S differential-pressure transmitter.\n"
      "Without a transport it reads request frames as hexadecimal lines on standard input and\n"
      "prints each reply frame (or \"-\" for no reply) on standard output."};
  std::vector<std::pair<std::string, std::string>> given;
  for (const sim::OptionSpec& o : sim::kDeviceOptions) {
    std::string name(o.name);
    std::string help(o.help);
    if (o.value.empty()) {
      app.add_flag_callback(
          name, [&given, name] { given.emplace_back(name, ""); }, help);
    } else {
      auto* option = app.add_option_function<std::vector<std::string>>(
          name,
          [&given, name](const std::vector<std::string>& values) {
            for (const auto& v : values) given.emplace_back(name, v);
          },
          help);
      option->type_name(std::string(o.value));
      if (o.repeatable) {
        option->take_all()->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      } else {
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      }
    }
  }
  // Service: HART-IP and serial lines.
  ddsim::ServeOptions serve;
  std::string listen_text;
  auto* hartip = app.add_option("--hartip,--listen", listen_text,
                                "serve HART-IP on TCP and UDP at ADDR:PORT (port 0: any free port)")
                     ->type_name("ADDR:PORT")
                     ->expected(0, 1)
                     ->default_str("127.0.0.1:5094");
  app.add_option("--max-sessions", serve.max_sessions, "HART-IP sessions served at once (default 16)")
      ->check(CLI::Range(1, 1024));
  int burst_ms = 1000;
  app.add_option("--burst-period", burst_ms, "milliseconds between burst replies while burst mode is on (default 1000)")
      ->check(CLI::Range(10, 3600000));
  app.add_option("--serial", serve.serial_tty, "serve on the tty TTY")->type_name("TTY");
  app.add_option("--pty", serve.pty_link,
                 "serve on a new pseudo-terminal; LINK becomes a link to the side a master opens")
      ->type_name("LINK");
  app.add_option("--pcap", serve.pcap, "write the HART traffic to FILE (pcap, decoded as HART-IP)")->type_name("FILE");
  app.add_flag("--log", serve.log, "print one line per request and reply");
  CLI11_PARSE(app, argc, argv);
  if (hartip->count() > 0) {
    try {
      serve.hartip = transport::ParseListenAddress(listen_text.empty() ? "127.0.0.1:5094" : listen_text);
    } catch (const transport::Error& e) {
      std::cerr << "ddsim: " << e.what() << "\n";
      return 2;
    }
  }
  serve.burst_period = std::chrono::milliseconds(burst_ms);
  // Served until SIGINT or SIGTERM: both blocked before any thread starts, so that every
  // thread leaves them to the wait. Reading standard input keeps their usual effect.
  std::optional<transport::TerminationSignals> signals;
  if (ddsim::WantsService(serve)) signals.emplace();

  try {
    sim::Config config;
    for (const auto& [name, value] : given) sim::ApplyOption(config, name, value);
    config.warn = [](const std::string& line) { std::cerr << "ddsim: warning: " << line << std::endl; };
    sim::SteadyClock clock;
    sim::Device device(std::move(config), clock);
    if (signals) return ddsim::Serve(device, hart::SystemTime(), serve, *signals);
    return ServeStdio(device, clock);
  } catch (const sim::Error& e) {
    std::cerr << "ddsim: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ddsim: %s\n", e.what());
  } catch (...) {
    std::fputs("ddsim: failed\n", stderr);
  }
  return 1;
}
