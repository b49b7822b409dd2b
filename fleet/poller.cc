/*
 * Polls a fleet of HART devices in rounds on a thread pool and reports their state and events
 * through the given sinks. Devices are grouped into Endpoints by server address, and each Endpoint
 * pools its idle transports for reuse. Round posts one Poll per eligible device. A Poll identifies
 * the device once (command 0, and command 13 when the inventory names a tag), reads command 3, and
 * reads command 48 on the first poll or while the more-status bit is set. Answered and Failed keep
 * each device's online, failure and back-off state and publish retained states and events under
 * publish_mutex_. Round waits for its polls up to a computed deadline, then forwards history
 * changes through PublishChanges and returns the round's report.
 */
#include "fleet/poller.h"

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "fleet/mqtt.h"
#include "hart/codec.h"
#include "hart/frame.h"
#include "platform/session/session.h"
#include "transport/device_uri.h"

namespace gnx::fleet {
namespace {

using Json = nlohmann::json;
using SteadyTime = std::chrono::steady_clock::time_point;

// Compared with the first reply byte in Transact; a reply carrying it is retried like a missing
// one.
constexpr std::uint8_t kBusy = 32;
// Bits of the status byte (reply data[1]): kMoreStatus triggers command 48, a newly set
// kConfigurationChanged raises an event, and kMalfunction and kUncertain choose the values'
// quality.
constexpr std::uint8_t kMoreStatus = 0x10;
constexpr std::uint8_t kConfigurationChanged = 0x40;
constexpr std::uint8_t kMalfunction = 0x80;
constexpr std::uint8_t kUncertain = 0x01 | 0x02 | 0x04 | 0x08;  // out of limits, saturated, fixed

// Milliseconds since the system clock's epoch, as carried in every published "time".
std::int64_t UnixMs(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Upper-case hex pairs separated by spaces, for example {0x0A, 0xFF} gives "0A FF"; four chars
// hold a space, two digits and the terminator.
std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%s%02X", text.empty() ? "" : " ", b);
    text += pair;
  }
  return text;
}

// Strips the trailing spaces that pad the tag unpacked from command 13, so it compares with the
// inventory's.
std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The server behind an address, and the transports to it no thread uses at the moment.
struct Endpoint {
  transport::DeviceUri uri;
  std::mutex mutex;
  std::vector<std::unique_ptr<hart::Transport>> idle;
};

// The long address an address names with `?id=`, none when it names a polling address.
std::optional<hart::Address> LongAddressOf(const transport::DeviceUri& uri) {
  if (!uri.unique_id) return std::nullopt;
  return hart::Address::FromUniqueId(*uri.unique_id);
}

// The server part of an address: the devices behind one server share its transports.
transport::DeviceUri ServerOf(transport::DeviceUri uri) {
  uri.poll = 0;
  uri.unique_id.reset();
  return uri;
}

struct Device {
  InventoryDevice entry;
  // Points into endpoints_, which outlives every Device's use of it.
  Endpoint* endpoint = nullptr;
  std::optional<hart::Identity> identity;
  std::string tag;    // as the device answers command 13, when asked
  std::string wrong;  // why it is not the device the inventory names
  std::vector<Reading> values;
  std::vector<std::uint8_t> command48;  // the last command 48 reply data, status bytes first
  // Points at a StatusText returned by the model; Answered detects a change by comparing this
  // address.
  const StatusText* status = nullptr;
  bool online = false;
  // Set by Round before posting and cleared by the posted task, so a device still being polled
  // from an earlier round is never polled twice.
  std::atomic<bool> busy{false};  // a thread polls it now
  // Reset by Answered and counted against lost_after and the back-off in Failed.
  int failures = 0;               // polls in a row that failed
  // Rounds since the last retained state, compared with state_every.
  int rounds_since_state = 0;
  // Steady time before which Round skips the device; zero after an answer.
  SteadyTime retry_at{};
  std::string error;
  // System time of the last answer, published as the state's "time".
  std::chrono::system_clock::time_point at{};
};

// What one poll of one device did.
struct Polled {
  bool answered = false;
  bool skipped = false;
  std::string error;
};

}  // namespace

