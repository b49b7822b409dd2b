/*
 * Fans events out to pages: EventHub hands out Streams with ids s1, s2, ... and pushes each
 * published event into every open stream's bounded queue, where Next takes it. Publish and Stop
 * take the hub's lock and then each stream's, always in that order, while Next takes only its
 * stream's. Close copies the listeners under the lock and calls them after releasing it, so a
 * listener may call back into the hub.
 */
#include "web/events.h"

#include <algorithm>

namespace gnx::web {

std::optional<Event> Stream::Next(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Stop also wakes the wait, but a stopped stream still hands out what is left in its queue; only
  // an empty queue gives nothing.
  ready_.wait_until(lock, deadline, [&] { return stopped_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  Event e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

std::uint64_t Stream::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::shared_ptr<Stream> EventHub::Open() {
  auto stream = std::make_shared<Stream>();
  std::lock_guard lock(mutex_);
  stream->id_ = "s" + std::to_string(next_id_++);
  // A stream opened after Stop starts stopped, so its Next never waits for events that will not
  // come.
  stream->stopped_ = stopped_;
  stream->queue_.push_back({"hello", {{"stream", stream->id_}}});
  streams_.push_back(stream);
  return stream;
}

void EventHub::Close(const std::shared_ptr<Stream>& stream) {
  std::vector<std::function<void(const std::string&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(streams_.begin(), streams_.end(), stream);
    if (it == streams_.end()) return;
    streams_.erase(it);
    listeners = listeners_;
  }
  for (const auto& l : listeners) l(stream->id());
}

void EventHub::Publish(const std::string& name, const Json& data) {
  std::lock_guard lock(mutex_);
  for (const auto& s : streams_) {
    {
      std::lock_guard stream_lock(s->mutex_);
      // One oldest event goes per publish, so a full queue stays at the limit: with the default
      // 256 and 256 queued, the first is dropped and dropped counts 1.
      if (s->queue_.size() >= limit_) {
        s->queue_.pop_front();
        ++s->dropped_;
      }
      s->queue_.push_back({name, data});
    }
    s->ready_.notify_one();
  }
}

void EventHub::OnClosed(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

bool EventHub::IsOpen(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return std::any_of(streams_.begin(), streams_.end(), [&](const auto& s) { return s->id() == id; });
}

void EventHub::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (const auto& s : streams_) {
    {
      std::lock_guard stream_lock(s->mutex_);
      s->stopped_ = true;
    }
    s->ready_.notify_all();
  }
}

}  // namespace gnx::web
