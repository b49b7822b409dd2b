// The method bodies, grouped as the device's procedures are: calibration, simulation and
// diagnosis, edit and read actions (with the linearisation markers) and transfer hooks.
// Each group runs the body of `in.Name` and answers true, or answers false when the name
// is none of its own. The dispatch in bodies.cc tries them in turn.
#pragma once

#include <cstdint>
#include <string_view>

#include "module/frame/identity.h"
#include "module/methods/method_frame.h"

namespace gnx::module {

bool RunCalibrationBody(const Invocation& in);
bool RunDiagnosisBody(const Invocation& in);
bool RunActionBody(const Invocation& in);
bool RunTransferBody(const Invocation& in);

// instr_and_softw_no_ENUM from instr_and_softw_no, then save_values.
void DeriveSoftwareVersion(IMethodContext& ctx);

// A body's name and its code, for the bodies that are not one of a family.
struct BodyRow {
  std::string_view name;
  void (*run)(const Invocation& in);
};

}  // namespace gnx::module