// Devices live in unique_ptrs, so references captured by posted polls stay stable while devices_
// grows only in the constructor.
class Poller::Impl {
 public:
  Impl(Model& model, std::vector<InventoryDevice> devices, const PollOptions& options, PollSinks sinks)
      : model_(model),
        options_(options),
        sinks_(std::move(sinks)),
        pool_(std::max(1, options.concurrency)),
        since_(std::chrono::system_clock::now()) {
    for (auto& entry : devices) {
      auto device = std::make_unique<Device>();
      device->entry = std::move(entry);
      const std::string server = transport::FormatDeviceUri(ServerOf(device->entry.address));
      // The map creates an empty entry for a new server; it is filled only once.
      auto& endpoint = endpoints_[server];
      if (!endpoint) {
        endpoint = std::make_unique<Endpoint>();
        endpoint->uri = ServerOf(device->entry.address);
      }
      device->endpoint = endpoint.get();
      devices_.push_back(std::move(device));
    }
  }
  // Members are destroyed in reverse order, devices_ and endpoints_ before pool_, so polls that
  // outlived their round's deadline must finish here first.
  ~Impl() { pool_.join(); }

  RoundReport Round(const hart::AbortCheck& aborted);
  std::size_t size() const { return devices_.size(); }

 private:
  Polled Poll(Device& device, const hart::AbortCheck& aborted, bool first);
  bool Identify(Device& device, hart::Transport& link, const hart::AbortCheck& aborted, std::string& error);
  std::optional<hart::Frame> Transact(Device& device, hart::Transport& link, std::uint8_t command,
                                      const hart::AbortCheck& aborted, std::string& error, bool& broken);
  void Answered(Device& device, std::vector<Reading> values, std::uint8_t status);
  void Failed(Device& device, const std::string& error);
  std::unique_ptr<hart::Transport> Acquire(Endpoint& endpoint);
  void Release(Endpoint& endpoint, std::unique_ptr<hart::Transport> link);
  void PublishState(Device& device);
  void PublishEvent(const Device& device, Json event);
  int PublishChanges();
  Json Identity(const Device& device) const;

  Model& model_;
  PollOptions options_;
  PollSinks sinks_;
  asio::thread_pool pool_;
  std::map<std::string, std::unique_ptr<Endpoint>> endpoints_;
  std::vector<std::unique_ptr<Device>> devices_;
  // Numbers rounds from 1; read and written only by Round.
  int round_ = 0;
  std::mutex publish_mutex_;
  // Incremented by pool threads under publish_mutex_; Round reads it without the lock to count a
  // round's publishes.
  std::atomic<int> published_{0};
  // The history's changes published so far: the newest time, and those at that very time.
  std::chrono::system_clock::time_point since_;
  std::set<std::string> seen_at_since_;
};

// Reuses the most recently released transport, or opens a new one outside the lock so a slow
// connection does not block other threads; opening may throw, and Poll turns that into a failure.
std::unique_ptr<hart::Transport> Poller::Impl::Acquire(Endpoint& endpoint) {
  {
    const std::lock_guard lock(endpoint.mutex);
    if (!endpoint.idle.empty()) {
      auto link = std::move(endpoint.idle.back());
      endpoint.idle.pop_back();
      return link;
    }
  }
  return transport::OpenTransport(endpoint.uri, {.connect_timeout = options_.timeout});
}

// Poll returns only transports that did not break; broken ones are destroyed instead.
void Poller::Impl::Release(Endpoint& endpoint, std::unique_ptr<hart::Transport> link) {
  const std::lock_guard lock(endpoint.mutex);
  endpoint.idle.push_back(std::move(link));
}

