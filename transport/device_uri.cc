#include "transport/device_uri.h"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "sim/in_process.h"
#include "transport/error.h"
#include "transport/hartip.h"
#include "transport/hartip_client.h"
#include "transport/pcap.h"
#include "transport/serial.h"

namespace transport {
namespace {

constexpr std::string_view kSchemes = "sim, hartip://HOST[:PORT], hartip+udp://HOST[:PORT], serial:PATH";

std::optional<long> Number(std::string_view text) {
  long value = 0;
  if (text.empty() || text.size() > 9) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// HOST[:PORT] or [V6]:PORT. `need_port`: a listen address must name its port.
bool ParseHostPort(std::string_view text, bool need_port, std::string& host, std::uint16_t& port, std::string& why) {
  std::string_view port_text;
  bool has_port = false;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
      why = "unclosed '[' in the host";
      return false;
    }
    host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') {
        why = "unexpected text after the host";
        return false;
      }
      has_port = true;
      port_text = rest.substr(1);
    }
  } else {
    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
      if (text.find(':') != colon) {
        why = "an IPv6 host must be written in brackets";
        return false;
      }
      has_port = true;
      port_text = text.substr(colon + 1);
      text = text.substr(0, colon);
    }
    host = std::string(text);
  }
  if (host.empty()) {
    why = "missing host";
    return false;
  }
  if (has_port && port_text.empty()) {
    why = "missing port after ':'";
    return false;
  }
  if (!has_port) {
    if (need_port) {
      why = "missing port (ADDR:PORT)";
      return false;
    }
    return true;
  }
  auto value = Number(port_text);
  if (!value || *value < (need_port ? 0 : 1) || *value > 65535) {
    why = "bad port '" + std::string(port_text) + "'";
    return false;
  }
  port = static_cast<std::uint16_t>(*value);
  return true;
}

std::string_view SchemePrefix(DeviceUri::Scheme scheme) {
  switch (scheme) {
    case DeviceUri::Scheme::kSim:
      return "sim";
    case DeviceUri::Scheme::kHartIpTcp:
      return "hartip://";
    case DeviceUri::Scheme::kHartIpUdp:
      return "hartip+udp://";
    case DeviceUri::Scheme::kSerial:
      return "serial:";
  }
  return "";
}

}  // namespace

std::optional<DeviceUri> ParseDeviceUri(std::string_view text, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<DeviceUri> {
    if (error) *error = "bad device address '" + std::string(text) + "': " + why;
    return std::nullopt;
  };
  DeviceUri uri;
  std::string_view rest;
  if (text.starts_with("hartip://")) {
    uri.scheme = DeviceUri::Scheme::kHartIpTcp;
    rest = text.substr(9);
  } else if (text.starts_with("hartip+udp://")) {
    uri.scheme = DeviceUri::Scheme::kHartIpUdp;
    rest = text.substr(13);
  } else if (text.starts_with("serial:")) {
    uri.scheme = DeviceUri::Scheme::kSerial;
    rest = text.substr(7);
  } else if (text == "sim" || text.starts_with("sim?")) {
    uri.scheme = DeviceUri::Scheme::kSim;
    rest = text.substr(3);
  } else if (text.empty()) {
    return fail(std::string("empty; use one of ") + std::string(kSchemes));
  } else {
    return fail(std::string("unknown kind of address; use one of ") + std::string(kSchemes));
  }
  std::string_view query;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    if (query.empty()) return fail("empty option list after '?'");
  }
  std::string why;
  switch (uri.scheme) {
    case DeviceUri::Scheme::kSim:
      break;
    case DeviceUri::Scheme::kHartIpTcp:
    case DeviceUri::Scheme::kHartIpUdp:
      if (rest.ends_with('/')) rest.remove_suffix(1);
      if (rest.find('/') != std::string_view::npos) return fail("a HART-IP address has no path");
      if (!ParseHostPort(rest, false, uri.host, uri.port, why)) return fail(why);
      break;
    case DeviceUri::Scheme::kSerial:
      if (rest.empty()) return fail("missing device path (serial:/dev/ttyUSB0)");
      uri.path = std::string(rest);
      break;
  }
  const bool serial = uri.scheme == DeviceUri::Scheme::kSerial;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view option = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = option.find('=');
    if (eq == std::string_view::npos) return fail("option '" + std::string(option) + "' has no value (NAME=VALUE)");
    const std::string name(option.substr(0, eq));
    const std::string_view value = option.substr(eq + 1);
    const auto bad_value = [&](std::string_view expected) {
      return fail("option " + name + "='" + std::string(value) + "': expected " + std::string(expected));
    };
    if (name == "poll") {
      auto n = Number(value);
      if (!n || *n < 0 || *n > 63) return bad_value("a polling address 0-63");
      uri.poll = static_cast<int>(*n);
    } else if (name == "baud" || name == "rts" || name == "master") {
      if (!serial) return fail("option '" + name + "' applies to serial: addresses only");
      if (name == "baud") {
        auto n = Number(value);
        if (!n || !IsSupportedBaud(static_cast<int>(*n))) return bad_value("a supported baud rate (1200 for HART)");
        uri.baud = static_cast<int>(*n);
      } else if (name == "rts") {
        if (value != "0" && value != "1") return bad_value("0 or 1");
        uri.rts = value == "1";
      } else {
        if (value != "primary" && value != "secondary") return bad_value("primary or secondary");
        uri.secondary_master = value == "secondary";
      }
    } else {
      return fail("unknown option '" + name + "' (poll" + (serial ? ", baud, rts, master" : "") + ")");
    }
  }
  return uri;
}

