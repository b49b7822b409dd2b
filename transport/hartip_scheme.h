// HART-IP device addresses: hartip://HOST[:PORT] (TCP) and hartip+udp://HOST[:PORT] (UDP),
// port 5094 when none is given. Opening one connects and initiates the session.
#pragma once

#include "transport/device_uri.h"

namespace transport {

// What a HART-IP address names (DeviceUri::Target<HartIpTarget>()).
struct HartIpTarget {
  HostPort at;
};

extern const SchemeRow kHartIpScheme;     // hartip://
extern const SchemeRow kHartIpUdpScheme;  // hartip+udp://

}  // namespace transport
