// How every ddhost verb that talks to a device reaches it.
//
// One set of options (--device, --force, --pcap), one routine that opens the address with
// every option it carries (polling address, master, capture), sends command 0 and checks
// which device answers before anything else is sent, and one way a verb's failure becomes
// its exit code. Device verbs and data set verbs alike open their device here, so no verb
// can drop an address option or the identity check.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "ddhost/commands.h"
#include "ddhost/failure.h"
#include "hart/transport.h"
#include "platform/methods/services.h"
#include "platform/reference/host.h"
#include "platform/session/session.h"
#include "transport/device_uri.h"
#include "transport/pcap.h"

namespace gnx::ddhost {

// The device options one verb was given.
struct DeviceChoice {
  std::string device;                        // --device as given
  bool device_given = false;                 // --device was on the command line (an empty one is no device)
  bool force = false;                        // go on with a device this module does not describe
  std::string pcap;                          // --pcap FILE
  bool json = false;                         // the verb prints JSON: no notes for people on standard error
  transport::PcapWriter* capture = nullptr;  // open while the verb runs with --pcap
  bool noted = false;                        // the note on the embedded simulator was given
};

// Adds --device to `verb`, and --force and --pcap where the verb takes them.
void AddDeviceOptions(CLI::App* verb, DeviceChoice& choice, bool force = true, bool pcap = true);

// The address the verb talks to: --device, else GNX_DEVICE, else "sim". An empty --device
// or GNX_DEVICE is a usage error, never the simulator by default.
std::string DeviceAddressOf(const DeviceChoice& choice);

struct OpenSettings {
  methods::UserInterface* ui = nullptr;  // for the actions around reads and edits
  hart::AbortCheck aborted;              // Ctrl-C and the like; polled in every wait
  // Where a change that misses the history store is said at once (a verb that runs until
  // Ctrl-C); null: once, when the verb ends.
  std::ostream* history_warnings = nullptr;
};

struct DeviceLink {
  std::string address;
  transport::DeviceUri uri;
  std::unique_ptr<hart::Transport> transport;
  std::unique_ptr<session::Session> session;
  std::string mismatch;  // another device, gone on with --force ("" for this module's)
};

// Opens the transport of `choice`'s address (with the capture), without a session: for verbs
// that address several devices in turn (scan). Says on `err` when it is the embedded simulator.
std::unique_ptr<hart::Transport> OpenDeviceTransport(DeviceChoice& choice, transport::DeviceUri* uri,
                                                     std::ostream& err);

// Opens `choice`'s address, builds a session for `host` at the address's polling address and
// master, sends command 0 and refuses a device this module does not describe (unless
// --force, which warns on `err`). Every change the session makes goes to the run's change
// history (options.history) under options.verb.
DeviceLink OpenDevice(const Options& options, DeviceChoice& choice, ref::Host& host, const OpenSettings& settings,
                      std::ostream& err);

// Runs one verb through RunVerb: the capture (--pcap) is opened first and written whole when
// the verb ends, whatever its outcome (a capture that cannot be written fails the run).
int RunDeviceVerb(DeviceChoice& choice, std::ostream& err, int failure_code, const std::function<int()>& verb);

// The device-status bits of a write's replies for people: "" when none is set, else
// "device status 0x40 (configuration changed)".
std::string DeviceStatusText(std::uint8_t status);

// The exit code after writes whose replies carried `status`: kExitMalfunction, with a line
// on `err`, when the device reports a malfunction; else `code`.
int MalfunctionExit(std::uint8_t status, int code, std::ostream& err);

}  // namespace gnx::ddhost
