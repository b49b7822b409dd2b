// The identity a device answers to command 0 (and command 11): what a master needs to
// address it with a long frame from then on, and how many preambles it wants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hart/frame.h"

namespace hart {

inline constexpr std::uint8_t kIdentityMarker = 254;  // the first byte of the identity
inline constexpr std::size_t kIdentityBytes = 12;

struct Identity {
  std::uint8_t manufacturer_id = 0;
  std::uint8_t device_type = 0;
  std::uint8_t request_preambles = kDefaultPreambles;
  std::uint8_t universal_revision = 5;
  std::uint8_t transmitter_revision = 0;
  std::uint8_t software_revision = 0;
  std::uint8_t hardware_revision = 0;        // five bits
  std::uint8_t physical_signaling_code = 0;  // three bits
  std::uint8_t flags = 0;
  std::uint32_t device_id = 0;  // 24 bits

  // The long address of this device.
  Address LongAddress(MasterRole master = MasterRole::kPrimary) const;
  bool operator==(const Identity&) const = default;
};

// The 12 bytes after the status bytes. kOutOfRange for a revision, code or id that does not
// fit its bits.
void AppendIdentity(std::vector<std::uint8_t>& out, const Identity& identity);
// Reads the identity from the command data after the status bytes; bytes beyond the twelfth
// (newer revisions) are ignored. kTruncated when fewer than 12, kOutOfRange when the first
// byte is not 254.
Identity DecodeIdentity(std::span<const std::uint8_t> payload);

}  // namespace hart
