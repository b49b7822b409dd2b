#include "ddhost/device_session.h"

#include <cstdlib>
#include <iostream>

#include "gnx/error.h"
#include "hart/status.h"

namespace gnx::ddhost {
namespace {

constexpr const char* kAddresses = "sim, hartip://HOST[:PORT], hartip+udp://HOST[:PORT], serial:PATH";

transport::DeviceUri Parse(const std::string& address) {
  std::string error;
  auto uri = transport::ParseDeviceUri(address, &error);
  if (!uri) throw UsageError("device '" + address + "': " + error);
  return *uri;
}

// Once a run: the simulator inside ddhost is no device in the field, and forgets.
void NoteEmbedded(DeviceChoice& choice, const transport::DeviceUri& uri, std::ostream& err) {
  if (uri.scheme != transport::DeviceUri::Scheme::kSim || choice.json || choice.noted) return;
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
        choice.device_given = true;
      },
      std::string("the device: ") + kAddresses + " (else GNX_DEVICE, else sim)");
  if (force) verb->add_flag("--force", choice.force, "go on with a device this module does not describe");
  if (pcap) {
    verb->add_option("--pcap", choice.pcap, "capture the traffic with the device to this file (pcap, read as HART-IP)");
  }
}

std::string DeviceAddressOf(const DeviceChoice& choice) {
  if (choice.device_given) {
    if (choice.device.empty()) throw UsageError(std::string("--device '' names no device (") + kAddresses + ")");
    return choice.device;
  }
  if (const char* env = std::getenv("GNX_DEVICE"); env != nullptr) {
    if (*env == '\0') throw UsageError(std::string("GNX_DEVICE is set but empty (") + kAddresses + ")");
    return env;
  }
  return "sim";
}

std::unique_ptr<hart::Transport> OpenDeviceTransport(DeviceChoice& choice, transport::DeviceUri* uri,
                                                     std::ostream& err) {
  const std::string address = DeviceAddressOf(choice);
  *uri = Parse(address);
  transport::OpenOptions open;
  open.capture = choice.capture;
  std::string error;
  auto t = transport::OpenTransport(*uri, open, &error);
  if (!t) throw std::runtime_error("device '" + address + "': " + error);
  NoteEmbedded(choice, *uri, err);
  return t;
}

DeviceLink OpenDevice(const Options& options, DeviceChoice& choice, ref::Host& host, const OpenSettings& settings,
                      std::ostream& err) {
  DeviceLink link;
  link.address = DeviceAddressOf(choice);
  link.transport = OpenDeviceTransport(choice, &link.uri, err);
  session::SessionOptions so;
  so.engine.polling_address = static_cast<std::uint8_t>(link.uri.poll);
  so.engine.master = link.uri.secondary_master ? hart::MasterRole::kSecondary : hart::MasterRole::kPrimary;
  so.language = Language(options);
  so.aborted = settings.aborted;
  so.ui = settings.ui;
  link.session = std::make_unique<session::Session>(host, *link.transport, so);
  link.mismatch = link.session->CheckDevice(choice.force);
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
      std::string error;
      capture = transport::PcapWriter::Create(choice.pcap, &error);
      if (!capture) throw VerbError("--pcap: " + error);
      choice.capture = capture.get();
    }
    // A capture that cannot be written fails a verb that went well; one that did not keeps
    // its own end, and the capture's trouble is said beside it.
    auto close = [&](bool failed) {
      choice.capture = nullptr;
      std::string error;
      if (!capture || capture->Close(&error)) return;
      if (!failed) throw VerbError("--pcap: " + error);
      err << "ddhost: --pcap: " << error << "\n";
    };
    int code = kExitOk;
    try {
      code = verb();
    } catch (...) {
      close(true);
      throw;
    }
    close(code != kExitOk);
    return code;
  });
}

std::string DeviceStatusText(std::uint8_t status) {
  if (status == 0) return {};
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", status);
  return std::string("device status ") + hex + " (" + hart::DescribeDeviceStatus(status) + ")";
}

int MalfunctionExit(std::uint8_t status, int code, std::ostream& err) {
  if ((status & hart::kMalfunction) == 0) return code;
  err << "ddhost: the device reports a malfunction (" << DeviceStatusText(status)
      << "); what it was sent may not last (ddhost status tells more)\n";
  return kExitMalfunction;
}

}  // namespace gnx::ddhost
