// Inside the history library: the stores keep each change under a key of its own, so that a
// change appended twice (a replay from the recorder's queue after a crash between the store's
// commit and the queue's delete) is kept once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/history/history.h"

namespace gnx::history {

// A change with its key: 32 hex digits, unique to the change.
struct Keyed {
  std::string key;
  Change change;
};

class KeyedStore : public Store {
 public:
  // Appends `changes`, each under a fresh key.
  void Append(const std::vector<Change>& changes) final;
  // Appends `changes` in one transaction; a change whose key the store already holds is skipped.
  virtual void AppendKeyed(const std::vector<Keyed>& changes) = 0;
};

// A fresh key: 128 random bits as 32 hex digits.
std::string NewChangeKey();

// Throws gnx::Error when `change` cannot be kept: it names no device or no variable, or a text
// holds a NUL character. The stores check each row as they insert it.
void CheckChange(const Change& change);

// `change` as every store keeps it: a text that is not UTF-8 has each byte that breaks it
// replaced by U+FFFD, so no store refuses it (and the queue never holds one it cannot hand on).
Change Storable(const Change& change);

// Milliseconds since 1970-01-01 UTC, as the stores keep a change's time, and back.
std::int64_t ToMillis(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point FromMillis(std::int64_t ms);

// `url` without its password (the user part's ":secret", a password=... parameter).
std::string WithoutPassword(std::string_view url);

// The setting `name` of the environment, "" when not set.
std::string Environment(const char* name);

// The user's data folder for this program: "$XDG_DATA_HOME/gnx" (~/.local/share/gnx when
// XDG_DATA_HOME is not set or not absolute).
std::string DataFolder();

// OpenStore's store, as the recorder uses it.
std::unique_ptr<KeyedStore> OpenKeyedStore(std::string_view url);
std::unique_ptr<KeyedStore> OpenSqliteStore(const std::string& path);
std::unique_ptr<KeyedStore> OpenPostgresStore(const std::string& url);

}  // namespace gnx::history
