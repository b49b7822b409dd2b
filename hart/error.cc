#include "hart/error.h"

namespace hart {

const char* ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kTruncated:
      return "truncated";
    case ErrorCode::kTrailingBytes:
      return "trailing bytes";
    case ErrorCode::kBadDelimiter:
      return "bad delimiter";
    case ErrorCode::kBadChecksum:
      return "bad checksum";
    case ErrorCode::kBadAddress:
      return "bad address";
    case ErrorCode::kTooLong:
      return "too long";
    case ErrorCode::kOutOfRange:
      return "out of range";
    case ErrorCode::kNotPackedAscii:
      return "not packed ASCII";
    case ErrorCode::kNotLatin1:
      return "not Latin-1";
    case ErrorCode::kBadDate:
      return "bad date";
  }
  return "unknown error";
}

}  // namespace hart
