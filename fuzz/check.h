// What the fuzz targets share: a check that stops the run with a message when an invariant
// does not hold (libFuzzer then saves the input), and a byte cursor for targets whose first
// bytes choose how the rest is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#define GNX_FUZZ_CHECK(condition, message)                                                            \
  do {                                                                                                \
    if (!(condition)) {                                                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", __FILE__, __LINE__, #condition, message); \
      std::abort();                                                                                   \
    }                                                                                                 \
  } while (false)

namespace gnx::fuzz {

class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  // The next byte, 0 once the input is used up.
  std::uint8_t Byte() {
    if (bytes_.empty()) return 0;
    std::uint8_t b = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return b;
  }
  std::span<const std::uint8_t> Rest() const { return bytes_; }
  std::string_view RestText() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace gnx::fuzz
