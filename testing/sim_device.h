// For the simulated transmitter's tests: a device on a manual clock, commands sent at the
// application level or as frames, and small byte helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hart/codec.h"
#include "hart/frame.h"
#include "sim/clock.h"
#include "sim/device.h"

namespace sim::testing {

using Bytes = std::vector<std::uint8_t>;

// Encodes `v` with hart::AppendFloat into a fresh buffer; F, U and Cat build request payloads and
// expected replies.
inline Bytes F(float v) {
  Bytes out;
  hart::AppendFloat(out, v);
  return out;
}

// Joins the parts in order, e.g. Cat({{3, 250}, F(1.5f)}) gives 3, 250 and then the four bytes of
// the float.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// `size` is the byte count handed to the codec's unsigned encoder.
inline Bytes U(std::uint32_t v, int size) {
  Bytes out;
  hart::AppendUnsigned(out, v, size);
  return out;
}

// Decodes the 4 bytes starting at `offset`, so the caller must make sure data holds at least
// offset + 4 bytes.
inline float FloatAt(const Bytes& data, std::size_t offset) {
  return hart::DecodeFloat(std::span(data).subspan(offset, 4));
}

class SimDevice : public ::testing::Test {
 protected:
  // Replaces any earlier device; clock_ is not reset, so time already advanced carries over to the
  // new device.
  void Start(Config config = {}) { device_ = std::make_unique<Device>(std::move(config), clock_); }

  Reply Send(std::uint8_t command, const Bytes& data = {}, hart::MasterRole master = hart::MasterRole::kPrimary) {
    // A device with the default Config is started on first use, so a test that needs another
    // Config calls Start before any Send or Long.
    if (!device_) Start();
    return device_->Execute(master, command, data);
  }
  // Command 144: the value bytes of parameter `number` (after index and unit).
  Bytes ReadParam(std::uint8_t number) {
    Reply r = Send(144, {number});
    // A nonzero code is recorded as a test failure, but the test goes on with whatever data came
    // back.
    EXPECT_EQ(r.code, 0) << "reading parameter " << int(number);
    // Data of two bytes or fewer yields an empty result.
    return r.data.size() > 2 ? Bytes(r.data.begin() + 2, r.data.end()) : Bytes{};
  }
  float ReadFloat(std::uint8_t number) {
    Bytes b = ReadParam(number);
    // Any length other than 4 yields -12345.0f instead of a decoded value.
    return b.size() == 4 ? hart::DecodeFloat(b) : -12345.0f;
  }
  Reply WriteParam(std::uint8_t number, const Bytes& value, std::uint8_t unit = 250) {
    // The request data is the parameter number, the unit byte, then the value, e.g. WriteParam(3,
    // F(2.0f)) sends 3, 250 and four float bytes.
    return Send(145, Cat({{number, unit}, value}));
  }
  void Advance(double seconds) { clock_.Advance(FromSeconds(seconds)); }

  Bytes Frame(const hart::Address& address, std::uint8_t command, const Bytes& data = {}) {
    // The encoded request frame, for tests that feed frames instead of calling Execute.
    return hart::EncodeFrame(hart::MakeRequest(address, command, data));
  }
  hart::Address Long(hart::MasterRole master = hart::MasterRole::kPrimary) {
    if (!device_) Start();
    // Like Send, this starts a default device if none exists, because the address comes from the
    // device's identity.
    return device_->identity().LongAddress(master);
  }

  ManualClock clock_;
  std::unique_ptr<Device> device_;
};

}  // namespace sim::testing
