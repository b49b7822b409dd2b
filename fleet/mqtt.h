// The fleet's MQTT publisher: one connection to a broker, QoS 1, a last will, reconnection.
//
//   fleet::Publisher out({.url = "mqtt://broker.plant:1883", .client_id = "poller-1"});
//   out.Publish("gnx/v1/5A/B2/0A1B2C/state", json, /*retained=*/true);
//
// Publish never blocks on the network: messages go out from the client's own thread. While
// the broker cannot be reached, a retained message replaces the one held for its topic (only
// the newest state matters) and the others are held up to a bound; on reconnection what was
// held goes out, followed by one summary of the outage on the poller's own topic.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace gnx::fleet {

struct MqttOptions {
  // mqtt://[USER[:PASSWORD]@]HOST[:PORT] (1883) or mqtts://... (8883, TLS).
  std::string url;
  std::string client_id;  // also names the poller's topics
  std::string username;   // these two win over the url's
  std::string password;
  std::string ca_file;    // TLS: the authority to trust (the system's when empty)
  std::string cert_file;  // TLS: a client certificate and its key, when the broker asks for one
  std::string key_file;
  int keepalive_s = 10;
  std::size_t max_held = 10000;  // messages held while disconnected, beyond the retained ones
};

struct PublisherStats {
  std::uint64_t published = 0;   // handed to Publish
  std::uint64_t delivered = 0;   // acknowledged by the broker (QoS 1)
  std::uint64_t dropped = 0;     // held beyond max_held while disconnected
  std::uint64_t superseded = 0;  // retained ones replaced, while held, by a newer one for their topic
  std::uint64_t held = 0;        // held now, waiting for the connection
  std::uint64_t reconnects = 0;
  bool connected = false;
  // Why the last attempt to reach the broker failed ("the broker refused the connection: ...");
  // empty while connected.
  std::string last_error;
};

class Publisher {
 public:
  // Starts connecting (the client's own thread). The last will is the poller's status topic
  // (PollerTopic) with {"online": false}, retained; {"online": true} goes there on each
  // connection. Throws gnx::Error (source "mqtt") for an address it cannot read.
  explicit Publisher(MqttOptions options);
  ~Publisher();  // Close()
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  void Publish(const std::string& topic, const std::string& payload, bool retained);

  // Waits until what was published is acknowledged, or the deadline passes; true when all was.
  bool Flush(std::chrono::milliseconds deadline);
  // Publishes {"online": false} on the poller's status topic, flushes (up to 5 s), disconnects.
  void Close();

  PublisherStats stats() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// gnx/v1/<manufacturer>/<device-type>/<device-id>/<kind>, the three codes in upper-case hex
// as the device's label shows them without "0x": "gnx/v1/5A/B2/0A1B2C/state".
std::string DeviceTopic(std::uint8_t manufacturer, std::uint8_t device_type, std::uint32_t device_id, const char* kind);
// gnx/v1/pollers/<client-id>/status
std::string PollerTopic(const std::string& client_id);

}  // namespace gnx::fleet
