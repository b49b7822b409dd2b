// The one error type of the transports. Whatever cannot be opened, parsed, bound or spoken
// is thrown as transport::Error with a code a caller can branch on and a message a person
// can act on ("hartip://10.0.0.7:5094: connection refused", "serial:/dev/ttyUSB9: no such
// file or directory"). What the line or the peer does during a transfer is not an error of
// this kind: Transfer reports it in its result and never throws.
#pragma once

#include <stdexcept>
#include <string>

namespace transport {

enum class ErrorCode {
  kBadAddress,   // a device or listen address that does not parse, an unknown scheme
  kCannotOpen,   // a port, socket or file that cannot be opened, bound or written
  kUnreachable,  // a host that does not resolve, a refused or timed-out connection
  kRefused,      // the peer turned the session down (HART-IP session initiate)
  kProtocol,     // the peer speaks something that is not HART-IP
  kAborted,      // the caller asked the wait to end
};

// A short name of the code for messages and tests: "bad address", "cannot open", ...
const char* ErrorCodeName(ErrorCode code);

class Error : public std::runtime_error {
 public:
  Error(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ErrorCode code() const { return code_; }

 private:
  ErrorCode code_;
};

}  // namespace transport
