#include "platform/history/sqlite_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/error/fail.h"

namespace gnx::history {
namespace {

constexpr Failure Fail{"history"};

// How long a statement waits for another process's write lock before it gives up.
constexpr int kBusyMillis = 10000;

// The tables, one row per version of them: a file at version N gets rows N+1... applied in
// one transaction when opened. A later change of columns adds a row; a row once released
// never changes.
constexpr std::array kMigrations = {
    "CREATE TABLE changes ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " change_key TEXT NOT NULL UNIQUE,"
    " at_ms INTEGER NOT NULL,"  // UTC, milliseconds since 1970
    " device_id TEXT NOT NULL, tag TEXT NOT NULL, variable TEXT NOT NULL,"
    " old_value TEXT NOT NULL, new_value TEXT NOT NULL, unit TEXT NOT NULL,"
    " verb TEXT NOT NULL, user_name TEXT NOT NULL, response_code INTEGER NOT NULL);"
    "CREATE INDEX changes_at ON changes (at_ms, seq);"
    "CREATE INDEX changes_device ON changes (device_id COLLATE NOCASE);"
    "CREATE INDEX changes_tag ON changes (tag);",
};
static_assert(kMigrations.size() == 1, "one row per version of the tables");

constexpr const char* kColumns =
    "change_key, at_ms, device_id, tag, variable, old_value, new_value, unit, verb, user_name, response_code";

// One prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql, const std::string& path) : db_(db), path_(path) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK) Failed("cannot prepare");
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int i, const std::string& text) {
    if (sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
      Failed("cannot bind");
    }
  }
  void Bind(int i, std::int64_t n) {
    if (sqlite3_bind_int64(s_, i, n) != SQLITE_OK) Failed("cannot bind");
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Failed("cannot write or read");
    return false;
  }
  void Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  std::string Text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(s_, col); }

 private:
  [[noreturn]] void Failed(const char* what) const {
    Fail(std::string(what) + " the change history " + path_ + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  const std::string& path_;
  sqlite3_stmt* s_ = nullptr;
};

void ExecOn(sqlite3* db, const std::string& path, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    Fail("cannot write or read the change history " + path + ": " + why);
  }
}

Keyed KeyedOf(const Statement& s) {
  return {s.Text(0),
          {.at = FromMillis(s.Int(1)),
           .device_id = s.Text(2),
           .tag = s.Text(3),
           .variable = s.Text(4),
           .old_value = s.Text(5),
           .new_value = s.Text(6),
           .unit = s.Text(7),
           .verb = s.Text(8),
           .user = s.Text(9),
           .response_code = static_cast<std::int32_t>(s.Int(10))}};
}

// A write transaction: BEGIN IMMEDIATE takes the write lock at once (waiting up to the busy
// deadline), so it never fails half-way for want of it; rolled back unless committed.
class Transaction {
 public:
  Transaction(sqlite3* db, const std::string& path) : db_(db), path_(path) { ExecOn(db_, path_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    ExecOn(db_, path_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  const std::string& path_;
  bool done_ = false;
};

}  // namespace

SqliteStore::SqliteStore(std::string path) : path_(std::move(path)) {
  if (path_.empty()) Fail("sqlite: needs the file's path (sqlite:PATH)");
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  std::error_code ec;
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) Fail("cannot create the folder of the change history " + path_ + ": " + ec.message());
  const int rc =
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    Fail("cannot open the change history " + path_ + ": " + why);
  }
  try {
    sqlite3_busy_timeout(db_, kBusyMillis);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    Transaction t(db_, path_);
    Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    Statement read(db_, "SELECT coalesce(max(version), 0) FROM schema_version", path_);
    read.Step();
    const std::int64_t version = read.Int(0);
    if (version > static_cast<std::int64_t>(kMigrations.size())) {
      Fail("the change history " + path_ + " has tables of version " + std::to_string(version) +
           ", newer than this program knows (" + std::to_string(kMigrations.size()) + ")");
    }
    for (auto v = static_cast<std::size_t>(version); v < kMigrations.size(); ++v) Exec(kMigrations.at(v));
    Exec("DELETE FROM schema_version");
    Statement write(db_, "INSERT INTO schema_version (version) VALUES (?1)", path_);
    write.Bind(1, static_cast<std::int64_t>(kMigrations.size()));
    write.Step();
    t.Commit();
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

SqliteStore::~SqliteStore() { sqlite3_close(db_); }

void SqliteStore::Exec(const char* sql) { ExecOn(db_, path_, sql); }

void SqliteStore::AppendKeyed(const std::vector<Keyed>& changes) {
  if (changes.empty()) return;
  Transaction t(db_, path_);
  Statement insert(db_,
                   std::string("INSERT OR IGNORE INTO changes (") + kColumns +
                       ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                   path_);
  for (const Keyed& k : changes) {
    CheckChange(k.change);
    const Change c = Storable(k.change);
    insert.Bind(1, k.key);
    insert.Bind(2, ToMillis(c.at));
    int i = 3;
    for (const std::string* text :
         {&c.device_id, &c.tag, &c.variable, &c.old_value, &c.new_value, &c.unit, &c.verb, &c.user}) {
      insert.Bind(i++, *text);
    }
    insert.Bind(11, static_cast<std::int64_t>(c.response_code));
    insert.Step();
    insert.Reset();
  }
  t.Commit();
}

std::vector<Change> SqliteStore::Find(const Query& query) {
  Statement select(db_,
                   std::string("SELECT ") + kColumns +
                       " FROM changes WHERE (?1 = '' OR device_id = ?1 COLLATE NOCASE OR tag = ?1)"
                       " AND (?2 = '' OR variable = ?2) AND at_ms >= ?3 ORDER BY at_ms DESC, seq DESC LIMIT ?4",
                   path_);
  select.Bind(1, query.device);
  select.Bind(2, query.variable);
  select.Bind(3, query.since ? ToMillis(*query.since) : INT64_MIN);
  select.Bind(4, query.limit == 0 ? std::int64_t{-1} : static_cast<std::int64_t>(query.limit));
  std::vector<Change> found;
  while (select.Step()) found.push_back(KeyedOf(select).change);
  std::reverse(found.begin(), found.end());  // newest last
  return found;
}

std::size_t SqliteStore::Drain(const std::function<void(const std::vector<Keyed>&)>& sink) {
  Transaction t(db_, path_);
  std::vector<Keyed> held;
  {
    Statement select(db_, std::string("SELECT ") + kColumns + " FROM changes ORDER BY seq", path_);
    while (select.Step()) held.push_back(KeyedOf(select));
  }
  if (held.empty()) return 0;
  sink(held);
  Exec("DELETE FROM changes");
  t.Commit();
  return held.size();
}

std::size_t SqliteStore::Count() {
  Statement count(db_, "SELECT count(*) FROM changes", path_);
  count.Step();
  return static_cast<std::size_t>(count.Int(0));
}

std::unique_ptr<KeyedStore> OpenSqliteStore(const std::string& path) { return std::make_unique<SqliteStore>(path); }

}  // namespace gnx::history
