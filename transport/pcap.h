// Captures of HART traffic as pcap files that network analysers decode as HART-IP.
//
// Every packet gets a synthetic Ethernet, IPv4 and TCP or UDP header. HART-IP traffic is
// written as it went, between the real addresses and ports; a TCP flow opens with a synthetic
// handshake and carries running sequence numbers so that analysers reassemble it. Serial
// frames are wrapped into HART-IP token-passing PDU messages on synthetic UDP, port 5094,
// master at 10.0.0.1 and device at 10.0.0.2.
//
// Any transport's traffic reaches the file through its wire tap: give a transport Tap() and
// everything it sends and receives is recorded, the same way for every kind of transport.
//
// The file is written under a temporary name beside the target and renamed into place by
// Close(), so a finished capture is whole or absent.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <tuple>

#include "transport/error.h"
#include "transport/wire_tap.h"

namespace transport {

class PcapWriter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Opens the temporary file beside `path`. Throws Error (kCannotOpen) when it cannot.
  static std::unique_ptr<PcapWriter> Create(const std::string& path, Clock clock = {});
  ~PcapWriter();  // closes (and renames into place) when Close() was not called; never throws

  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // Records what a transport's tap reports: HART frames as token-passing messages on the
  // synthetic serial flow (a STX frame from the master, any other from the device), HART-IP
  // messages and closes between the ends given. Thread-safe.
  void Record(const WireEvent& event);
  // A tap that records into this file; the file must outlive every transport given it.
  WireTap Tap();

  // One payload from `from` to `to`. Thread-safe.
  void Record(CaptureProtocol protocol, const Ipv4Endpoint& from, const Ipv4Endpoint& to,
              std::span<const std::uint8_t> payload);
  // The end of a TCP flow (a FIN from `from`); the next payload opens a new one.
  void RecordTcpClose(const Ipv4Endpoint& from, const Ipv4Endpoint& to);

  // Flushes, syncs and renames into place. Throws Error (kCannotOpen) when any of it failed;
  // the temporary file is removed then.
  void Close();

  const std::string& path() const { return path_; }

 private:
  PcapWriter(std::string path, std::string temp, std::FILE* file, Clock clock);
  // Close() without the throw: what went wrong, "" when nothing did.
  std::string Finish();
  // One serial frame (no preambles), wrapped as a HART-IP token-passing request (master to
  // device) or response (device to master).
  void RecordSerialFrame(bool from_master, std::span<const std::uint8_t> frame);
  void WritePacket(CaptureProtocol protocol, const Ipv4Endpoint& from, const Ipv4Endpoint& to, std::uint8_t tcp_flags,
                   std::uint32_t seq, std::uint32_t ack, std::span<const std::uint8_t> payload);
  struct Flow {
    std::uint32_t next_seq_client = 1000;
    std::uint32_t next_seq_server = 5000;
  };
  Flow& OpenFlow(const Ipv4Endpoint& from, const Ipv4Endpoint& to, bool& from_client);

  std::string path_;
  std::string temp_;
  std::FILE* file_;
  Clock clock_;
  std::mutex mutex_;
  bool write_failed_ = false;
  std::uint16_t ip_id_ = 0;
  std::uint16_t serial_sequence_ = 0;
  // Keyed by (client, server): the side that sent the flow's first payload is the client.
  std::map<std::pair<Ipv4Endpoint, Ipv4Endpoint>, Flow> flows_;
};

}  // namespace transport
