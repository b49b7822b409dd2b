// The change history of one ddhost run. Every change a verb makes to a device (a write, a
// download, a loop test, a reset, a method's sends, the web view's) goes through the
// process's one Recorder, with the verb and the user on each row. A store that is not
// reached costs no change: the rows wait in the local queue until the next change, and the
// run says so in one line on standard error, in its --json document ("history") and with
// its own exit code (kExitHistory) when the verb itself went well.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ddhost/commands.h"
#include "platform/history/history.h"
#include "platform/history/recorder.h"

namespace gnx::ddhost {

class ChangeLog {
 public:
  // `url` as history::OpenStore takes it; nothing is opened before the first change.
  explicit ChangeLog(std::string url, std::string queue_path = history::DefaultQueuePath());

  // For SessionOptions::changes: each row gets `verb` and the user, and is recorded. Never
  // throws. With `err`, a change that misses the store is said there at once (a verb that
  // runs until Ctrl-C); else once, by Finish.
  std::function<void(std::vector<history::Change>)> Receiver(std::string verb, std::ostream* err = nullptr);

  // What this run's changes came to, for a --json document: {"changes", "stored", "queued",
  // "warning"}: rows made, rows the store took (replayed ones included), rows waiting in the
  // queue, and why the store was not reached (null when it was).
  nlohmann::ordered_json Summary() const;

  // After the verb: when a change of this run missed the store, says so on `err` and makes a
  // run that went well end with kExitHistory; any other code stays.
  int Finish(int code, std::ostream& err) const;

 private:
  void Record(const std::string& verb, std::vector<history::Change> rows, std::ostream* err);

  history::Recorder recorder_;
  std::string user_;
  mutable std::mutex mutex_;
  std::size_t changes_ = 0;
  std::size_t stored_ = 0;
  std::size_t queued_ = 0;  // after the last change
  std::string warning_;     // the last change's; "" when it reached the store
};

// `doc`, the document of a verb that changes a device, with what its changes came to
// ("history": ChangeLog::Summary).
nlohmann::ordered_json WithHistory(nlohmann::ordered_json doc, const Options& options);

}  // namespace gnx::ddhost
