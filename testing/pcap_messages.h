// The HART-IP messages in a capture file the host wrote (pcap, Ethernet, IPv4, TCP or UDP),
// read without an analyser, so tests can look at every frame that went to the device.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gnx::testing {

struct HartIpMessage {
  std::uint8_t type = 0;  // 0 request, 1 response, 2 publish, 3 NAK
  std::uint8_t id = 0;    // 3: a token-passing frame
  std::uint16_t sequence = 0;
  std::vector<std::uint8_t> body;  // the token-passing frame for id 3

  bool IsFrameRequest() const { return type == 0 && id == 3 && body.size() >= 2; }
  bool LongAddress() const { return (body[0] & 0x80) != 0; }
  bool PrimaryMaster() const { return (body[1] & 0x80) != 0; }
  int PollingAddress() const { return body[1] & 0x3F; }  // short frames
  int Command() const {
    const std::size_t at = LongAddress() ? 6 : 2;
    return body.size() > at ? body[at] : -1;
  }
};

// Every HART-IP message of the capture at `path`, in file order; empty when it cannot be read.
inline std::vector<HartIpMessage> HartIpMessagesIn(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<HartIpMessage> out;
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24);
  };
  constexpr std::size_t kFileHeader = 24, kRecordHeader = 16, kEthernet = 14;
  for (std::size_t at = kFileHeader; at + kRecordHeader <= file.size();) {
    const std::size_t length = le32(at + 8);
    const std::size_t start = at + kRecordHeader;
    at = start + length;
    if (at > file.size() || length < kEthernet + 20) break;
    const std::uint8_t* ip = file.data() + start + kEthernet;
    const std::size_t ip_header = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    const std::size_t ip_total = static_cast<std::size_t>(ip[2] << 8 | ip[3]);
    std::size_t transport_header = 0;
    if (ip[9] == 17) {
      transport_header = 8;
    } else if (ip[9] == 6) {
      transport_header = static_cast<std::size_t>(ip[ip_header + 12] >> 4) * 4;
    } else {
      continue;
    }
    std::size_t p = ip_header + transport_header;
    while (p + 8 <= ip_total) {
      const std::size_t total = static_cast<std::size_t>(ip[p + 6] << 8 | ip[p + 7]);
      if (total < 8 || p + total > ip_total) break;
      HartIpMessage m;
      m.type = ip[p + 1];
      m.id = ip[p + 2];
      m.sequence = static_cast<std::uint16_t>(ip[p + 4] << 8 | ip[p + 5]);
      m.body.assign(ip + p + 8, ip + p + total);
      out.push_back(std::move(m));
      p += total;
    }
  }
  return out;
}

}  // namespace gnx::testing
