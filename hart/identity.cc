#include "hart/identity.h"

#include <string>

#include "hart/codec.h"
#include "hart/error.h"

namespace hart {

Address Identity::LongAddress(MasterRole master) const {
  return Address::Long(manufacturer_id, device_type, device_id, master);
}

void AppendIdentity(std::vector<std::uint8_t>& out, const Identity& identity) {
  if (identity.hardware_revision > 0x1F) {
    throw Error(ErrorCode::kOutOfRange,
                "hardware revision " + std::to_string(identity.hardware_revision) + " does not fit five bits");
  }
  if (identity.physical_signaling_code > 0x07) {
    throw Error(ErrorCode::kOutOfRange, "physical signaling code " + std::to_string(identity.physical_signaling_code) +
                                            " does not fit three bits");
  }
  out.push_back(kIdentityMarker);
  out.push_back(identity.manufacturer_id);
  out.push_back(identity.device_type);
  out.push_back(identity.request_preambles);
  out.push_back(identity.universal_revision);
  out.push_back(identity.transmitter_revision);
  out.push_back(identity.software_revision);
  out.push_back(static_cast<std::uint8_t>((identity.hardware_revision << 3) | identity.physical_signaling_code));
  out.push_back(identity.flags);
  AppendUnsigned(out, identity.device_id, 3);
}

Identity DecodeIdentity(std::span<const std::uint8_t> payload) {
  if (payload.size() < kIdentityBytes) {
    throw Error(ErrorCode::kTruncated, "identity has " + std::to_string(payload.size()) + " bytes, it needs " +
                                           std::to_string(kIdentityBytes));
  }
  if (payload[0] != kIdentityMarker) {
    throw Error(ErrorCode::kOutOfRange,
                "identity begins with " + std::to_string(payload[0]) + ", not " + std::to_string(kIdentityMarker));
  }
  Identity id;
  id.manufacturer_id = payload[1];
  id.device_type = payload[2];
  id.request_preambles = payload[3];
  id.universal_revision = payload[4];
  id.transmitter_revision = payload[5];
  id.software_revision = payload[6];
  id.hardware_revision = payload[7] >> 3;
  id.physical_signaling_code = payload[7] & 0x07;
  id.flags = payload[8];
  id.device_id = DecodeUnsigned(payload.subspan(9, 3));
  return id;
}

}  // namespace hart
