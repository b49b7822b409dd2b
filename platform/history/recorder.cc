#include "platform/history/recorder.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/error/fail.h"
#include "platform/history/keyed_store.h"
#include "platform/history/sqlite_store.h"

namespace gnx::history {
namespace {

constexpr Failure Fail{"history"};

}  // namespace

std::string DefaultQueuePath() {
  std::string path = Environment("GNX_HISTORY_QUEUE");
  return path.empty() ? DataFolder() + "/history-queue.sqlite" : path;
}

class Recorder::Impl {
 public:
  Impl(const std::string& url, std::string queue_path) : url_(url), queue_path_(std::move(queue_path)) {}

  Recorded Record(const std::vector<Change>& changes) {
    for (const Change& c : changes) CheckChange(c);  // a change no store takes is the caller's fault
    std::vector<Keyed> keyed;
    keyed.reserve(changes.size());
    for (const Change& c : changes) keyed.push_back({NewChangeKey(), c});
    const std::lock_guard lock(mutex_);
    Recorded r;
    try {
      if (!store_) store_ = OpenKeyedStore(url_);
      if (SomethingQueued())
        r.stored += queue_->Drain([this](const std::vector<Keyed>& held) { store_->AppendKeyed(held); });
      store_->AppendKeyed(keyed);
      r.stored += keyed.size();
      return r;
    } catch (const Error& e) {
      r.warning = e.description();
    }
    Queue(keyed, r.warning);
    r.queued = queue_->Count();
    r.warning = "the change history " + WithoutPassword(url_) + " was not reached (" + r.warning +
                "): " + std::to_string(r.queued) + " change(s) wait in " + queue_path_ +
                " and are stored with the next change recorded";
    return r;
  }

 private:
  // Whether the queue holds anything (opened when its file is there: another process may
  // have queued).
  bool SomethingQueued() {
    if (!queue_) {
      std::error_code ec;
      if (!std::filesystem::exists(queue_path_, ec)) return false;
      queue_ = std::make_unique<SqliteStore>(queue_path_);
    }
    return queue_->Count() > 0;
  }

  void Queue(const std::vector<Keyed>& keyed, const std::string& why) {
    try {
      if (!queue_) queue_ = std::make_unique<SqliteStore>(queue_path_);
      queue_->AppendKeyed(keyed);
    } catch (const Error& e) {
      Fail("the changes are not recorded: the change history " + WithoutPassword(url_) + " was not reached (" + why +
           ") and the queue cannot take them (" + e.description() + ")");
    }
  }

  std::mutex mutex_;
  const std::string& url_;
  std::string queue_path_;
  std::unique_ptr<KeyedStore> store_;
  std::unique_ptr<SqliteStore> queue_;
};

Recorder::Recorder(std::string url, std::string queue_path)
    : url_(std::move(url)), impl_(std::make_unique<Impl>(url_, std::move(queue_path))) {}

Recorder::~Recorder() = default;

Recorded Recorder::Record(const std::vector<Change>& changes) { return impl_->Record(changes); }

}  // namespace gnx::history
