// A real ddsim process for tests that talk to it over sockets or a pseudo-terminal.
//
// Needs GNX_DDSIM_FILE (the build defines it for every test executable once ddsim exists).
#pragma once

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace gnx::testing {

class DdsimProcess {
 public:
  // Starts ddsim with `args`; its standard output is kept for the ready line, its standard
  // error goes to /dev/null unless `keep_stderr`.
  explicit DdsimProcess(std::vector<std::string> args, bool keep_stderr = false)
      : child_(WithProgram(std::move(args)),
               keep_stderr ? ChildProcess::Errors::kInherited : ChildProcess::Errors::kDropped) {}

  // The first line ddsim prints, which names where it listens; "" when none comes in time.
  std::string ReadyLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (!child_.WaitFor("\n", timeout)) return "";
    return child_.output().substr(0, child_.output().find('\n'));
  }

  // "127.0.0.1:PORT" of a ready line's HART-IP address, "" when it names none.
  static std::string HartIpAt(const std::string& ready) {
    std::smatch m;
    return std::regex_search(ready, m, std::regex(R"(hartip://(127\.0\.0\.1:[0-9]+))")) ? m[1].str() : "";
  }

  // Ends it with SIGTERM; its exit code, -1 when it did not end within 5 s.
  int Stop() {
    child_.Signal(SIGTERM);
    return child_.Wait(std::chrono::seconds(5));
  }

 private:
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), GNX_DDSIM_FILE);
    return args;
  }

  ChildProcess child_;
};

}  // namespace gnx::testing
