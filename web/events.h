// The event stream every page keeps open (Server-Sent Events): one EventHub fans each event
// out to every stream. A stream's queue is bounded: a page that stops reading loses its oldest
// events, never the server's memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "web/http.h"

namespace gnx::web {

struct Event {
  std::string name;  // "values", "status", "method", ...
  Json data;
};

class EventHub;

// One open event stream (one page). Made by EventHub::Open; closing it (the page went away)
// tells every OnClosed listener.
class Stream {
 public:
  const std::string& id() const { return id_; }
  // The next event, waiting until `deadline`; nothing when the deadline passed or the hub stopped.
  std::optional<Event> Next(std::chrono::steady_clock::time_point deadline);
  // The events dropped because the page did not read them in time.
  std::uint64_t dropped() const;

 private:
  friend class EventHub;
  std::string id_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> queue_;
  std::uint64_t dropped_ = 0;
  bool stopped_ = false;
};

class EventHub {
 public:
  explicit EventHub(std::size_t queue_limit = 256) : limit_(queue_limit) {}
  // A new stream with a fresh id; its first event is {"hello", {"stream": id}}.
  std::shared_ptr<Stream> Open();
  // The page went away: OnClosed listeners hear of it.
  void Close(const std::shared_ptr<Stream>& stream);
  // To every open stream.
  void Publish(const std::string& name, const Json& data);
  // Called with the id of each stream that closes (a method started from it is aborted).
  void OnClosed(std::function<void(const std::string& stream)> listener);
  // Whether a stream with this id is open.
  bool IsOpen(const std::string& id) const;
  // Ends every stream's wait (the server stops).
  void Stop();

 private:
  std::size_t limit_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::vector<std::function<void(const std::string&)>> listeners_;
  std::uint64_t next_id_ = 1;
  bool stopped_ = false;
};

}  // namespace gnx::web
