/*
 * Maps each ErrorCode to the short name used in messages and tests; a value outside the
 * enumerators falls through to "unknown".
 */
#include "transport/error.h"

namespace transport {

const char* ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kBadAddress:
      return "bad address";
    case ErrorCode::kCannotOpen:
      return "cannot open";
    case ErrorCode::kUnreachable:
      return "unreachable";
    case ErrorCode::kRefused:
      return "refused";
    case ErrorCode::kProtocol:
      return "protocol";
    case ErrorCode::kAborted:
      return "aborted";
  }
  return "unknown";
}

}  // namespace transport
