// The change store in a SQLite file (WAL, one transaction per Append, a busy wait with a
// deadline), also the recorder's local queue.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/history/keyed_store.h"

struct sqlite3;

namespace gnx::history {

class SqliteStore : public KeyedStore {
 public:
  // Opens `path`, creating it (and its folder) when new and bringing its tables up to date.
  // Throws gnx::Error naming the file when it cannot.
  explicit SqliteStore(std::string path);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  void AppendKeyed(const std::vector<Keyed>& changes) override;
  std::vector<Change> Find(const Query& query) override;
  std::string Describe() const override { return "sqlite:" + path_; }

  // Hands every change held, oldest first, to `sink` and removes them once it returned, all
  // under the file's write lock (so two processes never drain the same rows side by side).
  // When `sink` throws, they stay. Returns how many were handed on.
  std::size_t Drain(const std::function<void(const std::vector<Keyed>&)>& sink);
  std::size_t Count();

 private:
  void Exec(const char* sql);
  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace gnx::history