std::string FormatDeviceUri(const DeviceUri& uri) {
  std::string out(SchemePrefix(uri.scheme));
  std::vector<std::string> options;
  switch (uri.scheme) {
    case DeviceUri::Scheme::kSim:
      break;
    case DeviceUri::Scheme::kHartIpTcp:
    case DeviceUri::Scheme::kHartIpUdp:
      out += uri.host.find(':') != std::string::npos ? "[" + uri.host + "]" : uri.host;
      out += ":" + std::to_string(uri.port);
      break;
    case DeviceUri::Scheme::kSerial:
      out += uri.path;
      if (uri.baud != 1200) options.push_back("baud=" + std::to_string(uri.baud));
      if (uri.rts) options.push_back("rts=1");
      if (uri.secondary_master) options.push_back("master=secondary");
      break;
  }
  if (uri.poll != 0) options.push_back("poll=" + std::to_string(uri.poll));
  for (std::size_t i = 0; i < options.size(); ++i) out += (i ? "&" : "?") + options[i];
  return out;
}

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* error) {
  ListenAddress out;
  std::string why;
  if (!ParseHostPort(text, true, out.address, out.port, why)) {
    if (error) *error = "bad listen address '" + std::string(text) + "': " + why;
    return std::nullopt;
  }
  return out;
}

namespace {

// The embedded device's traffic, captured as a serial line's frames would be.
class CapturedTransport final : public hart::Transport {
 public:
  CapturedTransport(std::unique_ptr<hart::Transport> inner, PcapWriter& capture)
      : inner_(std::move(inner)), capture_(capture) {}
  hart::TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds timeout,
                                const hart::AbortCheck& aborted) override {
    capture_.RecordSerialFrame(true, WithoutPreambles(request));
    hart::TransferResult result = inner_->Transfer(request, timeout, aborted);
    if (result.status == hart::TransferStatus::kReply && !result.frame.empty()) {
      capture_.RecordSerialFrame(false, WithoutPreambles(result.frame));
    }
    return result;
  }
  void SetRequestPreambles(int count) override { inner_->SetRequestPreambles(count); }
  std::string Describe() const override { return inner_->Describe(); }

 private:
  static std::span<const std::uint8_t> WithoutPreambles(std::span<const std::uint8_t> frame) {
    std::size_t i = 0;
    while (i < frame.size() && frame[i] == 0xFF) ++i;
    return frame.subspan(i);
  }
  std::unique_ptr<hart::Transport> inner_;
  PcapWriter& capture_;
};

}  // namespace

std::unique_ptr<hart::Transport> OpenTransport(const DeviceUri& uri, const OpenOptions& options, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::unique_ptr<hart::Transport> {
    if (error) *error = why;
    return nullptr;
  };
  switch (uri.scheme) {
    case DeviceUri::Scheme::kHartIpTcp:
    case DeviceUri::Scheme::kHartIpUdp: {
      auto client = std::make_unique<hartip::Client>(hartip::ClientOptions{
          .host = uri.host,
          .port = uri.port,
          .udp = uri.scheme == DeviceUri::Scheme::kHartIpUdp,
          .connect_timeout = options.connect_timeout,
          .capture = options.capture,
      });
      try {
        client->Connect();
      } catch (const Error& e) {
        return fail(std::string("cannot reach the device at ") + e.what());
      }
      return client;
    }
    case DeviceUri::Scheme::kSim: {
      // The embedded device answers at the polling address the master looks for.
      sim::Config config;
      config.polling_address = static_cast<std::uint8_t>(uri.poll);
      try {
        auto device = std::make_unique<sim::InProcessTransport>(std::move(config));
        if (!options.capture) return device;
        return std::make_unique<CapturedTransport>(std::move(device), *options.capture);
      } catch (const std::exception& e) {
        return fail(std::string("sim: ") + e.what());
      }
    }
    case DeviceUri::Scheme::kSerial: {
      SerialMasterOptions serial{.path = uri.path, .line = {.baud = uri.baud, .rts = uri.rts}};
      if (PcapWriter* capture = options.capture) {
        serial.line.observer = [capture](bool from_master, std::span<const std::uint8_t> frame) {
          capture->RecordSerialFrame(from_master, frame);
        };
      }
      std::string why;
      auto master = SerialMaster::Open(serial, &why);
      if (!master) return fail(why);
      return master;
    }
  }
  return fail("unknown device address");
}

std::string ChosenDeviceAddress(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* env = std::getenv("GNX_DEVICE"); env != nullptr && *env != '\0') return env;
  return "sim";
}

}  // namespace transport
