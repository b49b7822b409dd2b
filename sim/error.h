// The one error type of the simulated transmitter: a start that cannot go on (a state or
// scenario file that is corrupt, foreign or unreadable, an option that makes no sense). The
// message names the file or option and what is wrong with it.
#pragma once

#include <stdexcept>
#include <string>

namespace sim {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace sim
