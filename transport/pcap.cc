/*
 * Writes a classic microsecond pcap file in which every recorded payload is wrapped in synthetic
 * Ethernet, IPv4 and TCP or UDP headers with valid checksums. TCP payloads go through a per-pair
 * flow table, which emits a three-way handshake on first use and tracks each side's next sequence
 * number; RecordTcpClose emits a FIN and drops the flow. Serial HART frames become HART-IP
 * messages recorded as UDP between two fixed endpoints. One mutex guards the file, the flow table
 * and the counters; WritePacket and OpenFlow expect it held. Finish closes the file once, and
 * every later record is dropped.
 */
#include "transport/pcap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hart/frame.h"
#include "transport/error.h"
#include "transport/hartip.h"

namespace transport {
namespace {

constexpr std::uint32_t kLinkTypeEthernet = 1;
// Bit values for the TCP flags byte, which WritePacket places right after the data offset.
constexpr std::uint8_t kTcpFin = 0x01, kTcpSyn = 0x02, kTcpPsh = 0x08, kTcpAck = 0x10;
// The fixed ends of the serial flow; only their addresses and ports appear in the capture.
constexpr Ipv4Endpoint kSerialMaster{{10, 0, 0, 1}, 49152};
constexpr Ipv4Endpoint kSerialDevice{{10, 0, 0, 2}, hartip::kDefaultPort};

// Network byte order, most significant byte first, used for the Ethernet, IP, TCP and UDP fields.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v >> 16));
  Put16(out, static_cast<std::uint16_t>(v));
}
// Little-endian, used for the pcap global and record headers, so a reader sees the magic as D4 C3
// B2 A1.
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The ones' complement sum of the Internet checksum, over `bytes` added to `sum`.
std::uint32_t Sum16(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0) {
  // Adds big-endian 16-bit words without folding. Carries pile up above bit 15, so sums over
  // several spans can be added before one Fold.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
  // An odd trailing byte counts as the high half of a word whose low half is zero.
  if (bytes.size() % 2) sum += bytes.back() << 8;
  return sum;
}
std::uint16_t Fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // Carries are folded into the low 16 bits first; for example, 0x1FFFE folds to 0xFFFF, which
  // complements to 0x0000.
  return static_cast<std::uint16_t>(~sum);
}

Error CannotWrite(const std::string& path, int error) {
  // Every write failure, at open or later, is reported as kCannotOpen with the C library's text
  // for the errno.
  return Error(ErrorCode::kCannotOpen, "cannot write capture " + path + ": " + std::strerror(error));
}

}  // namespace

std::unique_ptr<PcapWriter> PcapWriter::Create(const std::string& path, Clock clock) {
  // A file appears whole when closed, from a temporary file beside it. A target that exists
  // and is no regular file (a pipe, /dev/null, /dev/full) is written directly: nothing may be
  // renamed over a device node.
  struct stat st {};
  // A failing stat, as for a path that does not exist yet, means the capture goes through the
  // temporary; an existing regular file is replaced by the rename in Finish.
  const bool direct = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  const std::string temp = direct ? std::string() : path + ".part";
  // Mode "wb" truncates whatever is at the opened name, so a leftover ".part" file is overwritten.
  std::FILE* file = std::fopen(direct ? path.c_str() : temp.c_str(), "wb");
  if (!file) throw CannotWrite(path, errno);
  std::vector<std::uint8_t> head;
  // The 24-byte global header: magic, version 2.4, zero time zone and accuracy, a 65535-byte snap
  // length and link type Ethernet, all little-endian.
  PutLe32(head, 0xA1B2C3D4);  // microsecond timestamps
  PutLe16(head, 2);
  PutLe16(head, 4);
  PutLe32(head, 0);      // time zone
  PutLe32(head, 0);      // accuracy
  PutLe32(head, 65535);  // snap length
  PutLe32(head, kLinkTypeEthernet);
  if (std::fwrite(head.data(), 1, head.size(), file) != head.size()) {
    // errno is saved before fclose and remove can change it.
    const int saved = errno;
    std::fclose(file);
    if (!temp.empty()) std::remove(temp.c_str());
    throw CannotWrite(path, saved);
  }
  // An empty Clock defaults to the system clock; a fixed one gives known timestamps.
  if (!clock) clock = [] { return std::chrono::system_clock::now(); };
  return std::unique_ptr<PcapWriter>(new PcapWriter(path, temp, file, std::move(clock)));
}

