// The command engine: the host's HART master. It sends the module's commands through a
// hart::Transport and turns their replies into values, for methods (through the method
// services' device link) and for the host's own reads and writes.
//
//   layout::LayoutReader layouts(host);
//   engine::Engine engine(layouts, transport, {.master = hart::MasterRole::kPrimary});
//   engine.Connect(aborted);                      // command 0: short frame, polling address
//   auto result = engine.Send(144, 1, aborted);   // computed now, encoded, sent, decoded
//   engine.Store(result);                         // values read, states and stale marks
//
// One transaction:
//  - The layout is computed afresh (LayoutReader::Read) and the request encoded from current
//    values; an empty reference or a value that cannot be encoded fails before anything is
//    sent.
//  - Command 0 goes by short frame to the polling address, or, when the options give the
//    device's unique id, by long frame to it (and the identity it answers must be that
//    device's); every other command by long frame to the unique id learnt from command 0
//    (Connect runs first when none is known yet).
//  - Each attempt waits at most `timeout`; no reply, a bad checksum and "busy" (response code
//    32 when the command does not list it) are tried again, `retries` times more. An abort
//    ends the wait and the transaction. Still busy after the last attempt is an error, or,
//    for a caller that waits and asks again itself (a method), an error outcome.
//  - The reply must be an ACK from the device asked, for the command asked, with the two
//    status bytes. A communication-error byte yields `comm_status` alone. A response code
//    the command does not list is taken as the common code of that number, with its class
//    (CommonResponseCodeType: 64, command not implemented, is an error); one that is no
//    common code either is an error. The error types yield the two status variables
//    alone; success and the warnings yield every field, decoded in layout order. A reply
//    shorter than its layout is an error; extra bytes are ignored and noted. A reply field
//    naming a variable the request carried as its index must echo the index sent.
//  - Whatever is wrong with a reply is an error naming it, and nothing of it is returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hart/clock.h"
#include "hart/frame.h"
#include "hart/identity.h"
#include "hart/status.h"
#include "hart/transport.h"
#include "platform/engine/wire.h"
#include "platform/layout/layout.h"

namespace gnx::engine {

struct EngineOptions {
  hart::MasterRole master = hart::MasterRole::kPrimary;
  std::uint8_t polling_address = 0;
  // The device's long address as one number (hart::Address::FromUniqueId): command 0 goes
  // there by long frame instead of to the polling address.
  std::optional<std::uint64_t> unique_id;
  int retries = 2;  // further attempts after the first
  std::chrono::milliseconds timeout{2000};
  hart::Clock* clock = nullptr;  // stamps what is read; hart::SystemTime() when null
};

// What one transaction did and what it yields.
struct Outcome {
  std::string command_name;
  std::int32_t command = 0;
  std::int32_t transaction = 0;
  std::int32_t operation = 0;
  hart::ReplyStatus status;
  // ResponseCodeType of the code received; -1 after a communication error.
  std::int32_t response_type = -1;
  NamedValues sent;      // the request's variables with the values encoded
  NamedValues received;  // the values to store, in layout order
  // Variables the device accepted: the request's reference fields without the info flag of
  // a write command that succeeded (or warned).
  std::vector<std::string> written;
  std::chrono::system_clock::time_point at;
  int attempts = 0;
  std::vector<std::string> notes;  // retries, extra reply bytes ignored

  // The methods' status buffer: first byte, device status.
  std::vector<std::uint8_t> StatusBytes() const { return {status.FirstByte(), status.device_status}; }
  bool comm_error() const { return status.comm_error; }
  bool data_accepted() const { return response_type >= 0 && response_type <= 2; }
};

// What a transaction does when the device is still busy after its last attempt.
enum class StillBusy {
  kFail,    // an error naming the command
  kReturn,  // an outcome with response code 32 and the status alone (type kMiscError)
};

class Engine {
 public:
  Engine(layout::LayoutReader& layouts, hart::Transport& transport, EngineOptions options = {});

  // Command 0 to the polling address (or the unique id): learns the device's unique id and how many preambles
  // it wants (as any command 0 reply does), and stores the identity values. Throws
  // gnx::Error when no device answers or it refuses.
  Outcome Connect(const hart::AbortCheck& aborted);

  // One transaction of a computed layout with the given request values. Stores nothing.
  Outcome Transact(const layout::CommandLayout& layout, const ValueOf& value_of, const hart::AbortCheck& aborted,
                   StillBusy still_busy = StillBusy::kFail);

  // The host's own send: command `number` (transaction as LayoutReader::Read picks it) with
  // the store's current values. Stores nothing; Store does.
  Outcome Send(std::int32_t number, std::optional<std::int32_t> transaction, const hart::AbortCheck& aborted);

  // Stores an outcome: the values received as read at `outcome.at`, the accepted ones as
  // written.
  void Store(const Outcome& outcome);

  // Where command 0 goes: the polling address by short frame, or the unique id by long frame.
  hart::Address IdentifyAddress() const;
  // "polling address 3" or "unique id 0x1AB20A1B2C".
  std::string DescribeIdentifyAddress() const;

  const std::optional<hart::Identity>& identity() const { return identity_; }
  void Forget() { identity_.reset(); }  // the next send starts with command 0 again
  layout::LayoutReader& layouts() { return layouts_; }
  const EngineOptions& options() const { return options_; }
  hart::Transport& transport() { return transport_; }

 private:
  hart::Frame Exchange(const layout::CommandLayout& layout, const hart::Address& to, std::vector<std::uint8_t> data,
                       const hart::AbortCheck& aborted, StillBusy still_busy, Outcome& outcome);
  std::chrono::system_clock::time_point Now() const;
  void Learn(const Outcome& identify);

  layout::LayoutReader& layouts_;
  hart::Transport& transport_;
  EngineOptions options_;
  std::optional<hart::Identity> identity_;
};

}  // namespace gnx::engine
