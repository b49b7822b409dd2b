/*
 * Runs HART request/reply transactions whose byte layout comes from a LayoutReader. Transact
 * encodes the request from a value lookup, picks the address and hands the frame to Exchange,
 * which retries over the transport on silence, bad checksums and busy replies. Any command other
 * than 0 needs the device identity, so Transact calls Connect the first time one is needed.
 * Connect sends command 0, and Transact's own call to Learn turns the accepted reply into the
 * identity and the request preamble count. Store copies decoded values into the host's value store
 * and marks written variables; Connect calls it, Send does not.
 */
#include "platform/engine/engine.h"

#include <cstdio>

#include "gnx/error.h"
#include "hart/error.h"
#include "platform/error/fail.h"

namespace gnx::engine {
namespace {

constexpr Failure Fail{"engine"};
constexpr std::uint8_t kBusy = 32;  // the common "busy, retry later" code
constexpr std::uint8_t kIdentifyCommand = 0;

// Formats a byte as two uppercase hex digits with a prefix, e.g. 5 gives "0x05"; the buffer fits
// those four characters plus the terminator.
std::string Hex(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

std::string CommandText(const layout::CommandLayout& layout) { return "command " + std::to_string(layout.number); }

}  // namespace

Engine::Engine(layout::LayoutReader& layouts, hart::Transport& transport, EngineOptions options)
    : layouts_(layouts), transport_(transport), options_(options) {}

// Command 0 goes to the short polling address unless a unique id is configured, in which case it
// goes to the long address built from that id. An invalid unique id is reported as a command 0
// failure.
hart::Address Engine::IdentifyAddress() const {
  if (!options_.unique_id) return hart::Address::Short(options_.polling_address, options_.master);
  try {
    return hart::Address::FromUniqueId(*options_.unique_id, options_.master);
  } catch (const hart::Error& e) {
    Fail(std::string("command 0: ") + e.what());
  }
}

// Makes the same choice as IdentifyAddress, but in words for messages.
std::string Engine::DescribeIdentifyAddress() const {
  if (!options_.unique_id) return "polling address " + std::to_string(options_.polling_address);
  return "unique id " + hart::UniqueIdText(*options_.unique_id);
}

// Uses the configured clock when one is set and system time otherwise; every outcome's timestamp
// comes from here.
std::chrono::system_clock::time_point Engine::Now() const {
  return (options_.clock ? *options_.clock : hart::SystemTime()).WallNow();
}

hart::Frame Engine::Exchange(const layout::CommandLayout& layout, const hart::Address& to,
                             std::vector<std::uint8_t> data, const hart::AbortCheck& aborted, StillBusy still_busy,
                             Outcome& outcome) {
  const hart::Frame request = hart::MakeRequest(to, static_cast<std::uint8_t>(layout.number), std::move(data));
  std::vector<std::uint8_t> bytes;
  try {
    bytes = hart::EncodeFrame(request);
  } catch (const hart::Error& e) {
    Fail(CommandText(layout) + " cannot be sent: " + e.what());
  }
  // Negative retries count as zero, so there is always at least one attempt; retries 2 gives 3
  // attempts.
  const int attempts = 1 + std::max(0, options_.retries);
  std::string last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // The abort check runs before every attempt, so an abort between retries stops without another
    // transfer.
    if (aborted && aborted()) Fail(CommandText(layout) + ": aborted");
    outcome.attempts = attempt;
    // Each retry records why the previous attempt did not count, e.g. "attempt 2 after no reply
    // within 500 ms".
    if (attempt > 1) outcome.notes.push_back("attempt " + std::to_string(attempt) + " after " + last);
    hart::TransferResult r = transport_.Transfer(bytes, options_.timeout, aborted);
    // Aborts and link errors fail without retrying, and only a missing reply moves on to the next
    // attempt.
    switch (r.status) {
      case hart::TransferStatus::kAborted:
        Fail(CommandText(layout) + ": aborted");
      case hart::TransferStatus::kLinkError:
        Fail(CommandText(layout) + ": " + transport_.Describe() + ": " + r.error);
      case hart::TransferStatus::kNoReply:
        // The transport's own text says how long it actually waited (a serial line waits for
        // the link quiet time, far less than the timeout) or what it saw instead.
        last = !r.error.empty() ? r.error : "no reply within " + std::to_string(options_.timeout.count()) + " ms";
        continue;
      case hart::TransferStatus::kReply:
        break;
    }
    hart::Frame reply;
    try {
      reply = hart::DecodeFrame(r.frame);
    } catch (const hart::Error& e) {
      // Only a checksum error is retried, as a garbled line; any other decode error fails at once.
      if (e.code() == hart::ErrorCode::kBadChecksum) {
        last = "a reply with a bad checksum";
        continue;
      }
      Fail("the reply to " + CommandText(layout) + " is malformed: " + e.what());
    }
    // A reply that ReplyMismatch finds not to answer this request fails without a retry.
    if (std::string why = hart::ReplyMismatch(request, reply); !why.empty()) {
      Fail("the reply to " + CommandText(layout) + " " + why);
    }
    hart::ReplyStatus status = hart::DecodeReplyStatus(reply.data);
    // Busy is retried only when the reply has no communication error and the command's layout does
    // not list 32 itself; a listed 32 is returned as an ordinary reply. On the last attempt,
    // kReturn hands the busy reply back instead of failing.
    if (!status.comm_error && status.response_code == kBusy && !layout.Code(kBusy)) {
      last = "busy (response code 32)";
      if (attempt == attempts && still_busy == StillBusy::kReturn) return reply;
      continue;
    }
    return reply;
  }
  // Reached when every attempt ended in silence, a bad checksum or busy. The message names the
  // last reason and the count, e.g. "command 3: busy (response code 32), after 3 attempts".
  Fail(CommandText(layout) + ": " + last + ", after " + std::to_string(attempts) + " attempt" +
       (attempts == 1 ? "" : "s"));
}

Outcome Engine::Transact(const layout::CommandLayout& layout, const ValueOf& value_of, const hart::AbortCheck& aborted,
                         StillBusy still_busy) {
  Outcome out;
  out.command_name = layout.name;
  out.command = layout.number;
  out.transaction = layout.transaction;
  out.operation = layout.operation;
  // The frame carries the command number as one byte, so anything outside 0 to 255 cannot be sent.
  if (layout.number < 0 || layout.number > 255) Fail(CommandText(layout) + " is no HART command number");
  // The request values used are recorded in out.sent, for the index check below.
  std::vector<std::uint8_t> data = EncodeRequest(layout, value_of, &out.sent);

  hart::Address to;
  // Command 0 is addressed by polling address or unique id. Every other command uses the long
  // address from the learned identity, running Connect first if no identity is known yet.
  if (layout.number == kIdentifyCommand) {
    to = IdentifyAddress();
  } else {
    if (!identity_) Connect(aborted);
    to = identity_->LongAddress(options_.master);
  }
  hart::Frame reply = Exchange(layout, to, std::move(data), aborted, still_busy, out);
  out.at = Now();
  out.status = hart::DecodeReplyStatus(reply.data);

  // With a communication error, only the comm status is recorded and no response code or data is
  // read.
  if (out.status.comm_error) {
    out.received.emplace_back("comm_status", Value(out.status.comm_status));
    return out;
  }
  // A code the command's list does not name is one of the common codes, with their class
  // (busy, unlisted, reaches here only for a caller that waits it out itself: Exchange fails
  // otherwise).
  const std::optional<std::int32_t> type = layout.CodeType(out.status.response_code);
  if (!type) Fail(CommandText(layout) + ": unknown response code " + std::to_string(out.status.response_code));
  out.response_type = *type;

  std::size_t extra = 0;
  out.received = DecodeReply(layout, reply.data, !out.data_accepted(), &extra);
  // A reply whose data is not accepted returns here, skipping the extra-byte note, the index
  // check, identity learning and the written list.
  if (!out.data_accepted()) return out;
  if (extra > 0) {
    out.notes.push_back(std::to_string(extra) + " reply byte" + (extra == 1 ? "" : "s") +
                        " past the layout ignored (a newer device)");
  }

  // The index a request carried must come back unchanged.
  for (std::size_t i = 0; i < layout.request.size(); ++i) {
    // For each indexed request field bound to a variable, the last sent value of that name is
    // compared numerically with every received value of the same name.
    const layout::Field& f = layout.request[i];
    if (!f.index || f.variable.empty()) continue;
    const Value* sent = nullptr;
    for (const auto& [name, value] : out.sent) {
      if (name == f.variable) sent = &value;
    }
    for (const auto& [name, value] : out.received) {
      if (name == f.variable && sent && value.AsDouble() != sent->AsDouble()) {
        Fail("the reply to " + CommandText(layout) + " carries `" + name + "` " + value.AsString() +
             ", the request asked for " + sent->AsString());
      }
    }
  }
  // Command 0, whoever sends it, teaches the address of every later command.
  if (layout.number == kIdentifyCommand) Learn(out);
  // For a write, every reference field in the request that is not an info field and names a
  // variable goes into the written list, which Store later marks.
  if (layout.operation == kOperationWrite) {
    for (const layout::Field& f : layout.request) {
      if (f.kind == layout::FieldKind::kReference && !f.info && !f.variable.empty()) out.written.push_back(f.variable);
    }
  }
  return out;
}

// Reads command 0's layout and sends it with the host's current values; Learn has already run
// inside Transact. Connect then requires an accepted reply and stores its values.
Outcome Engine::Connect(const hart::AbortCheck& aborted) {
  layout::CommandLayout layout = layouts_.Read(kIdentifyCommand);
  auto& values = layouts_.host().values();
  Outcome out = Transact(
      layout, [&](const std::string& n) { return values.Get(n); }, aborted);
  if (out.comm_error()) {
    Fail("command 0: communication error " + Hex(out.status.FirstByte()) + " (" +
         hart::DescribeCommStatus(out.status.comm_status) + ")");
  }
  if (!out.data_accepted()) {
    Fail("command 0: the device answers response code " + std::to_string(out.status.response_code));
  }
  Store(out);
  return out;
}

void Engine::Learn(const Outcome& out) {
  // The address for every later command, from the fields the layout decoded; the rest of
  // the identity as the device gave it (a layout without a field leaves its default).
  auto find = [&](const char* name) -> std::optional<std::uint32_t> {
    for (const auto& [n, v] : out.received) {
      if (n == name) return static_cast<std::uint32_t>(v.AsDouble());
    }
    return std::nullopt;
  };
  // Required fields fail when the reply layout lacks them, while the byte helper keeps
  // hart::Identity's default for a missing optional field.
  auto get = [&](const char* name) -> std::uint32_t {
    if (auto v = find(name)) return *v;
    Fail(std::string("command 0: the reply layout carries no `") + name + "`");
  };
  auto byte = [&](const char* name, std::uint8_t fallback) {
    return static_cast<std::uint8_t>(find(name).value_or(fallback));
  };
  hart::Identity id;
  // These four fields are required, and a command 0 layout without any of them fails.
  id.manufacturer_id = static_cast<std::uint8_t>(get("manufacturer_id"));
  id.device_type = static_cast<std::uint8_t>(get("device_type"));
  id.request_preambles = static_cast<std::uint8_t>(get("request_preambles"));
  id.device_id = get("device_id");
  id.universal_revision = byte("universal_revision", id.universal_revision);
  id.transmitter_revision = byte("transmitter_revision", id.transmitter_revision);
  id.software_revision = byte("software_revision", id.software_revision);
  id.hardware_revision = byte("hardware_revision", id.hardware_revision);
  id.physical_signaling_code = byte("physical_signaling_code", id.physical_signaling_code);
  id.flags = byte("device_flags", id.flags);
  // When a unique id is configured, the device that answered must report that same id; otherwise
  // its identity is rejected before it is kept.
  if (options_.unique_id && id.LongAddress().UniqueId() != *options_.unique_id) {
    Fail("command 0: the device at " + DescribeIdentifyAddress() + " says it is " + id.LongAddress().Describe() +
         " (unique id " + hart::UniqueIdText(id.LongAddress().UniqueId()) + ")");
  }
  identity_ = id;
  // The preamble count the device asked for applies to every later request through the transport.
  transport_.SetRequestPreambles(id.request_preambles);
}

// Sends any command by number and optional transaction, taking request values from the host's
// store at call time. It does not call Store, so decoded values reach the store only if the caller
// stores the outcome.
Outcome Engine::Send(std::int32_t number, std::optional<std::int32_t> transaction, const hart::AbortCheck& aborted) {
  layout::CommandLayout layout = layouts_.Read(number, transaction);
  auto& values = layouts_.host().values();
  return Transact(
      layout, [&](const std::string& n) { return values.Get(n); }, aborted);
}

// Each received value is recorded as read at the outcome's time; written names are only marked.
void Engine::Store(const Outcome& outcome) {
  auto& values = layouts_.host().values();
  for (const auto& [name, value] : outcome.received) values.SetRead(name, value, outcome.at);
  for (const auto& name : outcome.written) values.MarkWritten(name);
}

}  // namespace gnx::engine
