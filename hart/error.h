// The one error type of the HART protocol library. Every function that rejects its input
// throws hart::Error with a code a caller can branch on and a message that names what is
// wrong ("frame truncated: 7 of 12 bytes", "character 'é' at position 3 is not packed ASCII").
#pragma once

#include <stdexcept>
#include <string>

namespace hart {

enum class ErrorCode {
  kTruncated,       // fewer bytes than the frame or the field needs
  kTrailingBytes,   // bytes left over after one complete frame
  kBadDelimiter,    // not a delimiter this library speaks (frame type, physical layer)
  kBadChecksum,     // the XOR of the frame does not match its last byte
  kBadAddress,      // polling address above 63, manufacturer above 63, device id above 24 bits
  kTooLong,         // more data, expansion bytes or text than the field or frame holds
  kOutOfRange,      // a number that does not fit its width, a width outside 1–4
  kNotPackedAscii,  // a character outside the packed-ASCII set, a length not a multiple of 4
  kNotLatin1,       // text that is not valid UTF-8 or has a character above U+00FF
  kBadDate,         // a day, month or year that is no calendar date
};

// A short name of the code for messages and tests: "truncated", "bad checksum", ...
const char* ErrorCodeName(ErrorCode code);

class Error : public std::runtime_error {
 public:
  Error(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ErrorCode code() const { return code_; }

 private:
  ErrorCode code_;
};

}  // namespace hart