// Addresses the device by its known long address, else the address's ?id, else its short polling
// address. It sends up to retries + 1 times: no reply, a mismatched reply, a communication error,
// busy or an undecodable frame each try again, leaving `error` with the last attempt's reason.
// With retries = 2 there are three attempts; abort and link errors end at once, and a link error
// also sets `broken`.
std::optional<hart::Frame> Poller::Impl::Transact(Device& device, hart::Transport& link, std::uint8_t command,
                                                  const hart::AbortCheck& aborted, std::string& error, bool& broken) {
  hart::Address to;
  if (device.identity) {
    to = device.identity->LongAddress();
  } else if (auto id = LongAddressOf(device.entry.address)) {
    to = *id;
  } else {
    to = hart::Address::Short(static_cast<std::uint8_t>(device.entry.address.poll));
  }
  const hart::Frame request = hart::MakeRequest(to, command);
  const std::vector<std::uint8_t> bytes = hart::EncodeFrame(request);
  for (int attempt = 0; attempt <= options_.retries; ++attempt) {
    hart::TransferResult result = link.Transfer(bytes, options_.timeout, aborted);
    if (result.status == hart::TransferStatus::kAborted) {
      error = "stopped";
      return std::nullopt;
    }
    if (result.status == hart::TransferStatus::kLinkError) {
      error = result.error;
      broken = true;
      return std::nullopt;
    }
    if (result.status == hart::TransferStatus::kNoReply) {
      error = "command " + std::to_string(command) + ": no reply";
      continue;
    }
    try {
      hart::Frame reply = hart::DecodeFrame(result.frame);
      if (auto why = hart::ReplyMismatch(request, reply); !why.empty()) {
        error = "command " + std::to_string(command) + ": the reply " + why;
        continue;
      }
      // The high bit of the first byte marks a communication error report; the whole data is
      // quoted in hex.
      if ((reply.data[0] & 0x80) != 0) {
        error = "command " + std::to_string(command) + ": communication error " + HexBytes(reply.data);
        continue;
      }
      if (reply.data[0] == kBusy) {
        error = "command " + std::to_string(command) + ": busy";
        continue;
      }
      return reply;
    } catch (const std::exception& e) {
      error = "command " + std::to_string(command) + ": " + e.what();
    }
  }
  return std::nullopt;
}

// Sends command 0 and checks the identity against the model's kind. When that matches and the
// inventory names a tag, command 13 must return the same tag. A failed command 13 forgets the
// identity so the next poll identifies again. A mismatch keeps the identity with `wrong` set,
// which makes Round skip the device from then on.
bool Poller::Impl::Identify(Device& device, hart::Transport& link, const hart::AbortCheck& aborted,
                            std::string& error) {
  bool broken = false;
  auto zero = Transact(device, link, 0, aborted, error, broken);
  if (!zero) return false;
  hart::Identity identity;
  try {
    identity = hart::DecodeIdentity(hart::ReplyPayload(zero->data));
  } catch (const std::exception& e) {
    error = std::string("command 0: ") + e.what();
    return false;
  }
  // Set before any event is published, since PublishEvent needs the identity to name a topic.
  device.identity = identity;
  device.wrong = session::DeviceMismatch(identity, model_.kind());
  if (device.wrong.empty() && !device.entry.tag.empty()) {
    auto tag = Transact(device, link, 13, aborted, error, broken);
    if (!tag) {
      device.identity.reset();  // asked again next time
      return false;
    }
    const auto payload = hart::ReplyPayload(tag->data);
    if (payload.size() < 6) {
      device.identity.reset();
      error = "command 13: a short reply";
      return false;
    }
    device.tag = TrimRight(hart::UnpackAscii(payload.first(6)));
    if (device.tag != device.entry.tag)
      device.wrong = "tag " + device.tag + ", the inventory names " + device.entry.tag;
  }
  if (!device.wrong.empty()) {
    error = "not the device the inventory names: " + device.wrong;
    // Published once, since later rounds skip a device whose identity is known and wrong.
    PublishEvent(device, {{"event", "wrong-device"}, {"error", device.wrong}});
  }
  return device.wrong.empty();
}

// Identifies only while the identity is unknown. It reads values with command 3, then command 48
// on the first poll or when the more-status bit is set now or was set in the last known status. It
// passes the outcome to Answered or Failed, except for a wrong device, which updates neither.
Polled Poller::Impl::Poll(Device& device, const hart::AbortCheck& aborted, bool first) {
  Polled polled;
  std::unique_ptr<hart::Transport> link;
  try {
    link = Acquire(*device.endpoint);
  } catch (const std::exception& e) {
    Failed(device, e.what());
    return {.error = e.what()};
  }
  bool broken = false;
  std::string error;
  std::optional<hart::Frame> values;
  std::optional<hart::Frame> more;
  if (device.identity || Identify(device, *link, aborted, error)) {
    values = Transact(device, *link, 3, aborted, error, broken);
    const std::uint8_t status = values ? values->data[1] : 0;
    const std::uint8_t before = device.status ? device.status->device_status : 0;
    if (values && (first || ((status | before) & kMoreStatus) != 0)) {
      more = Transact(device, *link, 48, aborted, error, broken);
      // A failed command 48 discards the command 3 reply too, so the poll counts as failed rather
      // than publishing a partial status.
      if (!more) values.reset();
    }
  }
  // A broken transport is dropped, so the next Acquire opens a fresh one.
  if (!broken) Release(*device.endpoint, std::move(link));
  // A wrong device is reported by the round, not as a failure, so its back-off and online state
  // stay untouched.
  if (!device.wrong.empty()) return {.error = error};
  try {
    // Turns a missing reply into an exception, so one handler covers it and anything model_.Values
    // throws.
    if (!values) throw std::runtime_error(error);
    if (more) device.command48 = more->data;
    Answered(device, model_.Values(values->data), values->data[1]);
    polled.answered = true;
  } catch (const std::exception& e) {
    polled.error = e.what();
    Failed(device, polled.error);
  }
  return polled;
}

