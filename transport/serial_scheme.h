// Serial device addresses: serial:PATH[?baud=1200&rts=1&master=secondary], a HART modem on the
// tty PATH. `rts=1` keys RTS while sending (a half-duplex modem); `master=secondary` makes
// this host the secondary master.
#pragma once

#include <string>

#include "transport/device_uri.h"

namespace transport {

// What a serial address names (DeviceUri::Target<SerialTarget>()); the master is the
// address's DeviceUri::secondary_master.
struct SerialTarget {
  std::string path;
  int baud = 1200;
  bool rts = false;
};

extern const SchemeRow kSerialScheme;  // serial:

}  // namespace transport
