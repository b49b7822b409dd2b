// Texts that more than one part of the method catalogue shows.
#pragma once

namespace gnx::module {

// The label of sim_current and the prompt under which it asks for the current to simulate.
inline constexpr const char* kSimCurrentText = "SIM. CURRENT|049SIM. STROMAUSGANG";

}  // namespace gnx::module
