// The seam between a HART master and whatever carries its frames: a serial modem, a HART-IP
// session, or a device model in the same process.
//
// A transport moves whole frames. The master hands it one request frame, from the delimiter
// through the checksum and without preambles, and gets back the one reply frame that answers
// it, in the same form. Preambles, HART-IP headers, sessions and line timing are the
// transport's own business.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hart/clock.h"

namespace hart {

enum class TransferStatus {
  kReply,      // `frame` holds the reply
  kNoReply,    // nothing addressed to us came before the timeout
  kAborted,    // the abort check asked the wait to end
  kLinkError,  // the connection or the port failed; `error` says how
};

struct TransferResult {
  TransferStatus status = TransferStatus::kNoReply;
  std::vector<std::uint8_t> frame;
  std::string error;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends `request` and waits at most `timeout` for its reply. Never throws for what the
  // line or the peer does; a transport that cannot be used at all reports kLinkError.
  virtual TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds timeout,
                                  const AbortCheck& aborted) = 0;

  // The number of preambles the device asks a master to send (byte 3 of the command 0
  // reply). Only a serial line sends preambles; other transports ignore it.
  virtual void SetRequestPreambles(int /*count*/) {}

  // A short description for messages: "hartip://127.0.0.1:5094", "serial:/dev/ttyUSB0".
  virtual std::string Describe() const = 0;
};

}  // namespace hart
