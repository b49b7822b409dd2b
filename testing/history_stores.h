// Fresh change stores of each kind for the history tests: SQLite files in the test's folder,
// and databases on one real PostgreSQL server the test process starts at its first use (and
// shuts down at its end).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/postgres_server.h"

namespace gnx::testing {

// The process's PostgreSQL server, started at the first call.
inline PostgresServer& SharedPostgres() {
  static PostgresServer server(::testing::TempDir() + "postgres");
  return server;
}

// A name no other call in this process gave: "NAME_N".
inline std::string UniqueName(const std::string& name) {
  static std::atomic<int> next{0};
  std::string clean;
  for (char c : name) clean += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  return clean.substr(0, 40) + "_" + std::to_string(next++);
}

// An empty SQLite store's address.
inline std::string FreshSqliteUrl(const std::string& name) {
  return "sqlite:" + ::testing::TempDir() + UniqueName(name) + "/history.sqlite";
}

// A new, empty database on the shared server; "" (with a test failure) when there is none.
inline std::string FreshPostgresUrl(const std::string& name) {
  PostgresServer& server = SharedPostgres();
  if (!server.error().empty()) {
    ADD_FAILURE() << server.error();
    return "";
  }
  const std::string db = UniqueName(name);
  ChildProcess create(
      {server.bin() + "/createdb", "-h", "127.0.0.1", "-p", std::to_string(server.port()), "-U", "gnx", db},
      ChildProcess::Errors::kWithOutput);
  create.ReadToEnd(std::chrono::seconds(30));
  if (create.Wait(std::chrono::seconds(5)) != 0) {
    ADD_FAILURE() << "createdb " << db << ": " << create.output();
    return "";
  }
  return server.Url(db);
}

// The kinds of store, for tests that every store must pass.
struct StoreKind {
  const char* name;
  std::string (*fresh_url)(const std::string& name);
};
inline const std::vector<StoreKind>& StoreKinds() {
  static const std::vector<StoreKind> kinds = {{"Sqlite", FreshSqliteUrl}, {"Postgres", FreshPostgresUrl}};
  return kinds;
}
inline std::string StoreKindName(const ::testing::TestParamInfo<StoreKind>& info) { return info.param.name; }

}  // namespace gnx::testing
