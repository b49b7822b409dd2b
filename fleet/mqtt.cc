#include "fleet/mqtt.h"

#include <mosquitto.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/documents/documents.h"
#include "platform/error/fail.h"

namespace gnx::fleet {
namespace {

constexpr Failure Fail{"mqtt"};
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Waits between attempts to reach the broker: the first, doubled after each failure up to the
// last; back to the first once connected.
constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLastRetry{30000};
// How long the network thread waits for the socket before it looks at the keep-alive again.
constexpr int kLoopWaitMs = 1000;
// Close: how long the outstanding messages may take, and the goodbye to be written.
constexpr std::chrono::seconds kCloseFlush{5};
constexpr std::chrono::seconds kCloseDisconnect{2};

// QoS 1 messages on the wire awaiting their acknowledgement; the rest wait in order. Enough for
// thousands a second to a broker tens of milliseconds away.
constexpr int kInFlight = 256;
constexpr const char* kSystemAuthorities = "/etc/ssl/certs";

struct Scheme {
  std::string_view prefix;
  int port;
  bool tls;
};
constexpr std::array kSchemes{Scheme{"mqtt://", 1883, false}, Scheme{"mqtts://", 8883, true}};

struct BrokerAddress {
  std::string host;
  int port = 0;
  bool tls = false;
  std::string username;
  std::string password;
};

// %XX escapes in a user name or password (which may hold '@' or ':').
std::string PercentDecoded(std::string_view s, const std::string& url) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    unsigned value = 0;
    const char* digits = s.data() + i + 1;
    if (i + 2 >= s.size() || std::from_chars(digits, digits + 2, value, 16).ptr != digits + 2) {
      Fail("a bad %-escape in the broker address " + url);
    }
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

int PortNumber(std::string_view text, const std::string& url) {
  int port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || port > 65535) Fail("a bad port in the broker address " + url);
    port = port * 10 + (c - '0');
  }
  if (text.empty() || port == 0 || port > 65535) Fail("a bad port in the broker address " + url);
  return port;
}

// mqtt://[USER[:PASSWORD]@]HOST[:PORT][/] or mqtts://...; HOST may be [IPv6].
BrokerAddress ParseUrl(const std::string& url) {
  const auto* scheme =
      std::find_if(kSchemes.begin(), kSchemes.end(), [&](const Scheme& s) { return url.starts_with(s.prefix); });
  if (scheme == kSchemes.end()) Fail("the broker address " + url + " is not mqtt://HOST[:PORT] or mqtts://...");
  BrokerAddress a{.port = scheme->port, .tls = scheme->tls};
  std::string_view rest(url);
  rest.remove_prefix(scheme->prefix.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) Fail("the broker address " + url + " has a path");
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = rest.substr(0, at);
    const auto colon = user.find(':');
    a.username = PercentDecoded(user.substr(0, colon), url);
    if (colon != std::string_view::npos) a.password = PercentDecoded(user.substr(colon + 1), url);
    rest.remove_prefix(at + 1);
  }
  std::size_t host_end = rest.rfind(':');
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) Fail("a bad host in the broker address " + url);
    a.host = std::string(rest.substr(1, close - 1));
    host_end = close + 1 < rest.size() ? close + 1 : std::string_view::npos;
    if (host_end != std::string_view::npos && rest[host_end] != ':') Fail("a bad host in the broker address " + url);
  } else {
    a.host = std::string(rest.substr(0, host_end));
  }
  if (host_end != std::string_view::npos) a.port = PortNumber(rest.substr(host_end + 1), url);
  if (a.host.empty()) Fail("the broker address " + url + " names no host");
  return a;
}

// A file the TLS setup will read: refused here, with the reason, rather than later and vaguely.
void CheckReadable(const std::string& path, const char* what) {
  if (path.empty()) return;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) Fail(std::string("cannot read the TLS ") + what + " " + path, errno);
  std::fclose(f);
}

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// gnx/v1/pollers/<client-id>: the poller's own topics below it.
std::string PollerRoot(const std::string& client_id) { return "gnx/v1/pollers/" + client_id; }

std::string Now() { return documents::TimeText(std::chrono::system_clock::now()); }

// The library's words for a failed call; the system's when it says "see errno".
std::string ErrorText(int rc, int error) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(error);
  return mosquitto_strerror(rc);
}

struct Message {
  std::string topic;
  std::string payload;
  bool retained = false;
};

// What Publish was handed while the broker could not be reached: in order; a retained message
// replaces the one held for its topic; the others kept up to a bound, the oldest dropped.
class HeldMessages {
 public:
  explicit HeldMessages(std::size_t max_others) : max_others_(max_others) {}

