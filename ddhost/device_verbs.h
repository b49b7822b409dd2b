// ddhost's device verbs: identify, scan, read, write, menu, status, watch, and run on a
// device. They parse options and print; the work is platform/session's.
#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "ddhost/commands.h"
#include "transport/pcap.h"

namespace gnx::ddhost {

// Exit codes of the device verbs.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitMalfunction = 3;  // status: the device reports a malfunction

struct DeviceOptions {
  std::string device;  // --device, else GNX_DEVICE, else "sim"
  bool json = false;
  bool force = false;                        // identify: go on with another device
  bool all = false;                          // scan: addresses 0-63
  int timeout_ms = 300;                      // scan: per address
  std::vector<std::string> items;            // read/watch: variables; write: NAME=VALUE; menu: [MENU]
  int depth = 0;                             // menu: 0 = all levels
  bool offline = false;                      // menu: the offline root
  double interval_s = 1.0;                   // watch
  int count = 0;                             // watch: 0 = until Ctrl-C
  std::string csv;                           // watch
  std::string run_device;                    // run --device
  std::string pcap;                          // --pcap: capture the traffic to this file
  transport::PcapWriter* capture = nullptr;  // open while a verb runs with --pcap
};

class DeviceVerbs {
 public:
  // Adds the verbs to `app` and a --device option to its `run` command (when it has one).
  void Add(CLI::App& app);
  // Runs the verb the command line chose, if it is one of these.
  std::optional<int> Dispatch(const Options& options, std::istream& in, std::ostream& out, std::ostream& err);

 private:
  int RunVerb(const Options& options, std::istream& in, std::ostream& out, std::ostream& err);
  DeviceOptions o_;
  CLI::App* identify_ = nullptr;
  CLI::App* scan_ = nullptr;
  CLI::App* read_ = nullptr;
  CLI::App* write_ = nullptr;
  CLI::App* menu_ = nullptr;
  CLI::App* status_ = nullptr;
  CLI::App* watch_ = nullptr;
  CLI::App* run_ = nullptr;
};

// A small text chart of the last values, one character a value (" ▁▂▃▄▅▆▇█").
std::string Sparkline(const std::vector<double>& values);

}  // namespace gnx::ddhost
