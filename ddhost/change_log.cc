/*
 * Stamps each batch of device changes with its verb and the process's user, hands it to the
 * Recorder, and keeps running totals for the run behind one mutex. The receivers from Receiver
 * call Record, and Summary and Finish read the same totals under the same lock. Record never lets
 * a store failure escape: the exception's text becomes the warning. Finish turns that warning into
 * kExitHistory only when the verb itself ended with kExitOk.
 */
#include "ddhost/change_log.h"

#include <exception>
#include <ostream>
#include <utility>

#include "ddhost/failure.h"
#include "gnx/error.h"

namespace gnx::ddhost {

ChangeLog::ChangeLog(std::string url, std::string queue_path)
    : recorder_(std::move(url), std::move(queue_path)), user_(history::CurrentUser()) {}

std::function<void(std::vector<history::Change>)> ChangeLog::Receiver(std::string verb, std::ostream* err) {
  // The lambda captures this, so the ChangeLog must outlive every receiver it hands out. The verb
  // is moved into the capture, so each call stamps the same copy.
  return [this, verb = std::move(verb), err](std::vector<history::Change> rows) { Record(verb, std::move(rows), err); };
}

void ChangeLog::Record(const std::string& verb, std::vector<history::Change> rows, std::ostream* err) {
  for (history::Change& row : rows) {
    row.verb = verb;
    row.user = user_;
  }
  // If recorder_.Record throws, done keeps its default stored and queued values and only the
  // warning is set. The rows still count in changes_ below.
  history::Recorded done;
  try {
    done = recorder_.Record(rows);
  } catch (const Error& e) {
    done.warning = e.description();  // not even queued: said as loudly as a queued one
  } catch (const std::exception& e) {
    done.warning = e.what();
  }
  // changes_ and stored_ add up over calls, but queued_ and warning_ take the last call's values.
  // A later call whose Recorded carries no warning therefore clears an earlier one.
  const std::lock_guard lock(mutex_);
  changes_ += rows.size();
  stored_ += done.stored;
  queued_ = done.queued;
  warning_ = done.warning;
  // Said at once only when a stream was given; otherwise Finish says it once at the end.
  if (err != nullptr && !warning_.empty()) *err << "ddhost: warning: " << warning_ << "\n" << std::flush;
}

nlohmann::ordered_json ChangeLog::Summary() const {
  const std::lock_guard lock(mutex_);
  return {{"changes", changes_},
          {"stored", stored_},
          {"queued", queued_},
          {"warning", warning_.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(warning_)}};
}

int ChangeLog::Finish(int code, std::ostream& err) const {
  // The warning is copied under the lock and printed outside it, so writing to the stream never
  // holds the mutex.
  std::string warning;
  {
    const std::lock_guard lock(mutex_);
    warning = warning_;
  }
  if (warning.empty()) return code;
  err << "ddhost: warning: " << warning << "\n";
  // Only a clean run becomes kExitHistory; a kExitFailure, for example, stays kExitFailure.
  return code == kExitOk ? kExitHistory : code;
}

nlohmann::ordered_json WithHistory(nlohmann::ordered_json doc, const Options& options) {
  // Without a ChangeLog in options, the document comes back unchanged.
  if (options.history) doc["history"] = options.history->Summary();
  return doc;
}

}  // namespace gnx::ddhost
