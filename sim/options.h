// The options that describe one simulated transmitter, shared by ddsim and by any host that
// embeds the device: a table of names and help texts, and the code that turns them into a
// sim::Config. Command-line front ends register each row and hand the values back here.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device.h"

namespace sim {

struct OptionSpec {
  std::string_view name;   // "--poll"
  std::string_view value;  // "N"; empty for a flag
  std::string_view help;
  bool repeatable = false;
};

inline constexpr OptionSpec kDeviceOptions[] = {
    {.name = "--poll", .value = "N", .help = "polling address 0-15 (default: the stored one, else 0)"},
    {.name = "--tag", .value = "TAG", .help = "tag, up to 8 packed-ASCII characters (default: the stored one)"},
    {.name = "--state",
     .value = "FILE",
     .help = "keep the configuration in FILE: loaded at start, saved after every accepted write"},
    {.name = "--scenario",
     .value = "FILE",
     .help = "JSON file with the applied pressure, the sensor temperature, the sensor limits and hardware faults"},
    {.name = "--write-protect", .value = "", .help = "the write-protect switch is on: every write answers 7"},
    {.name = "--device-id", .value = "N", .help = "24-bit device id of the long address"},
    {.name = "--software",
     .value = "N",
     .help = "instrument and software number the device reports (default 7371, software 7.1)"},
    {.name = "--seed", .value = "N", .help = "seed of the injected faults (same seed, same faults)"},
    {.name = "--drop",
     .value = "N[,N...]",
     .help = "no reply to the N-th request addressed to the device, counted from 1",
     .repeatable = true},
    {.name = "--drop-rate", .value = "P", .help = "no reply to a request with probability P (0-1)"},
    {.name = "--corrupt",
     .value = "N[,N...]",
     .help = "the reply to the N-th request carries a wrong checksum",
     .repeatable = true},
    {.name = "--corrupt-rate", .value = "P", .help = "a reply carries a wrong checksum with probability P (0-1)"},
    {.name = "--delay", .value = "MS", .help = "wait MS milliseconds before every reply"},
    {.name = "--force-code",
     .value = "CMD:CODE[:COUNT]",
     .help = "command CMD answers response code CODE without data and without running (COUNT times, default "
             "always)",
     .repeatable = true},
    {.name = "--busy",
     .value = "START:SECONDS",
     .help = "from START seconds after power-up, for SECONDS, every command but 0 and 11 answers busy (32)",
     .repeatable = true},
    {.name = "--restart-time",
     .value = "SECONDS",
     .help = "how long a device reset (command 42) keeps the device silent while it restarts (default 2)"},
};
static_assert(std::size(kDeviceOptions) == 16);

const OptionSpec* FindOption(std::string_view name);

// Applies one option to `config`; `value` is ignored for a flag. Throws sim::Error naming
// the option (and the file, for --state and --scenario) and what is wrong.
void ApplyOption(Config& config, std::string_view name, std::string_view value);

// Parses an argument list of device options ("--poll", "3" or "--poll=3"). Arguments that
// are no device options go to `rest` in their order, or are an error when `rest` is null.
Config ParseOptions(std::span<const std::string> args, std::vector<std::string>* rest = nullptr);

// One line per option: "  --poll N  polling address 0-15 (...)".
std::string OptionsHelp();

}  // namespace sim