// Records the answer, raises events, then publishes the state. A "found" event follows only a
// device declared lost; as long as lost_after is positive, the first answer ever raises none. Bits
// are compared by variable and mask: ones only in the new status are raised and ones only in the
// old are cleared. The configuration event fires only when that bit goes from clear to set.
void Poller::Impl::Answered(Device& device, std::vector<Reading> values, std::uint8_t status) {
  const StatusText& now = model_.Status(status, device.command48);
  const StatusText* before = device.status;
  const bool found = !device.online && device.failures >= options_.lost_after;
  const bool changed = !device.online || before != &now;
  device.values = std::move(values);
  device.status = &now;
  device.online = true;
  device.failures = 0;
  device.error.clear();
  device.retry_at = {};
  device.at = std::chrono::system_clock::now();
  if (found) PublishEvent(device, {{"event", "found"}});
  if (before && before != &now) {
    auto bits = [](const StatusText& text) {
      std::map<std::pair<std::string, std::uint32_t>, std::string> set;
      for (const auto& bit : text.bits) set[{bit.variable, bit.mask}] = bit.text;
      return set;
    };
    const auto was = bits(*before);
    const auto is = bits(now);
    Json raised = Json::array();
    Json cleared = Json::array();
    for (const auto& [key, text] : is) {
      if (!was.contains(key)) raised.push_back({{"variable", key.first}, {"mask", key.second}, {"text", text}});
    }
    for (const auto& [key, text] : was) {
      if (!is.contains(key)) cleared.push_back({{"variable", key.first}, {"mask", key.second}, {"text", text}});
    }
    if (!raised.empty() || !cleared.empty()) {
      PublishEvent(device, {{"event", "status"}, {"raised", raised}, {"cleared", cleared}});
    }
    if ((now.device_status & ~before->device_status & kConfigurationChanged) != 0) {
      PublishEvent(device, {{"event", "configuration-changed"}});
    }
  }
  // Publishes on a change, or else every state_every unchanged rounds; the counter advances only
  // when nothing changed and is reset in PublishState.
  if (changed || ++device.rounds_since_state >= options_.state_every) PublishState(device);
}

// After n failures in a row the next poll waits (2^(n-1) - 1) × interval, capped at backoff_cap.
// With a 1 s interval, failures 1, 2, 3 and 4 wait 0, 1, 3 and 7 s. Capping the shift at 20 keeps
// 1 << shift from overflowing. A device goes lost, with an event and a stale state, only on the
// failure that reaches lost_after while it was online.
void Poller::Impl::Failed(Device& device, const std::string& error) {
  ++device.failures;
  device.error = error;
  // After n failures in a row the device waits 2^(n-1) - 1 rounds, up to the cap.
  const int shift = std::min(device.failures - 1, 20);
  const auto wait = std::min<std::chrono::milliseconds>(options_.backoff_cap, options_.interval * ((1 << shift) - 1));
  device.retry_at = std::chrono::steady_clock::now() + wait;
  if (device.online && device.failures >= options_.lost_after) {
    device.online = false;
    PublishEvent(device, {{"event", "lost"}, {"error", error}});
    PublishState(device);
  }
}

// Only called once an identity is known; the codes are formatted by the session helpers.
Json Poller::Impl::Identity(const Device& device) const {
  const hart::Identity& id = *device.identity;
  return {{"manufacturer", session::ManufacturerCode(id.manufacturer_id)},
          {"device_type", session::ManufacturerCode(id.device_type)},
          {"device_id", session::DeviceIdText(id.device_id)},
          {"revisions",
           {{"universal", id.universal_revision},
            {"device", id.transmitter_revision},
            {"software", id.software_revision},
            {"hardware", id.hardware_revision}}}};
}

