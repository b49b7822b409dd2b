// ddhost's data set verbs: upload, download, diff, dataset show|set and report. They parse
// options and print; the work is platform/dataset's.
#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "ddhost/commands.h"
#include "ddhost/device_session.h"
#include "platform/dataset/transfer.h"

namespace gnx::ddhost {

struct DatasetVerbOptions {
  DeviceChoice device;                   // --device, --force, --pcap; --json
  std::string file;                      // upload, download, dataset show|set
  std::string a, b;                      // diff: files or "device"
  std::vector<std::string> assignments;  // dataset set: VAR=VALUE
  std::string menu;                      // dataset show: another menu than the offline tree
  std::string dataset;                   // report --dataset
  std::string html;                      // report --html
};

class DatasetVerbs {
 public:
  void Add(CLI::App& app);
  // Runs the verb the command line chose, if it is one of these.
  std::optional<int> Dispatch(const Options& options, std::ostream& out, std::ostream& err);

 private:
  DatasetVerbOptions o_;
  CLI::App* upload_ = nullptr;
  CLI::App* download_ = nullptr;
  CLI::App* diff_ = nullptr;
  CLI::App* show_ = nullptr;
  CLI::App* set_ = nullptr;
  CLI::App* report_ = nullptr;
};

// One progress report: a bar for a terminal ("upload [#####.....] 12/62 items  0.41 s"), else
// a plain summary ("upload: 12/62 items, 8/46 transactions, 0.41 s").
std::string ProgressText(const char* verb, const dataset::Progress& progress, bool terminal);

}  // namespace gnx::ddhost
