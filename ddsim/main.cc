// ddsim: runs one simulated transmitter.
//
// Without a transport option it serves request frames given as hexadecimal lines on
// standard input, one frame a line (delimiter through checksum, spaces allowed), and prints
// each reply frame as a hexadecimal line, or "-" when the device stays silent.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "sim/device.h"
#include "sim/error.h"
#include "sim/options.h"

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

}  // namespace

int main(int argc, char** argv) {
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
  CLI11_PARSE(app, argc, argv);

  try {
    sim::Config config;
    for (const auto& [name, value] : given) sim::ApplyOption(config, name, value);
    sim::SteadyClock clock;
    sim::Device device(std::move(config), clock);
    return ServeStdio(device, clock);
  } catch (const sim::Error& e) {
    std::cerr << "ddsim: " << e.what() << "\n";
    return 2;
  }
}