  void Add(Message m) {
    ++added_;
    if (m.retained) {
      const auto found = retained_.find(m.topic);
      if (found != retained_.end()) {
        order_.erase(found->second);
        retained_.erase(found);
        ++superseded_;
      }
      const std::string topic = m.topic;
      order_.push_back(std::move(m));
      retained_.emplace(topic, std::prev(order_.end()));
      return;
    }
    order_.push_back(std::move(m));
    others_.push_back(std::prev(order_.end()));
    if (others_.size() > max_others_) {
      order_.erase(others_.front());
      others_.pop_front();
      ++dropped_;
    }
  }

  // Hands over what is held, oldest first, and starts afresh (the counts too).
  std::list<Message> Take() {
    retained_.clear();
    others_.clear();
    added_ = superseded_ = dropped_ = 0;
    return std::exchange(order_, {});
  }

  std::size_t size() const { return order_.size(); }
  std::uint64_t added() const { return added_; }
  std::uint64_t superseded() const { return superseded_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::size_t max_others_;
  std::list<Message> order_;
  std::unordered_map<std::string, std::list<Message>::iterator> retained_;
  std::deque<std::list<Message>::iterator> others_;
  std::uint64_t added_ = 0;
  std::uint64_t superseded_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace

// The connection goes through three stages: down (nothing reaches the broker: messages are
// held), greeting (connected; the "online" status is on its way, with what the library still
// had unacknowledged from before the outage sent again right behind it; messages are still
// held, so that they go out after those), live (the broker acknowledged the status and what
// was held has been handed over, in order; Publish hands straight to the library).
class Publisher::Impl {
 public:
  explicit Impl(MqttOptions options);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void Publish(const std::string& topic, const std::string& payload, bool retained);
  bool Flush(std::chrono::milliseconds deadline);
  void Close();
  PublisherStats Stats() const;

 private:
  enum class Link { kDown, kGreeting, kLive };

  void Configure();
  void Run();
  bool ServeConnection();
  void OnConnect(int rc);
  void OnDisconnect();
  void OnPublish(int mid);
  void OnLog(int level, const char* text);
  // Hands `m` to the library (it keeps a QoS 1 message until acknowledged, across a
  // reconnection); the message id, -1 when the library refused it.
  int Send(const Message& m, bool own);
  void SendHeld();
  void NoteError(std::string text);  // with the mutex held

  const MqttOptions options_;
  const BrokerAddress address_;
  const std::string status_topic_;
  mosquitto* client_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Link link_ = Link::kDown;
  int greeting_mid_ = -1;
  std::unordered_set<int> own_mids_;  // the status and outage messages, not counted as delivered
  std::uint64_t unacknowledged_ = 0;  // handed to the library, not yet acknowledged
  HeldMessages held_;
  PublisherStats stats_;
  bool ever_connected_ = false;
  std::string down_since_;  // when the connection was lost ("" before the first one)
  bool retry_from_first_ = true;
  bool closed_ = false;
  bool stopping_ = false;
  Clock::time_point stop_deadline_{};
  std::thread thread_;

  std::mutex detail_mutex_;  // after mutex_ when both are taken
  std::string detail_;       // the library's latest error message
};

Publisher::Impl::Impl(MqttOptions options)
    : options_(std::move(options)),
      address_(ParseUrl(options_.url)),
      status_topic_(PollerTopic(options_.client_id)),
      held_(options_.max_held) {
  if (options_.client_id.empty()) Fail("the MQTT client needs an id");
  if (options_.keepalive_s != 0 && options_.keepalive_s < 5) Fail("a keep-alive under 5 s");
  if (!address_.tls && !(options_.ca_file + options_.cert_file + options_.key_file).empty()) {
    Fail("TLS files are for an mqtts:// broker address, not " + options_.url);
  }
  InitLibrary();
  client_ = mosquitto_new(options_.client_id.c_str(), /*clean_session=*/true, this);
  if (client_ == nullptr) Fail("cannot make an MQTT client", errno);
  try {
    Configure();
  } catch (...) {
    mosquitto_destroy(client_);
    throw;
  }
  thread_ = std::thread([this] { Run(); });
}

Publisher::Impl::~Impl() {
  Close();
  mosquitto_destroy(client_);
}

void Publisher::Impl::Configure() {
  mosquitto_threaded_set(client_, true);
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(client_, MOSQ_OPT_SEND_MAXIMUM, kInFlight);
  const std::string& user = options_.username.empty() ? address_.username : options_.username;
  const std::string& password =
      options_.username.empty() && options_.password.empty() ? address_.password : options_.password;
  if (!user.empty()) {
    mosquitto_username_pw_set(client_, user.c_str(), password.empty() ? nullptr : password.c_str());
  }
  if (address_.tls) {
    CheckReadable(options_.ca_file, "authority");
    CheckReadable(options_.cert_file, "certificate");
    CheckReadable(options_.key_file, "key");
    if (options_.cert_file.empty() != options_.key_file.empty()) Fail("a TLS client certificate needs its key");
    const auto file = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    // Without an authority of its own, the system's (the library wants a file or a folder).
    const char* system_authorities = options_.ca_file.empty() ? kSystemAuthorities : nullptr;
    const int rc = mosquitto_tls_set(client_, file(options_.ca_file), system_authorities, file(options_.cert_file),
                                     file(options_.key_file), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) Fail("cannot set up TLS: " + ErrorText(rc, errno));
  }
  const std::string will = Json{{"online", false}}.dump();
  mosquitto_will_set(client_, status_topic_.c_str(), static_cast<int>(will.size()), will.data(), 1, true);
  mosquitto_connect_callback_set(client_,
                                 [](mosquitto*, void* self, int rc) { static_cast<Impl*>(self)->OnConnect(rc); });
  mosquitto_disconnect_callback_set(client_,
                                    [](mosquitto*, void* self, int) { static_cast<Impl*>(self)->OnDisconnect(); });
  mosquitto_log_callback_set(client_, [](mosquitto*, void* self, int level, const char* text) {
    static_cast<Impl*>(self)->OnLog(level, text);
  });
  mosquitto_publish_callback_set(client_,
                                 [](mosquitto*, void* self, int mid) { static_cast<Impl*>(self)->OnPublish(mid); });
}

// The network thread: connects, serves the connection until it ends, waits (abortably) and
// tries again, until Close.
void Publisher::Impl::Run() {
  auto retry = kFirstRetry;
  while (true) {
    const bool served = ServeConnection();
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    if (served && retry_from_first_) retry = kFirstRetry;
    retry_from_first_ = false;
    changed_.wait_for(lock, retry, [&] { return stopping_; });
    if (stopping_) return;
    retry = std::min(retry * 2, kLastRetry);
  }
}

// One connection, from the attempt to its end; false when it could not even be started.
bool Publisher::Impl::ServeConnection() {
  int rc = mosquitto_connect_async(client_, address_.host.c_str(), address_.port, options_.keepalive_s);
  if (rc != MOSQ_ERR_SUCCESS) {
    const int error = errno;
    std::lock_guard lock(mutex_);
    NoteError("cannot reach the broker at " + address_.host + ":" + std::to_string(address_.port) + ": " +
              ErrorText(rc, error));
    return false;
  }
  while (true) {
    rc = mosquitto_loop(client_, kLoopWaitMs, 1);
    const int error = errno;
    std::lock_guard lock(mutex_);
    if (rc != MOSQ_ERR_SUCCESS) {
      if (!stopping_ && rc != MOSQ_ERR_CONN_REFUSED) {
        NoteError("lost the broker at " + address_.host + ":" + std::to_string(address_.port) + ": " +
                  ErrorText(rc, error));
      }
      return true;
    }
    if (stopping_ && (link_ == Link::kDown || Clock::now() > stop_deadline_)) return true;
  }
}

void Publisher::Impl::NoteError(std::string text) {
  std::lock_guard lock(detail_mutex_);
  if (!detail_.empty()) text += " (" + std::exchange(detail_, {}) + ")";
  stats_.last_error = std::move(text);
}

// The library explains TLS failures only in its log: the latest error is kept for the next
// failure's text. Called from inside the library, possibly while mutex_ is held.
void Publisher::Impl::OnLog(int level, const char* text) {
  if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr) return;
  std::lock_guard lock(detail_mutex_);
  detail_ = text;
}

void Publisher::Impl::OnConnect(int rc) {
  std::lock_guard lock(mutex_);
  if (rc != 0) {
    stats_.last_error = std::string("the broker refused the connection: ") + mosquitto_connack_string(rc);
    return;
  }
  if (ever_connected_) ++stats_.reconnects;
  ever_connected_ = true;
  retry_from_first_ = true;
  stats_.last_error.clear();
  {
    std::lock_guard detail_lock(detail_mutex_);
    detail_.clear();
  }
  link_ = Link::kGreeting;
  const Json online{{"online", true}, {"since", Now()}, {"reconnects", stats_.reconnects}};
  greeting_mid_ = Send({status_topic_, online.dump(), true}, /*own=*/true);
  if (greeting_mid_ < 0) SendHeld();
}

// Why it ended is noted where the network thread's loop returns.
void Publisher::Impl::OnDisconnect() {
  std::lock_guard lock(mutex_);
  if (link_ != Link::kDown && down_since_.empty()) down_since_ = Now();
  link_ = Link::kDown;
  stats_.connected = false;
  changed_.notify_all();
}

void Publisher::Impl::OnPublish(int mid) {
  std::lock_guard lock(mutex_);
  if (unacknowledged_ > 0) --unacknowledged_;
  if (own_mids_.erase(mid) == 0) ++stats_.delivered;
  if (link_ == Link::kGreeting && mid == greeting_mid_) SendHeld();
  changed_.notify_all();
}

// Called with the mutex held, on the network thread: the held messages go out in order, then
// the outage's summary when there was one; the link is live from here.
void Publisher::Impl::SendHeld() {
  const std::uint64_t held = held_.added();
  const std::uint64_t superseded = held_.superseded();
  const std::uint64_t dropped = held_.dropped();
  stats_.superseded += superseded;
  stats_.dropped += dropped;
  for (const Message& m : held_.Take()) Send(m, /*own=*/false);
  if (!down_since_.empty() || superseded + dropped > 0) {
    const Json summary{{"event", "outage"},
                       {"from", down_since_.empty() ? nullptr : Json(down_since_)},
                       {"to", Now()},
                       {"held", held},
                       {"superseded", superseded},
                       {"dropped", dropped}};
    Send({PollerRoot(options_.client_id) + "/event", summary.dump(), false}, /*own=*/true);
  }
  down_since_.clear();
  link_ = Link::kLive;
  stats_.connected = true;
}

int Publisher::Impl::Send(const Message& m, bool own) {
  int mid = -1;
  const int rc = mosquitto_publish(client_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()), m.payload.data(),
                                   1, m.retained);
  // Without a connection the library keeps a QoS 1 message and sends it once connected.
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
    stats_.last_error = "cannot publish on " + m.topic + ": " + ErrorText(rc, errno);
    if (!own) ++stats_.dropped;
    return -1;
  }
  ++unacknowledged_;
  if (own) own_mids_.insert(mid);
  return mid;
}

