// The module's model of the device, built once and shared by every device a poller looks
// after: how the replies of commands 3 and 48 read, with each value's name, label and unit
// and each status bit's text.
//
//   fleet::Model model(host, "en");
//   auto values = model.Values(reply_data);       // command 3, status bytes first
//   const fleet::StatusText& s = model.Status(device_status, command48_data);
//
// The layouts are read once, at construction (with the host's values as they are then), and
// every reply is decoded by them. What a value's label and unit are is asked of the module
// once per variable and unit code and kept; the status texts once per distinct status. A
// device then holds only numbers and pointers into the model. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/layout/layout.h"
#include "platform/reference/host.h"
#include "platform/session/session.h"

namespace gnx::fleet {

// A value's name, label and unit, kept by the model for every device that shows it.
struct ValueName {
  std::string name;
  std::string label;
  std::string unit;  // "" when none
};

struct Reading {
  const ValueName* name = nullptr;
  double value = 0;
};

struct StatusText {
  std::uint8_t device_status = 0;
  std::vector<std::uint8_t> command48;   // the reply's data after the two status bytes; empty when not read
  std::vector<session::StatusBit> bits;  // the set bits with their texts, device status first
};

class Model {
 public:
  // `host` must outlive the model and is used by it alone from here on.
  Model(ref::Host& host, std::string language);
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // The module's kind of device (session::DescribedDevice).
  const session::DeviceKind& kind() const { return kind_; }

  // The values of a command 3 reply (`data`: status bytes first), the unit variables folded
  // into the values they give the unit of. Throws gnx::Error when the reply does not read.
  std::vector<Reading> Values(std::span<const std::uint8_t> data);
  // The set bits of a device status and, when read, of a command 48 reply's data (status
  // bytes first; empty when not read). The same object for the same bytes.
  const StatusText& Status(std::uint8_t device_status, std::span<const std::uint8_t> command48);

 private:
  class Replies;
  const ValueName& NameOf(const std::string& variable, const std::string& unit_variable, const Value& unit_code);

  std::mutex mutex_;
  ref::Host& host_;
  std::unique_ptr<Replies> replies_;
  std::unique_ptr<session::Session> session_;
  session::DeviceKind kind_;
  layout::CommandLayout values_layout_;
  std::map<std::string, std::string> unit_of_;  // value variable -> the unit code's variable
  std::map<std::pair<std::string, double>, std::unique_ptr<ValueName>> names_;
  std::map<std::vector<std::uint8_t>, std::unique_ptr<StatusText>> statuses_;
};

}  // namespace gnx::fleet
