// The change store on a PostgreSQL server, through libpq's C API. Every wait has its end: the
// connection's (connect_timeout, tcp_user_timeout) and each statement's (statement_timeout).
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "platform/error/fail.h"
#include "platform/history/keyed_store.h"

namespace gnx::history {
namespace {

constexpr Failure Fail{"history"};

// The limits a connection starts with; the address may set its own connect_timeout.
constexpr const char* kConnectSeconds = "5";
constexpr const char* kTcpUserMillis = "10000";
constexpr const char* kStatementLimits = "SET statement_timeout = 10000; SET lock_timeout = 10000";

// One key for the advisory lock that keeps two hosts from creating the tables side by side.
constexpr long long kSchemaLock = 0x676e78686973;  // "gnxhis"

// The tables, one row per version of them (as in the SQLite store): a database at version N
// gets rows N+1... applied in one transaction.
constexpr std::array kMigrations = {
    "CREATE TABLE gnx_changes ("
    " seq bigserial PRIMARY KEY,"
    " change_key text NOT NULL UNIQUE,"
    " at timestamptz NOT NULL,"
    " device_id text NOT NULL, tag text NOT NULL, variable text NOT NULL,"
    " old_value text NOT NULL, new_value text NOT NULL, unit text NOT NULL,"
    " verb text NOT NULL, user_name text NOT NULL, response_code integer NOT NULL);"
    "CREATE INDEX gnx_changes_at ON gnx_changes (at, seq);"
    "CREATE INDEX gnx_changes_device ON gnx_changes (lower(device_id));"
    "CREATE INDEX gnx_changes_tag ON gnx_changes (tag);",
};
static_assert(kMigrations.size() == 1, "one row per version of the tables");

constexpr const char* kColumns =
    "change_key, (extract(epoch FROM at) * 1000)::bigint, device_id, tag, variable, old_value, new_value, unit, verb, "
    "user_name, response_code";
constexpr const char* kMillisToTime = "'epoch'::timestamptz + %s::bigint * interval '1 millisecond'";

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;
using Param = std::optional<std::string>;

// libpq's messages end with a newline and may run over several lines: one line for people.
std::string OneLine(const char* message) {
  std::string text;
  for (const char* p = message ? message : ""; *p; ++p) {
    const bool space = *p == '\n' || *p == '\t' || *p == ' ';
    if (!space) {
      text += *p;
    } else if (!text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string MillisToTime(const char* param) {
  std::string sql = kMillisToTime;
  sql.replace(sql.find("%s"), 2, param);
  return sql;
}

class PostgresStore : public KeyedStore {
 public:
  explicit PostgresStore(std::string url) : url_(std::move(url)), shown_(WithoutPassword(url_)) {
    Connect();
    try {
      CreateTables();
    } catch (...) {
      PQfinish(conn_);
      throw;
    }
  }
  ~PostgresStore() override { PQfinish(conn_); }
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  void AppendKeyed(const std::vector<Keyed>& changes) override {
    if (changes.empty()) return;
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) Connect();
    try {
      AppendOnce(changes);
    } catch (const Error&) {
      // A server restarted since the last use ends the connection: once more on a new one
      // (the keys keep a change the first try did store from being kept twice).
      if (PQstatus(conn_) == CONNECTION_OK) throw;
      Connect();
      AppendOnce(changes);
    }
  }

  std::vector<Change> Find(const Query& query) override {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) Connect();
    const std::string sql = std::string("SELECT ") + kColumns +
                            " FROM gnx_changes WHERE ($1 = '' OR lower(device_id) = lower($1) OR tag = $1)"
                            " AND ($2 = '' OR variable = $2) AND ($3::bigint IS NULL OR at >= " +
                            MillisToTime("$3") + ") ORDER BY at DESC, seq DESC LIMIT $4::bigint";
    const Param since = query.since ? Param(std::to_string(ToMillis(*query.since))) : std::nullopt;
    const Param limit = query.limit ? Param(std::to_string(query.limit)) : std::nullopt;
    const Result r = Exec(sql, {query.device, query.variable, since, limit});
    std::vector<Change> found;
    for (int row = PQntuples(r.get()) - 1; row >= 0; --row) {  // newest last
      auto text = [&](int col) { return std::string(PQgetvalue(r.get(), row, col)); };
      found.push_back({.at = FromMillis(std::stoll(text(1))),
                       .device_id = text(2),
                       .tag = text(3),
                       .variable = text(4),
                       .old_value = text(5),
                       .new_value = text(6),
                       .unit = text(7),
                       .verb = text(8),
                       .user = text(9),
                       .response_code = std::stoi(text(10))});
    }
    return found;
  }

  std::string Describe() const override { return shown_; }

 private:
  void Connect() {
    PQfinish(conn_);
    const std::array<const char*, 5> keys = {"connect_timeout", "tcp_user_timeout", "application_name", "dbname",
                                             nullptr};
    const std::array<const char*, 5> values = {kConnectSeconds, kTcpUserMillis, "gnx-history", url_.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys.data(), values.data(), 1);  // the address's own settings come last
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string why = OneLine(PQerrorMessage(conn_));
      PQfinish(conn_);
      conn_ = nullptr;
      Fail("cannot reach the change history " + shown_ + ": " + why);
    }
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);  // "relation exists, skipping"
    Exec(kStatementLimits, {});
  }

