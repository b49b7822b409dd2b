// ddhost's device verbs: identify, scan, read, write, menu, status, watch, loop-test, reset,
// and run on a device. They parse options and print; the work is platform/session's.
#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "ddhost/commands.h"
#include "ddhost/commissioning_verbs.h"
#include "ddhost/device_session.h"

namespace gnx::ddhost {

struct DeviceOptions {
  DeviceChoice device;                 // --device, --force, --pcap
  bool all = false;                    // scan: addresses 0-63
  std::string tag;                     // scan --tag: the device with this tag (command 11)
  int timeout_ms = 300;                // scan: per address
  std::vector<std::string> items;      // read/watch: variables; write: NAME=VALUE; menu: [MENU]
  int depth = 0;                       // menu: 0 = all levels
  bool offline = false;                // menu: the offline root
  double interval_s = 1.0;             // watch
  int count = 0;                       // watch: 0 = until Ctrl-C
  std::string csv;                     // watch
  CommissioningOptions commissioning;  // loop-test, reset
};

class DeviceVerbs {
 public:
  // Adds the verbs to `app` and a --device option to its `run` command (when it has one).
  void Add(CLI::App& app);
  // Runs the verb the command line chose, if it is one of these.
  std::optional<int> Dispatch(const Options& options, std::istream& in, std::ostream& out, std::ostream& err);

 private:
  DeviceOptions o_;
  CLI::App* identify_ = nullptr;
  CLI::App* scan_ = nullptr;
  CLI::App* read_ = nullptr;
  CLI::App* write_ = nullptr;
  CLI::App* menu_ = nullptr;
  CLI::App* status_ = nullptr;
  CLI::App* watch_ = nullptr;
  CLI::App* run_ = nullptr;
  CLI::App* loop_test_ = nullptr;
  CLI::App* reset_ = nullptr;
};

// A small text chart of the last values, one character a value (" ▁▂▃▄▅▆▇█").
std::string Sparkline(const std::vector<double>& values);

}  // namespace gnx::ddhost
