// The change history: every change a host makes to a device (a write, a download, a loop
// test, a reset, a method's writes), from any verb, kept in one store.
//
//   auto store = history::OpenStore("sqlite:/var/lib/plant/history.sqlite");
//   store->Append({change});                   // one transaction: all of them or none
//   auto rows = store->Find({.device = "PT-101", .since = yesterday});
//
// Two stores behind one interface: SQLite (a file, the default) and PostgreSQL (a server
// several hosts share). The Recorder in front of a store never loses a change: what the store
// does not take is queued in a local SQLite file and replayed before the next changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gnx::history {

// One change of one variable of one device.
struct Change {
  std::chrono::system_clock::time_point at;  // when the device answered
  std::string device_id;                     // as the device's label shows it: "0x0A1B2C"
  std::string tag;                           // the device's tag, "" when not known
  std::string variable;            // the variable's name; a command without variables (a reset) by its own name
  std::string old_value;           // as shown, "" when not known
  std::string new_value;           // as shown
  std::string unit;                // "" when none
  std::string verb;                // "write", "download", "loop-test", "reset", "run METHOD", "serve"
  std::string user;                // who ran the verb (the login name)
  std::int32_t response_code = 0;  // the device's response code to the write

  bool operator==(const Change&) const = default;
};

// Which changes Find returns: every part given must match. Newest last.
struct Query {
  std::string device;    // a device id ("0x0A1B2C") or a tag; "" any
  std::string variable;  // "" any
  std::optional<std::chrono::system_clock::time_point> since;
  std::size_t limit = 0;  // 0: no limit (the newest `limit` when given)
};

class Store {
 public:
  virtual ~Store() = default;
  // Appends `changes` in one transaction: after a crash either all of them are kept or none.
  // Throws gnx::Error (source "history") when the store cannot take them.
  virtual void Append(const std::vector<Change>& changes) = 0;
  virtual std::vector<Change> Find(const Query& query) = 0;
  // The store's address for people, without a password: "sqlite:/home/op/.local/share/...".
  virtual std::string Describe() const = 0;
};

// Opens (and creates, when new) the store `url` names: "sqlite:PATH" or "postgresql://..."
// (also "postgres://..."). Throws gnx::Error naming the address when it is none of them or the
// store cannot be opened.
std::unique_ptr<Store> OpenStore(std::string_view url);

// The store a host uses unless told otherwise: GNX_HISTORY when set, else
// "sqlite:$XDG_DATA_HOME/gnx/history.sqlite" (~/.local/share when XDG_DATA_HOME is not set).
std::string DefaultStoreUrl();

// The login name of the user running this process ("unknown" when there is none).
std::string CurrentUser();

}  // namespace gnx::history