PcapWriter::PcapWriter(std::string path, std::string temp, std::FILE* file, Clock clock)
    : path_(std::move(path)), temp_(std::move(temp)), file_(file), clock_(std::move(clock)) {}

// Finish's error text is dropped here, so a failure during destruction only removes the temporary;
// Close is the way to learn of it.
PcapWriter::~PcapWriter() { Finish(); }

// The caller holds mutex_. A flow is found under either orientation, and from_client tells the
// caller which side of it `from` is; an unknown pair becomes a new flow with `from` as the client.
PcapWriter::Flow& PcapWriter::OpenFlow(const Ipv4Endpoint& from, const Ipv4Endpoint& to, bool& from_client) {
  if (auto it = flows_.find({from, to}); it != flows_.end()) {
    from_client = true;
    return it->second;
  }
  if (auto it = flows_.find({to, from}); it != flows_.end()) {
    from_client = false;
    return it->second;
  }
  from_client = true;
  Flow& flow = flows_[{from, to}];
  // The SYN and SYN-ACK each use one sequence number, so they carry 999 and 4999, and data then
  // starts at the initial 1000 and 5000; the final ACK acknowledges both.
  WritePacket(CaptureProtocol::kTcp, from, to, kTcpSyn, flow.next_seq_client - 1, 0, {});
  WritePacket(CaptureProtocol::kTcp, to, from, kTcpSyn | kTcpAck, flow.next_seq_server - 1, flow.next_seq_client, {});
  WritePacket(CaptureProtocol::kTcp, from, to, kTcpAck, flow.next_seq_client, flow.next_seq_server, {});
  return flow;
}

void PcapWriter::Record(CaptureProtocol protocol, const Ipv4Endpoint& from, const Ipv4Endpoint& to,
                        std::span<const std::uint8_t> payload) {
  std::lock_guard lock(mutex_);
  // After Finish the file is gone, so records are silently dropped.
  if (!file_) return;
  if (protocol == CaptureProtocol::kUdp) {
    // UDP keeps no flow state, and the flag, sequence and ack arguments are not used for it.
    WritePacket(protocol, from, to, 0, 0, 0, payload);
    return;
  }
  bool from_client = true;
  Flow& flow = OpenFlow(from, to, from_client);
  std::uint32_t& seq = from_client ? flow.next_seq_client : flow.next_seq_server;
  // Acknowledges everything the other side has sent so far.
  const std::uint32_t ack = from_client ? flow.next_seq_server : flow.next_seq_client;
  WritePacket(protocol, from, to, kTcpPsh | kTcpAck, seq, ack, payload);
  // The sender's next sequence number advances by the payload length: a 13-byte first client
  // message at 1000 moves it to 1013. It wraps modulo 2^32.
  seq += static_cast<std::uint32_t>(payload.size());
}

void PcapWriter::RecordTcpClose(const Ipv4Endpoint& from, const Ipv4Endpoint& to) {
  std::lock_guard lock(mutex_);
  if (!file_) return;
  // As in OpenFlow, the pair is tried as (client, server) and then reversed; a close for a pair
  // with no flow writes nothing.
  auto it = flows_.find({from, to});
  bool from_client = true;
  if (it == flows_.end()) {
    it = flows_.find({to, from});
    from_client = false;
  }
  if (it == flows_.end()) return;
  const Flow& flow = it->second;
  // The FIN carries the sender's current sequence number and acknowledges the peer; only this one
  // FIN is written.
  WritePacket(CaptureProtocol::kTcp, from, to, kTcpFin | kTcpAck,
              from_client ? flow.next_seq_client : flow.next_seq_server,
              from_client ? flow.next_seq_server : flow.next_seq_client, {});
  // Dropping the flow means the next payload between the pair opens a new one, with a fresh
  // handshake and sequence numbers back at 1000 and 5000.
  flows_.erase(it);
}