// Resets the state counter even when nothing is published. A device never identified has no topic,
// so it has no state. A malfunction makes quality "bad" ahead of uncertain bits, and an offline
// device marks every value "stale". Only an offline device carries its error.
void Poller::Impl::PublishState(Device& device) {
  device.rounds_since_state = 0;
  if (!sinks_.publish || !device.identity) return;
  Json state = Identity(device);
  state["tag"] = device.tag.empty() ? device.entry.tag : device.tag;
  state["uri"] = device.entry.uri;
  state["online"] = device.online;
  const std::uint8_t status = device.status ? device.status->device_status : 0;
  const char* quality = (status & kMalfunction) != 0 ? "bad" : (status & kUncertain) != 0 ? "uncertain" : "good";
  Json values = Json::array();
  for (const Reading& r : device.values) {
    values.push_back({{"name", r.name->name},
                      {"label", r.name->label},
                      {"value", r.value},
                      {"unit", r.name->unit},
                      {"quality", device.online ? quality : "stale"}});
  }
  state["values"] = std::move(values);
  Json bits = Json::array();
  if (device.status) {
    for (const auto& bit : device.status->bits) {
      bits.push_back({{"variable", bit.variable}, {"mask", bit.mask}, {"text", bit.text}});
    }
  }
  state["status"] = {{"device_status", status},
                     {"bits", std::move(bits)},
                     {"command48", device.status ? HexBytes(device.status->command48) : ""}};
  state["time"] = UnixMs(device.at);
  if (!options_.name.empty()) state["poller"] = options_.name;
  if (!device.online && !device.error.empty()) state["error"] = device.error;
  const hart::Identity& id = *device.identity;
  // Serialises the calls into the sink and the count, since polls run on several pool threads.
  const std::lock_guard lock(publish_mutex_);
  sinks_.publish(DeviceTopic(id.manufacturer_id, id.device_type, id.device_id, "state"), state.dump(), true);
  ++published_;
}

// Events are not retained. A caller may supply "time", as change events do; otherwise it is the
// publishing moment.
void Poller::Impl::PublishEvent(const Device& device, Json event) {
  if (!sinks_.publish || !device.identity) return;
  const hart::Identity& id = *device.identity;
  event["device_id"] = session::DeviceIdText(id.device_id);
  event["tag"] = device.tag.empty() ? device.entry.tag : device.tag;
  event["uri"] = device.entry.uri;
  if (!event.contains("time")) event["time"] = UnixMs(std::chrono::system_clock::now());
  const std::lock_guard lock(publish_mutex_);
  sinks_.publish(DeviceTopic(id.manufacturer_id, id.device_type, id.device_id, "event"), event.dump(), false);
  ++published_;
}

// Forwards history changes at or after since_ as events, for devices identified and right only.
// Changes at exactly since_ already published are recognised by their key and skipped. Example:
// since_ = 10 with {A} seen, and the sink returns A@10, B@10, C@12. A is skipped, B is published,
// and C moves since_ to 12 with only C seen. Changes for other devices still advance since_, so
// they are not examined again.
int Poller::Impl::PublishChanges() {
  if (!sinks_.changes) return 0;
  std::map<std::string, const Device*> ours;
  for (const auto& device : devices_) {
    if (device->identity && device->wrong.empty())
      ours[session::DeviceIdText(device->identity->device_id)] = device.get();
  }
  int published = 0;
  auto newest = since_;
  std::set<std::string> seen_at_newest = seen_at_since_;
  for (const history::Change& change : sinks_.changes(since_)) {
    const std::string key = change.device_id + '\n' + change.variable + '\n' + change.new_value + '\n' + change.verb;
    if (change.at < since_ || (change.at == since_ && seen_at_since_.contains(key))) continue;
    if (change.at > newest) {
      newest = change.at;
      seen_at_newest.clear();
    }
    if (change.at == newest) seen_at_newest.insert(key);
    auto device = ours.find(change.device_id);
    if (device == ours.end()) continue;
    PublishEvent(*device->second, {{"event", "change"},
                                   {"variable", change.variable},
                                   {"old", change.old_value},
                                   {"new", change.new_value},
                                   {"unit", change.unit},
                                   {"verb", change.verb},
                                   {"user", change.user},
                                   {"response_code", change.response_code},
                                   {"time", UnixMs(change.at)}});
    // Counts changes handed to PublishEvent, even when no publish sink is set.
    ++published;
  }
  since_ = newest;
  seen_at_since_ = std::move(seen_at_newest);
  return published;
}

