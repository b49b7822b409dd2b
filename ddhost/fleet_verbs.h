// ddhost fleet poll|drift: many devices at once, listed in an inventory. They parse options
// and print; the work is fleet/'s.
#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <optional>
#include <string>

#include "ddhost/commands.h"

namespace gnx::ddhost {

struct FleetOptions {
  std::string inventory;
  double interval_s = 1.0;
  int concurrency = 8;
  int count = 0;  // rounds; 0: until Ctrl-C or SIGTERM
  std::string mqtt;
  std::string mqtt_user;  // the password comes from GNX_MQTT_PASSWORD, never the command line
  std::string mqtt_ca;
  std::string mqtt_cert;
  std::string mqtt_key;
  std::string client_id;
  std::string shard;
  std::string golden;
  std::string html;
  double timeout_s = 1.0;
  int state_every = 10;
  bool json = false;
};

class FleetVerbs {
 public:
  void Add(CLI::App& app);
  // Runs the verb the command line chose, if it is one of these.
  std::optional<int> Dispatch(const Options& options, std::ostream& out, std::ostream& err);

 private:
  FleetOptions o_;
  CLI::App* fleet_ = nullptr;
  CLI::App* poll_ = nullptr;
  CLI::App* drift_ = nullptr;
};

}  // namespace gnx::ddhost
