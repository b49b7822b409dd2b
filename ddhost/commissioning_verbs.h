// ddhost's commissioning verbs: the loop test and the device reset. They ask, print and map
// ends to exit codes; the work, and the promise that a loop test always leaves fixed-current
// mode, is platform/session's (commissioning.h).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "ddhost/commands.h"
#include "ddhost/device_session.h"

namespace gnx::ddhost {

struct CommissioningOptions {
  std::vector<double> currents;   // loop-test --current (mA); empty: 4, 12, 20
  bool yes = false;               // --yes: confirmed for scripts
  std::optional<double> hold_s;   // loop-test --hold S; none: Enter between steps
  double reset_timeout_s = 30.0;  // reset --timeout S
};

// "Question [y/N] " on `out`; true for an answer of y or yes. `yes` answers for the user; an
// end of input is a no.
bool Confirm(const std::string& question, bool yes, std::istream& in, std::ostream& out);

int LoopTestVerb(const Options& options, DeviceChoice& device, const CommissioningOptions& c, std::istream& in,
                 std::ostream& out, std::ostream& err);
int ResetVerb(const Options& options, DeviceChoice& device, const CommissioningOptions& c, std::istream& in,
              std::ostream& out, std::ostream& err);

}  // namespace gnx::ddhost
