// An MQTT subscriber for tests: connects to a broker on 127.0.0.1, subscribes (QoS 1) and
// keeps every message it gets, with waits that have a deadline. Its session is kept by the
// broker (clean session off), so what arrives while it reconnects after a broker restart is
// kept for it.
//
//   MqttSubscriber in(broker.port(), "gnx/#");
//   ASSERT_TRUE(in.subscribed());
//   auto m = in.WaitFor("gnx/v1/pollers/p1/status", [](const MqttMessage& m) { return m.retained; });
#pragma once

#include <mosquitto.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gnx::testing {

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained = false;  // set by the broker only on what it kept for the topic, at subscription
};

class MqttSubscriber {
 public:
  using Match = std::function<bool(const MqttMessage&)>;

  // Connects and subscribes to `filter`; subscribed() once the broker confirmed it (10 s at most).
  explicit MqttSubscriber(int port, const std::string& filter = "gnx/#", const std::string& user = "",
                          const std::string& password = "") {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    static std::atomic<int> count{0};
    const std::string id = "gnx-test-subscriber-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    client_ = mosquitto_new(id.c_str(), /*clean_session=*/false, this);
    if (client_ == nullptr) return;
    if (!user.empty()) mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
    // Subscribes when the broker has no session for it (a broker restarted without its
    // persistence would have none); subscribing again would bring the retained ones again.
    mosquitto_connect_with_flags_callback_set(client_, [](mosquitto* m, void* self, int rc, int session_present) {
      auto* me = static_cast<MqttSubscriber*>(self);
      if (rc == 0 && session_present == 0) mosquitto_subscribe(m, nullptr, me->filter_.c_str(), 1);
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      auto* me = static_cast<MqttSubscriber*>(self);
      std::lock_guard lock(me->mutex_);
      me->subscribed_ = true;
      me->changed_.notify_all();
    });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* me = static_cast<MqttSubscriber*>(self);
      std::lock_guard lock(me->mutex_);
      me->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
      me->changed_.notify_all();
    });
    filter_ = filter;
    if (mosquitto_connect_async(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return;
    if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) return;
    looping_ = true;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_; });
  }
  ~MqttSubscriber() {
    if (client_ == nullptr) return;
    mosquitto_disconnect(client_);
    if (looping_) mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  bool subscribed() const {
    std::lock_guard lock(mutex_);
    return subscribed_;
  }

  // The first message on `topic` that `match` accepts, waiting up to `timeout` for it.
  std::optional<MqttMessage> WaitFor(const std::string& topic, const Match& match = nullptr,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::optional<MqttMessage> found;
    Wait(
        [&](const std::vector<MqttMessage>& all) {
          for (const auto& m : all) {
            if (m.topic == topic && (!match || match(m))) {
              found = m;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }

  // Waits until `done` holds for the messages so far; whether it did within `timeout`.
  bool Wait(const std::function<bool(const std::vector<MqttMessage>&)>& done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(messages_); });
  }

  // The messages so far on `topic` (all of them when it is empty), in arrival order.
  std::vector<MqttMessage> On(const std::string& topic = "") const {
    std::lock_guard lock(mutex_);
    std::vector<MqttMessage> out;
    for (const auto& m : messages_) {
      if (topic.empty() || m.topic == topic) out.push_back(m);
    }
    return out;
  }

 private:
  mosquitto* client_ = nullptr;
  bool looping_ = false;
  std::string filter_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool subscribed_ = false;
  std::vector<MqttMessage> messages_;
};

}  // namespace gnx::testing
