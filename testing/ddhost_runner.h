// Runs ddhost in-process for tests and keeps what it printed, with the device addresses the
// program registers at start ("sim").
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "ddhost/cli.h"
#include "ddhost/sim_scheme.h"

namespace gnx::ddhost {

struct Output {
  int code;
  std::string out;
  std::string err;
};

// `args` without the program name.
inline Output RunDdhost(std::vector<std::string> args) {
  RegisterSimScheme();
  args.insert(args.begin(), "ddhost");
  std::vector<char*> argv;
  argv.reserve(args.size());
  for (auto& a : args) argv.push_back(a.data());
  std::ostringstream out, err;
  int code = Run(static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

}  // namespace gnx::ddhost
