// The one error type that crosses the host/module boundary.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace gnx {

inline constexpr std::int32_t kErrInvalidArg = static_cast<std::int32_t>(0x80070057u);  // E_INVALIDARG
inline constexpr std::int32_t kErrOverflow = static_cast<std::int32_t>(0x800A0006u);    // overflow
inline constexpr std::int32_t kErrFail = static_cast<std::int32_t>(0x80004005u);        // E_FAIL
inline constexpr std::int32_t kErrNotFound = static_cast<std::int32_t>(0x80070490u);    // element not found

// An error with a number, the routine that raised it and a description, as a host
// reports the failure of a call. what() reads "source: description (0x........)".
class Error : public std::runtime_error {
 public:
  Error(std::int32_t number, std::string source, std::string description);
  std::int32_t number() const { return number_; }
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }

 private:
  std::int32_t number_;
  std::string source_;
  std::string description_;
};

}  // namespace gnx