void Publisher::Impl::Publish(const std::string& topic, const std::string& payload, bool retained) {
  if (topic.empty() || mosquitto_pub_topic_check2(topic.c_str(), topic.size()) != MOSQ_ERR_SUCCESS ||
      mosquitto_validate_utf8(topic.c_str(), static_cast<int>(topic.size())) != MOSQ_ERR_SUCCESS) {
    Fail("cannot publish on the topic \"" + topic + "\"");
  }
  std::lock_guard lock(mutex_);
  if (closed_) Fail("the MQTT publisher is closed");
  ++stats_.published;
  if (link_ == Link::kLive) {
    Send({topic, payload, retained}, /*own=*/false);
  } else {
    held_.Add({topic, payload, retained});
  }
}

bool Publisher::Impl::Flush(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline,
                           [&] { return held_.size() == 0 && unacknowledged_ == 0 && link_ != Link::kGreeting; });
}

void Publisher::Impl::Close() {
  bool up = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // Without a connection there is nobody to tell, and nothing held can go out.
    up = link_ != Link::kDown;
    if (up) Send({status_topic_, Json{{"online", false}, {"since", Now()}}.dump(), true}, /*own=*/true);
  }
  if (up) Flush(kCloseFlush);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stop_deadline_ = Clock::now() + kCloseDisconnect;
  }
  changed_.notify_all();
  mosquitto_disconnect(client_);
  thread_.join();
}

PublisherStats Publisher::Impl::Stats() const {
  std::lock_guard lock(mutex_);
  PublisherStats s = stats_;
  s.held = held_.size();
  s.dropped += held_.dropped();
  s.superseded += held_.superseded();
  return s;
}

Publisher::Publisher(MqttOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Publisher::~Publisher() = default;

void Publisher::Publish(const std::string& topic, const std::string& payload, bool retained) {
  impl_->Publish(topic, payload, retained);
}
bool Publisher::Flush(std::chrono::milliseconds deadline) { return impl_->Flush(deadline); }
void Publisher::Close() { impl_->Close(); }
PublisherStats Publisher::stats() const { return impl_->Stats(); }

std::string DeviceTopic(std::uint8_t manufacturer, std::uint8_t device_type, std::uint32_t device_id,
                        const char* kind) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "gnx/v1/%02X/%02X/%06X/", manufacturer, device_type, device_id & 0xFFFFFFU);
  return buf + std::string(kind);
}

std::string PollerTopic(const std::string& client_id) { return PollerRoot(client_id) + "/status"; }

}  // namespace gnx::fleet
