/*
 * Defines two address schemes that share one parser and one formatter and differ only in whether
 * the opened client uses TCP or UDP. Parsing turns HOST[:PORT] into a HartIpTarget and fills in
 * the default port when none is given. Opening builds a client from that target and the open
 * options, and connects it before returning it.
 */
#include "transport/hartip_scheme.h"

#include "transport/hartip.h"
#include "transport/hartip_client.h"

namespace transport {
namespace {

void ParsePart(std::string_view part, DeviceUri& uri) {
  // One trailing slash is accepted, so "host:5094/" parses like "host:5094", but any other slash
  // counts as a path and is rejected.
  if (part.ends_with('/')) part.remove_suffix(1);
  if (part.find('/') != std::string_view::npos) throw Error(ErrorCode::kBadAddress, "a HART-IP address has no path");
  uri.target = HartIpTarget{.at = ParseHostPort(part, hartip::kDefaultPort)};
}

std::string Format(const DeviceUri& uri, std::vector<std::string>& /*options*/) {
  return FormatHostPort(uri.Target<HartIpTarget>().at);
}

std::unique_ptr<hart::Transport> Open(const DeviceUri& uri, const OpenOptions& options, bool udp) {
  const HostPort& at = uri.Target<HartIpTarget>().at;
  auto client = std::make_unique<hartip::Client>(hartip::ClientOptions{
      .host = at.host,
      .port = at.port,
      .udp = udp,
      .connect_timeout = options.connect_timeout,
      .tap = options.tap,
  });
  try {
    client->Connect();
  } catch (const Error& e) {
    throw Error(e.code(), std::string("cannot reach the device at ") + e.what());
  }
  return client;
}

std::unique_ptr<hart::Transport> OpenTcp(const DeviceUri& uri, const OpenOptions& options) {
  return Open(uri, options, false);
}

std::unique_ptr<hart::Transport> OpenUdp(const DeviceUri& uri, const OpenOptions& options) {
  return Open(uri, options, true);
}

}  // namespace

constexpr SchemeRow kHartIpScheme{
    .prefix = "hartip://", .part = "HOST[:PORT]", .parse_part = ParsePart, .format = Format, .open = OpenTcp};
constexpr SchemeRow kHartIpUdpScheme{
    .prefix = "hartip+udp://", .part = "HOST[:PORT]", .parse_part = ParsePart, .format = Format, .open = OpenUdp};

}  // namespace transport
