// The recorder in front of a change store, for the verbs that change a device: a change the
// store cannot take (server gone, disk full) is queued in a local SQLite file and replayed
// before the next changes, so the device change is never lost from the history. The verb says
// loudly that the store was not reached.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/history/history.h"

namespace gnx::history {

// What one Record did.
struct Recorded {
  std::size_t stored = 0;  // changes the store took (queued ones replayed included)
  std::size_t queued = 0;  // changes now waiting in the local queue
  std::string warning;     // why the store did not take them, "" when it did
};

// The local queue's file: "$XDG_DATA_HOME/gnx/history-queue.sqlite" (~/.local/share when
// XDG_DATA_HOME is not set), or GNX_HISTORY_QUEUE when set.
std::string DefaultQueuePath();

class Recorder {
 public:
  // Opens the store lazily, at the first Record; `url` as OpenStore takes it.
  explicit Recorder(std::string url, std::string queue_path = DefaultQueuePath());
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Replays what is queued, then appends `changes`; what the store does not take is queued.
  // Throws gnx::Error only when the queue itself cannot be written (then nothing is kept).
  // Thread-safe.
  Recorded Record(const std::vector<Change>& changes);

  const std::string& url() const { return url_; }

 private:
  class Impl;
  std::string url_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gnx::history
