// ddhost serve: the web view of one device. One device session, opened and checked as every
// device verb opens it, behind an HTTP server that pages in a browser share; it runs until
// Ctrl-C or SIGTERM, then ends a running method (its abort methods run) and closes the session.
#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "ddhost/commands.h"
#include "ddhost/device_session.h"

namespace gnx::ddhost {

struct ServeOptions {
  DeviceChoice device;  // --device, --force, --pcap
  std::string listen = "127.0.0.1:0";
  std::vector<std::string> tls;  // --tls CERT KEY
};

class ServeVerb {
 public:
  void Add(CLI::App& app);
  // Runs serve if the command line chose it.
  std::optional<int> Dispatch(const Options& options, std::ostream& out, std::ostream& err);

 private:
  ServeOptions o_;
  CLI::App* serve_ = nullptr;
};

}  // namespace gnx::ddhost