  void CreateTables() {
    Exec("BEGIN", {});
    try {
      Exec("SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")", {});
      Exec("CREATE TABLE IF NOT EXISTS gnx_history_version (version integer NOT NULL)", {});
      const Result r = Exec("SELECT coalesce(max(version), 0) FROM gnx_history_version", {});
      const long version = std::stol(PQgetvalue(r.get(), 0, 0));
      if (version > static_cast<long>(kMigrations.size())) {
        Fail("the change history " + shown_ + " has tables of version " + std::to_string(version) +
             ", newer than this program knows (" + std::to_string(kMigrations.size()) + ")");
      }
      for (auto v = static_cast<std::size_t>(version); v < kMigrations.size(); ++v) Exec(kMigrations.at(v), {});
      Exec("DELETE FROM gnx_history_version", {});
      Exec("INSERT INTO gnx_history_version (version) VALUES ($1)", {std::to_string(kMigrations.size())});
      Exec("COMMIT", {});
    } catch (...) {
      PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
  }

  void AppendOnce(const std::vector<Keyed>& changes) {
    const std::string insert = std::string(
                                   "INSERT INTO gnx_changes (change_key, at, device_id, tag, variable, "
                                   "old_value, new_value, unit, verb, user_name, response_code) VALUES ($1, ") +
                               MillisToTime("$2") +
                               ", $3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT (change_key) DO NOTHING";
    Exec("BEGIN", {});
    try {
      for (const Keyed& k : changes) {
        CheckChange(k.change);
        const Change c = Storable(k.change);
        Exec(insert, {k.key, std::to_string(ToMillis(c.at)), c.device_id, c.tag, c.variable, c.old_value, c.new_value,
                      c.unit, c.verb, c.user, std::to_string(c.response_code)});
      }
      Exec("COMMIT", {});
    } catch (...) {
      if (conn_) PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
  }

  // Runs `sql` with `params` (text; nullopt: NULL); throws when the server refused it.
  Result Exec(const std::string& sql, const std::vector<Param>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
    // Without parameters, as one simple query: it may hold several statements.
    Result r(values.empty() ? PQexec(conn_, sql.c_str())
                            : PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                           nullptr, nullptr, 0),
             &PQclear);
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      Fail("the change history " + shown_ + " refused or lost a request: " + OneLine(PQerrorMessage(conn_)));
    }
    return r;
  }

  std::string url_;
  std::string shown_;
  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<KeyedStore> OpenPostgresStore(const std::string& url) { return std::make_unique<PostgresStore>(url); }

}  // namespace gnx::history
