// ddsim: runs one simulated transmitter, or many behind one multiplexer (--devices).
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

#include "ddsim/inventory.h"
#include "ddsim/serve.h"
#include "hart/clock.h"
#include "sim/device.h"
#include "sim/error.h"
#include "sim/multiplexer.h"
#include "sim/options.h"
#include "transport/device_uri.h"
#include "transport/termination.h"

namespace {

// Drops whitespace, stops at the first non-hex character naming it, and rejects an odd count of
// digits. `out` is replaced only on success. "0a 1B" gives {0x0A, 0x1B}; "1f 2" is odd and fails.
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

// Uppercase, one space between bytes; the 4-byte buffer holds a space, two digits and the
// terminator.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += buf;
  }
  return text;
}

// Reads until end of input. Blank lines are skipped, and a bad line prints "error: ..." on
// standard output and is skipped. A reply is printed only after the simulated clock sleeps its
// delay; a silent device prints "-". Returns 0 at end of input.
int ServeStdio(const ddsim::Served& served, sim::Clock& clock) {
  std::string line;
  std::vector<std::uint8_t> request;
  while (std::getline(std::cin, line)) {
    std::string error;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!ParseHex(line, request, error)) {
      std::cout << "error: " << error << std::endl;
      continue;
    }
    sim::FrameResponse response = served.handle(request);
    if (response.frame) clock.SleepFor(response.delay);
    std::cout << (response.frame ? Hex(*response.frame) : "-") << std::endl;
  }
  return 0;
}

using GivenOptions = std::vector<std::pair<std::string, std::string>>;

// The device options, each given one kept in `given` in the order given.
void AddDeviceOptions(CLI::App& app, GivenOptions& given) {
  // A spec with no value becomes a flag. Others take values: a repeatable one keeps every
  // occurrence, and any other keeps the last one given.
  for (const sim::OptionSpec& o : sim::kDeviceOptions) {
    std::string name(o.name);
    std::string help(o.help);
    if (o.value.empty()) {
      app.add_flag_callback(
          name, [&given, name] { given.emplace_back(name, ""); }, help);
      continue;
    }
    auto* option = app.add_option_function<std::vector<std::string>>(
        name,
        [&given, name](const std::vector<std::string>& values) {
          for (const auto& v : values) given.emplace_back(name, v);
        },
        help);
    option->type_name(std::string(o.value));
    if (o.repeatable) {
      // allow_extra_args(false) makes each occurrence take its own value, so a repeatable option
      // is given once per value.
      option->take_all()->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    } else {
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
  }
}

// Many devices: --state names their folder and --tag their tags' prefix; the other device
// options apply to each.
struct Fleet {
  std::size_t devices = 0;  // 0: one device, as without --devices
  std::string inventory;
};

int RunDevices(const Fleet& fleet, const GivenOptions& given, ddsim::ServeOptions serve,
               std::optional<transport::TerminationSignals>& signals) {
  sim::Config config;
  sim::FleetPlan plan{.count = fleet.devices};
  // --state and --tag shape the fleet plan, not the device config; every other option goes to the
  // config all devices share.
  for (const auto& [name, value] : given) {
    if (name == "--state") {
      plan.state_dir = value;
    } else if (name == "--tag") {
      plan.tag_prefix = value;
    } else {
      // |= keeps own_scenario true once any --scenario has been seen.
      plan.own_scenario |= name == "--scenario";
      sim::ApplyOption(config, name, value);
    }
  }
  config.warn = [](const std::string& line) { std::cerr << "ddsim: warning: " << line << std::endl; };
  sim::SteadyClock clock;
  sim::Multiplexer devices(config, plan, clock);
  if (!fleet.inventory.empty()) {
    // The callback gets the address actually bound, so with port 0 the inventory holds the real
    // port. It refers to `devices`, which lives until Serve returns.
    serve.listening = [&](const std::string& at) { ddsim::WriteInventory(fleet.inventory, devices, at); };
  }
  // Signals exist only when a transport was asked for; otherwise frames come from standard input.
  if (signals) return ddsim::Serve(ddsim::AllDevices(devices), hart::SystemTime(), serve, *signals);
  return ServeStdio(ddsim::AllDevices(devices), clock);
}

int RunDevice(const GivenOptions& given, const ddsim::ServeOptions& serve,
              std::optional<transport::TerminationSignals>& signals) {
  sim::Config config;
  // With one device, --state and --tag go to its config like every other option.
  for (const auto& [name, value] : given) sim::ApplyOption(config, name, value);
  config.warn = [](const std::string& line) { std::cerr << "ddsim: warning: " << line << std::endl; };
  sim::SteadyClock clock;
  sim::Device device(std::move(config), clock);
  if (signals) return ddsim::Serve(ddsim::OneDevice(device), hart::SystemTime(), serve, *signals);
  return ServeStdio(ddsim::OneDevice(device), clock);
}

int Main(int argc, char** argv) {
  CLI::App app{
      "ddsim: one simulated Vantoris S differential-pressure transmitter, or many behind one multiplexer.\n"
      "Without a transport it reads request frames as hexadecimal lines on standard input and\n"
      "prints each reply frame (or \"-\" for no reply) on standard output."};
  GivenOptions given;
  AddDeviceOptions(app, given);
  Fleet fleet;
  // 0, the default, means one device; an explicit value must lie between 1 and the fleet maximum.
  app.add_option("--devices", fleet.devices,
                 "serve N transmitters (1-10000) as one multiplexer: polling address P reaches the P-th (up to 64), "
                 "each by its long address; --state is then a folder (a file per tag) and --tag the tags' prefix "
                 "(default PT: PT-0001, PT-0002, ...)")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, sim::kMaxFleetDevices));
  auto* inventory = app.add_option("--inventory", fleet.inventory,
                                   "with --devices: write the devices' addresses (?id=) and tags to FILE (JSON) once "
                                   "HART-IP listens")
                        ->type_name("FILE");
  // Service: HART-IP and serial lines.
  ddsim::ServeOptions serve;
  std::string listen_text;
  // The option may come without a value (expected(0, 1)); listen_text then stays empty and the
  // default address is used.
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
  // The inventory lists HART-IP addresses of a fleet, so it needs both --devices and --hartip;
  // refused with exit 2.
  if (inventory->count() > 0 && (fleet.devices == 0 || hartip->count() == 0)) {
    std::cerr << "ddsim: --inventory needs --devices and --hartip (it lists HART-IP addresses)\n";
    return 2;
  }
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
  // Created before RunDevices or RunDevice starts any thread, so that every thread inherits the
  // blocked signals.
  if (ddsim::WantsService(serve)) signals.emplace();

  try {
    // A sim::Error from building or serving exits 2; any other exception reaches main and exits 1.
    return fleet.devices > 0 ? RunDevices(fleet, given, serve, signals) : RunDevice(given, serve, signals);
  } catch (const sim::Error& e) {
    std::cerr << "ddsim: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace

// Anything Main lets through is printed as one "ddsim:" line, and the exit code is 1.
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
