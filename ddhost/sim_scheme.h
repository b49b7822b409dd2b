// The device address "sim[?poll=N]": the simulated transmitter inside this process, answering
// at the polling address asked. A program that offers it registers it at start; ddhost does.
#pragma once

#include "transport/device_uri.h"

namespace gnx::ddhost {

extern const transport::SchemeRow kSimScheme;

// Adds "sim" to the device addresses this process reads (again: no change).
void RegisterSimScheme();

}  // namespace gnx::ddhost