void PcapWriter::Record(const WireEvent& event) {
  const bool sent = event.direction == WireDirection::kSent;
  const Ipv4Endpoint& from = sent ? event.local : event.remote;
  const Ipv4Endpoint& to = sent ? event.remote : event.local;
  switch (event.kind) {
    case WireKind::kHartFrame:
      RecordSerialFrame(
          !event.bytes.empty() && (event.bytes[0] & 0x07) == static_cast<std::uint8_t>(hart::FrameType::kStx),
          event.bytes);
      return;
    case WireKind::kHartIpMessage:
      Record(event.protocol, from, to, event.bytes);
      return;
    case WireKind::kConnectionClosed:
      // UDP has no connection, so close events for it are not recorded.
      if (event.protocol == CaptureProtocol::kTcp) RecordTcpClose(from, to);
      return;
  }
}

WireTap PcapWriter::Tap() {
  // The tap holds a raw pointer to this writer.
  return [this](const WireEvent& event) { Record(event); };
}

void PcapWriter::RecordSerialFrame(bool from_master, std::span<const std::uint8_t> frame) {
  std::vector<std::uint8_t> message;
  {
    // The lock covers only the counter and the encoding. It must be released before Record, which
    // takes the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    // Only master frames advance the counter, so each device response carries the sequence of the
    // request before it: request 1, response 1, request 2. The counter wraps from 65535 to 0.
    if (from_master) ++serial_sequence_;
    message = hartip::EncodeMessage(from_master ? hartip::MessageType::kRequest : hartip::MessageType::kResponse,
                                    hartip::MessageId::kTokenPassingPdu, 0, serial_sequence_, frame);
  }
  Record(CaptureProtocol::kUdp, from_master ? kSerialMaster : kSerialDevice,
         from_master ? kSerialDevice : kSerialMaster, message);
}