// A round's count, shared with the polls it posted: one that outlives the round's deadline
// reports into it harmlessly.
struct RoundState {
  std::mutex mutex;
  std::condition_variable done;
  int pending = 0;
  RoundReport report;
};

// Posts a poll for each device not busy, not known to be wrong, and not backing off, then waits
// for them up to a deadline. Devices still busy from an earlier round count as failing. `first` is
// fixed when posting: true while the device has no status yet.
RoundReport Poller::Impl::Round(const hart::AbortCheck& aborted) {
  const SteadyTime start = std::chrono::steady_clock::now();
  auto state = std::make_shared<RoundState>();
  RoundReport& report = state->report;
  report.round = ++round_;
  const int published_before = published_;
  for (auto& owned : devices_) {
    Device& device = *owned;
    if (device.busy) {
      ++report.failing;  // still polled from a round that ended at its deadline
      continue;
    }
    if (device.identity && !device.wrong.empty()) {
      ++report.wrong;
      continue;
    }
    if (device.retry_at > start) {
      ++report.skipped;
      continue;
    }
    device.busy = true;
    ++state->pending;
    asio::post(pool_, [this, state, &device, aborted, first = !device.status] {
      Polled polled = Poll(device, aborted, first);
      const std::lock_guard lock(state->mutex);
      device.busy = false;
      RoundReport& r = state->report;
      // The poll's own outcome picks the counter, so a device found wrong during this poll counts
      // as wrong.
      ++(polled.answered ? r.answering : device.wrong.empty() ? r.failing : r.wrong);
      if (!polled.answered) r.errors.push_back(device.entry.Describe() + ": " + polled.error);
      if (--state->pending == 0) state->done.notify_all();
    });
  }
  RoundReport result;
  {
    // Every poll ends within its attempts' timeouts: four transactions and a connection each.
    const auto longest = options_.timeout * (4 * (options_.retries + 1) + 1);
    // Rounds up how many batches the pool needs. With timeout 1 s, retries 2, 10 polls and
    // concurrency 4, there are 3 waits of 13 s each, so the round waits at most 39 s plus 1 s.
    const int waits = (state->pending + options_.concurrency - 1) / std::max(1, options_.concurrency);
    std::unique_lock lock(state->mutex);
    state->done.wait_until(lock, start + longest * std::max(1, waits) + std::chrono::seconds(1),
                           [&] { return state->pending == 0; });
    // Copied under the lock, so polls finishing late change only the shared state, never the
    // returned report.
    result = report;
    // Polls still running at the deadline count as failing.
    result.failing += state->pending;
  }
  result.changes = PublishChanges();
  result.published = published_ - published_before;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Polls finish in any order; sorting keeps the error list stable between rounds.
  std::sort(result.errors.begin(), result.errors.end());
  return result;
}

// One human-readable summary line, with seconds to three decimals.
std::string RoundReport::Line() const {
  char seconds_text[32];
  std::snprintf(seconds_text, sizeof seconds_text, "%.3f s", seconds);
  return "round " + std::to_string(round) + ": " + std::to_string(answering) + " answering, " +
         std::to_string(failing) + " failing, " + std::to_string(skipped) + " skipped, " + std::to_string(wrong) +
         " wrong devices, " + seconds_text + (late ? ", late" : "");
}

// The same report as a JSON object, adding the published and change counts and the errors.
std::string RoundReport::Json() const {
  return nlohmann::json{{"round", round}, {"answering", answering}, {"failing", failing}, {"skipped", skipped},
                        {"wrong", wrong}, {"published", published}, {"changes", changes}, {"seconds", seconds},
                        {"late", late},   {"errors", errors}}
      .dump();
}

// Forwards to Impl, which owns the pool, the devices and the endpoints.
Poller::Poller(Model& model, std::vector<InventoryDevice> devices, const PollOptions& options, PollSinks sinks)
    : impl_(std::make_unique<Impl>(model, std::move(devices), options, std::move(sinks))) {}
Poller::~Poller() = default;
RoundReport Poller::Round(const hart::AbortCheck& aborted) { return impl_->Round(aborted); }
std::size_t Poller::size() const { return impl_->size(); }

}  // namespace gnx::fleet
