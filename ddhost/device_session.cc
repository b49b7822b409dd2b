/*
 * Resolves and opens the device that a verb talks to, and wraps the verb's run. DeviceAddressOf
 * picks --device, then GNX_DEVICE, then sim. OpenDeviceTransport parses that address and opens the
 * transport, tapping it into a pcap capture if one is set. OpenDevice then builds a session from
 * the URI's polling address, unique id and master role, and checks the device. RunDeviceVerb owns
 * the pcap writer for the verb's span, exposes it through choice.capture, and closes it
 * afterwards. DeviceStatusText and MalfunctionExit turn the device status byte into text and an
 * exit code.
 */
#include "ddhost/device_session.h"

#include <cstdlib>
#include <iostream>

#include "ddhost/sim_scheme.h"
#include "gnx/error.h"
#include "hart/status.h"

namespace gnx::ddhost {
namespace {

transport::DeviceUri Parse(const std::string& address) {
  try {
    return transport::ParseDeviceUri(address);
  } catch (const transport::Error& e) {
    // Parse errors become usage errors that name the address given.
    throw UsageError("device '" + address + "': " + e.what());
  }
}

// Once a run: the simulator inside ddhost is no device in the field, and forgets.
void NoteEmbedded(DeviceChoice& choice, const transport::DeviceUri& uri, std::ostream& err) {
  // Says nothing for JSON output or for devices other than the simulator, and says it once per
  // DeviceChoice through the noted flag.
  if (uri.scheme != kSimScheme.scheme() || choice.json || choice.noted) return;
  choice.noted = true;
  err << "ddhost: device sim: the simulated transmitter inside ddhost; what is written to it lasts only for this "
         "run\n";
}

}  // namespace

void AddDeviceOptions(CLI::App* verb, DeviceChoice& choice, bool force, bool pcap) {
  verb->add_option_function<std::string>(
      "--device",
      [&choice](const std::string& value) {
        choice.device = value;
        // device_given lets an explicitly empty --device be told apart from no --device at all.
        choice.device_given = true;
      },
      "the device: " + transport::SchemeList() + " (else GNX_DEVICE, else sim)");
  if (force) verb->add_flag("--force", choice.force, "go on with a device this module does not describe");
  if (pcap) {
    verb->add_option("--pcap", choice.pcap, "capture the traffic with the device to this file (pcap, read as HART-IP)");
  }
}

std::string DeviceAddressOf(const DeviceChoice& choice) {
  if (choice.device_given) {
    // An explicitly empty --device is a usage error rather than a fall back to GNX_DEVICE or sim.
    if (choice.device.empty()) throw UsageError("--device '' names no device (" + transport::SchemeList() + ")");
    return choice.device;
  }
  if (const char* env = std::getenv("GNX_DEVICE"); env != nullptr) {
    // A set but empty GNX_DEVICE is also an error instead of falling back to sim.
    if (*env == '\0') throw UsageError("GNX_DEVICE is set but empty (" + transport::SchemeList() + ")");
    return env;
  }
  return "sim";
}

std::unique_ptr<hart::Transport> OpenDeviceTransport(DeviceChoice& choice, transport::DeviceUri* uri,
                                                     std::ostream& err) {
  const std::string address = DeviceAddressOf(choice);
  *uri = Parse(address);
  transport::OpenOptions open;
  // choice.capture is set only while RunDeviceVerb runs a verb with --pcap.
  if (choice.capture) open.tap = choice.capture->Tap();
  std::unique_ptr<hart::Transport> t;
  try {
    t = transport::OpenTransport(*uri, open);
  } catch (const transport::Error& e) {
    // Keeps the error code and prefixes the device address to the message.
    throw transport::Error(e.code(), "device '" + address + "': " + e.what());
  }
  NoteEmbedded(choice, *uri, err);
  return t;
}

DeviceLink OpenDevice(const Options& options, DeviceChoice& choice, ref::Host& host, const OpenSettings& settings,
                      std::ostream& err) {
  DeviceLink link;
  link.address = DeviceAddressOf(choice);
  link.transport = OpenDeviceTransport(choice, &link.uri, err);
  session::SessionOptions so;
  // The URI's polling address is narrowed to one byte for the engine.
  so.engine.polling_address = static_cast<std::uint8_t>(link.uri.poll);
  so.engine.unique_id = link.uri.unique_id;
  so.engine.master = link.uri.secondary_master ? hart::MasterRole::kSecondary : hart::MasterRole::kPrimary;
  so.language = Language(options);
  so.aborted = settings.aborted;
  so.ui = settings.ui;
  link.session = std::make_unique<session::Session>(host, *link.transport, so);
  link.mismatch = link.session->CheckDevice(choice.force);
  // A non-empty mismatch is only warned about, and the link is still returned.
  if (!link.mismatch.empty()) {
    err << "ddhost: warning: not this module's device (" << link.mismatch << "); going on (--force)\n";
  }
  return link;
}

int RunDeviceVerb(DeviceChoice& choice, std::ostream& err, int failure_code, const std::function<int()>& verb) {
  return RunVerb({.err = err, .json = choice.json, .failure_code = failure_code}, [&] {
    // The capture is written whole once the verb has ended, whatever its outcome: a capture
    // of a failed exchange is what one looks at.
    std::unique_ptr<transport::PcapWriter> capture;
    if (!choice.pcap.empty()) {
      try {
        capture = transport::PcapWriter::Create(choice.pcap);
      } catch (const transport::Error& e) {
        throw VerbError(std::string("--pcap: ") + e.what());
      }
      // choice.capture points to the writer owned by this lambda; close clears it before the
      // writer is closed or destroyed.
      choice.capture = capture.get();
    }
    // A capture that cannot be written fails a verb that went well; one that did not keeps
    // its own end, and the capture's trouble is said beside it.
    auto close = [&](bool failed) {
      choice.capture = nullptr;
      if (!capture) return;
      try {
        capture->Close();
      } catch (const transport::Error& e) {
        // A failed close turns a successful verb into a VerbError. If the verb already failed, the
        // close error is only printed, so the verb keeps its own error or code.
        if (!failed) throw VerbError(std::string("--pcap: ") + e.what());
        err << "ddhost: --pcap: " << e.what() << "\n";
      }
    };
    int code = kExitOk;
    try {
      code = verb();
    } catch (...) {
      close(true);
      throw;
    }
    // A non-zero code counts as failed for the close rules above.
    close(code != kExitOk);
    return code;
  });
}

std::string DeviceStatusText(std::uint8_t status) {
  // Status 0 gives an empty string, which callers use to print no status at all.
  if (status == 0) return {};
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", status);
  return std::string("device status ") + hex + " (" + hart::DescribeDeviceStatus(status) + ")";
}

int MalfunctionExit(std::uint8_t status, int code, std::ostream& err) {
  // Any status without the malfunction bit keeps the code; with that bit set the result is
  // kExitMalfunction, whatever code was passed in.
  if ((status & hart::kMalfunction) == 0) return code;
  err << "ddhost: the device reports a malfunction (" << DeviceStatusText(status)
      << "); what it was sent may not last (ddhost status tells more)\n";
  return kExitMalfunction;
}

}  // namespace gnx::ddhost
