// ddhost history: the changes made through ddhost, from the change store (platform/history),
// as a table for people, a JSON document (ddhost-history/1) or CSV.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

#include "ddhost/commands.h"

namespace gnx::ddhost {

struct HistoryOptions {
  std::string device;    // a device id or a tag
  std::string variable;  // a variable's name
  std::string since;     // TIME, as ParseTime takes it
  std::size_t limit = 0;
  bool json = false;
  bool csv = false;
  std::string url;  // --history, else GNX_HISTORY, else the default store
};

class HistoryVerb {
 public:
  void Add(CLI::App& app);
  // Runs history if the command line chose it.
  std::optional<int> Dispatch(const Options& options, std::ostream& out, std::ostream& err);

 private:
  HistoryOptions o_;
  CLI::App* history_ = nullptr;
};

// A moment as --since takes it: a date ("2026-12-13", its midnight) or a date and time
// ("2026-12-13T08:15", "...T08:15:02", "...T08:15:02.250", a space for the T), in local time,
// or UTC with "Z" after it, or at an offset ("+01:00", "-0530"). Nothing when it is none.
std::optional<std::chrono::system_clock::time_point> ParseTime(const std::string& text);

}  // namespace gnx::ddhost
