/*
 * Turns raw command 3 and command 48 reply bytes into shared readings and status texts by running
 * them through a session whose transport is the in-memory device Replies. The constructor builds
 * that session, reads command 3's layout once and pairs each value variable with the unit-code
 * variable before it. Values decodes a reply by that layout and names each numeric value through
 * NameOf, which caches per variable and unit code. Status loads the bytes into Replies as command
 * 48's reply, asks the session for the set bits and caches the text per distinct bytes. Cached
 * entries live in unique_ptrs that are never erased, so the references handed out stay valid for
 * the model's life; mutex_ guards the caches and the session.
 */
#include "fleet/model.h"

#include <algorithm>

#include "hart/frame.h"
#include "hart/identity.h"
#include "platform/engine/wire.h"
#include "platform/error/fail.h"

namespace gnx::fleet {
namespace {

constexpr Failure Fail{"fleet"};

// These carry status rather than a measurement, so they are left out of the unit pairing and the
// readings.
bool IsStatusField(const std::string& name) { return name == "response_code" || name == "device_status"; }

}  // namespace

// The device the model's own session talks to: it answers each command with the data set
// for it, so that the session reads a poller's replies as it reads a device's.
class Model::Replies : public hart::Transport {
 public:
  // Command 0 answers two zero status bytes and then a default identity, so the session can
  // identify its device.
  Replies() {
    std::vector<std::uint8_t> identity{0, 0};
    hart::AppendIdentity(identity, hart::Identity{});
    data_[0] = identity;
  }
  void Set(std::uint8_t command, std::vector<std::uint8_t> data) { data_[command] = std::move(data); }

  hart::TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds /*timeout*/,
                                const hart::AbortCheck& /*aborted*/) override {
    const hart::Frame frame = hart::DecodeFrame(request);
    auto it = data_.find(frame.command);
    // An unset command, or data too short to hold the two status bytes, reads as no reply.
    if (it == data_.end() || it->second.size() < 2) return {.status = hart::TransferStatus::kNoReply};
    const auto& data = it->second;
    // Bytes 0 and 1 become the reply's status bytes; only what follows is the payload.
    const std::span<const std::uint8_t> payload(data.begin() + 2, data.end());
    return {.status = hart::TransferStatus::kReply,
            .frame = hart::EncodeFrame(hart::MakeReply(frame, data[0], data[1], payload))};
  }
  std::string Describe() const override { return "fleet model"; }

 private:
  std::map<std::uint8_t, std::vector<std::uint8_t>> data_;
};

Model::Model(ref::Host& host, std::string language)
    : host_(host),
      replies_(std::make_unique<Replies>()),
      session_(std::make_unique<session::Session>(
          host, *replies_, session::SessionOptions{.language = std::move(language), .engine = {.retries = 0}})),
      kind_(session::DescribedDevice(host)),
      values_layout_(session_->layouts().Read(3)) {
  // Command 3 answers the loop current, then the dynamic variables as pairs of a unit code
  // and a value: each value's unit is the code before it.
  std::vector<std::string> fields;
  for (const layout::Field& field : values_layout_.reply) {
    if (!field.variable.empty() && !IsStatusField(field.variable)) fields.push_back(field.variable);
  }
  // With fields [current, u1, pv, u2, sv], i=1 maps pv to u1 and i=3 maps sv to u2; an unpaired
  // last field is left without a unit.
  for (std::size_t i = 1; i + 1 < fields.size(); i += 2) unit_of_[fields[i + 1]] = fields[i];
}

Model::~Model() = default;

const ValueName& Model::NameOf(const std::string& variable, const std::string& unit_variable, const Value& unit_code) {
  // A value with no unit variable is keyed by -1.0, so every such lookup shares one entry.
  auto key = std::make_pair(variable, unit_variable.empty() ? -1.0 : unit_code.AsDouble());
  auto it = names_.find(key);
  if (it != names_.end()) return *it->second;
  const session::Shown shown = session_->Show(variable);
  std::string unit = shown.unit;
  if (!unit_variable.empty()) {
    // The code is written into the host's values so that showing the unit variable yields that
    // code's text.
    host_.values().Set(unit_variable, unit_code);
    unit = session_->Show(unit_variable).text;  // the code's entry: "mbar"
  }
  auto name = std::make_unique<ValueName>(ValueName{.name = variable, .label = shown.label, .unit = unit});
  return *names_.emplace(key, std::move(name)).first->second;
}

std::vector<Reading> Model::Values(std::span<const std::uint8_t> data) {
  std::size_t extra = 0;
  const engine::NamedValues values = engine::DecodeReply(values_layout_, data, false, &extra);
  auto find = [&](const std::string& name) -> const Value* {
    for (const auto& [n, v] : values) {
      if (n == name) return &v;
    }
    return nullptr;
  };
  auto is_unit = [&](const std::string& name) {
    return std::any_of(unit_of_.begin(), unit_of_.end(), [&](const auto& row) { return row.second == name; });
  };
  std::vector<Reading> readings;
  // Decoding runs unlocked; the lock covers NameOf, which touches names_, the host and the
  // session.
  const std::lock_guard lock(mutex_);
  for (const auto& [name, value] : values) {
    if (IsStatusField(name) || is_unit(name) || !value.is_number()) continue;
    auto unit = unit_of_.find(name);
    const Value* code = unit == unit_of_.end() ? nullptr : find(unit->second);
    const ValueName& shown = NameOf(name, code ? unit->second : std::string(), code ? *code : Value());
    readings.push_back({.name = &shown, .value = value.AsDouble()});
  }
  return readings;
}

const StatusText& Model::Status(std::uint8_t device_status, std::span<const std::uint8_t> command48) {
  // The device status followed by every command 48 byte, so equal bytes return the same
  // StatusText.
  std::vector<std::uint8_t> key{device_status};
  key.insert(key.end(), command48.begin(), command48.end());
  const std::lock_guard lock(mutex_);
  auto it = statuses_.find(key);
  if (it != statuses_.end()) return *it->second;
  // Without a command 48 reply, one that sets no bit: only the device status's bits show.
  std::vector<std::uint8_t> reply = command48.size() >= 2
                                        ? std::vector<std::uint8_t>(command48.begin(), command48.end())
                                        : std::vector<std::uint8_t>{0, device_status, 0, 0, 0};
  // The separate device status always wins over whatever byte 1 the command 48 data held.
  reply[1] = device_status;
  replies_->Set(48, reply);
  session::StatusResult result;
  try {
    result = session_->Status();
  } catch (const Error& e) {
    Fail.Again(e, "command 48 reply: ");
  }
  auto text = std::make_unique<StatusText>();
  text->device_status = device_status;
  // Only the data after the two status bytes is kept, matching StatusText's field.
  if (command48.size() >= 2) text->command48.assign(command48.begin() + 2, command48.end());
  text->bits = std::move(result.bits);
  return *statuses_.emplace(std::move(key), std::move(text)).first->second;
}

}  // namespace gnx::fleet