// The caller holds mutex_. Builds one Ethernet frame and appends it to the file as a pcap record.
void PcapWriter::WritePacket(CaptureProtocol protocol, const Ipv4Endpoint& from, const Ipv4Endpoint& to,
                             std::uint8_t tcp_flags, std::uint32_t seq, std::uint32_t ack,
                             std::span<const std::uint8_t> payload) {
  const bool tcp = protocol == CaptureProtocol::kTcp;
  // Either 20 bytes of TCP header without options or 8 bytes of UDP header, plus the payload.
  const std::size_t l4_size = (tcp ? 20 : 8) + payload.size();
  std::vector<std::uint8_t> l4;
  l4.reserve(l4_size);
  Put16(l4, from.port);
  Put16(l4, to.port);
  if (tcp) {
    Put32(l4, seq);
    Put32(l4, ack);
    l4.push_back(5 << 4);  // data offset: 20 bytes
    l4.push_back(tcp_flags);
    Put16(l4, 65535);  // window
    Put16(l4, 0);      // checksum, below
    Put16(l4, 0);      // urgent
  } else {
    // The UDP length field covers its own header and the payload.
    Put16(l4, static_cast<std::uint16_t>(l4_size));
    Put16(l4, 0);
  }
  l4.insert(l4.end(), payload.begin(), payload.end());
  // Pseudo-header, then the segment.
  std::uint32_t sum = Sum16(from.address) + Sum16(to.address) + (tcp ? 6 : 17) + static_cast<std::uint32_t>(l4_size);
  // The pseudo-header sum adds both addresses, the protocol number as a zero-padded word and the
  // segment length. The segment itself is then added with its checksum field still zero.
  std::uint16_t check = Fold(Sum16(l4, sum));
  // In UDP a zero checksum means none was computed, so a computed zero is sent as its ones'
  // complement equivalent, 0xFFFF.
  if (!tcp && check == 0) check = 0xFFFF;
  const std::size_t check_at = tcp ? 16 : 6;
  l4[check_at] = static_cast<std::uint8_t>(check >> 8);
  l4[check_at + 1] = static_cast<std::uint8_t>(check);

  std::vector<std::uint8_t> ip;
  // Version 4 with a five-word, 20-byte header and no options.
  ip.push_back(0x45);
  ip.push_back(0);
  Put16(ip, static_cast<std::uint16_t>(20 + l4_size));
  // The identification rises by one per packet and wraps at 65535.
  Put16(ip, ip_id_++);
  Put16(ip, 0x4000);  // don't fragment
  ip.push_back(64);
  ip.push_back(tcp ? 6 : 17);
  Put16(ip, 0);
  ip.insert(ip.end(), from.address.begin(), from.address.end());
  ip.insert(ip.end(), to.address.begin(), to.address.end());
  // Computed over the 20-byte header while its checksum field is zero, then stored at bytes 10 and
  // 11.
  const std::uint16_t ip_check = Fold(Sum16(ip));
  ip[10] = static_cast<std::uint8_t>(ip_check >> 8);
  ip[11] = static_cast<std::uint8_t>(ip_check);

  // The same destination and source MAC addresses are used for every packet, whichever way it
  // goes, followed by EtherType 0x0800 for IPv4.
  std::vector<std::uint8_t> frame = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00};
  frame.insert(frame.end(), ip.begin(), ip.end());
  frame.insert(frame.end(), l4.begin(), l4.end());

  const auto since_epoch = clock_().time_since_epoch();
  // Seconds and microseconds both come from one microsecond count: 1500 ms gives 1 and 500000.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  std::vector<std::uint8_t> record;
  PutLe32(record, static_cast<std::uint32_t>(micros / 1000000));
  PutLe32(record, static_cast<std::uint32_t>(micros % 1000000));
  // The captured and original lengths are equal, so no packet is marked as cut short.
  PutLe32(record, static_cast<std::uint32_t>(frame.size()));
  PutLe32(record, static_cast<std::uint32_t>(frame.size()));
  record.insert(record.end(), frame.begin(), frame.end());
  // A short write is only remembered here; Finish turns it into an error.
  if (std::fwrite(record.data(), 1, record.size(), file_) != record.size()) write_failed_ = true;
}

void PcapWriter::Close() {
  // Finish's error text becomes the Error's message.
  if (std::string error = Finish(); !error.empty()) throw Error(ErrorCode::kCannotOpen, error);
}

std::string PcapWriter::Finish() {
  std::lock_guard lock(mutex_);
  // A call after the file is closed does nothing and reports success.
  if (!file_) return {};
  // Cleared so that the errno saved below comes from fflush or fsync, not from earlier calls.
  errno = 0;
  // A pipe or a terminal written directly cannot be synced, and need not be.
  bool ok = !write_failed_ && std::fflush(file_) == 0 && (temp_.empty() || ::fsync(::fileno(file_)) == 0);
  const int saved = errno;
  // fclose runs even when an earlier step failed, so the handle is always released.
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  // The rename happens only after every write, the flush, the sync and the close have succeeded.
  if (ok && !temp_.empty() && std::rename(temp_.c_str(), path_.c_str()) != 0) ok = false;
  if (ok) return {};
  // The errno reported is EIO after a short write; otherwise it is the one from fflush or fsync,
  // or failing that whatever fclose or rename left.
  std::string error = CannotWrite(path_, write_failed_ ? EIO : (saved ? saved : errno)).what();
  // On failure the temporary is removed, so no partial capture remains; a target written directly
  // is left as it is.
  if (!temp_.empty()) std::remove(temp_.c_str());
  return error;
}

}  // namespace transport
