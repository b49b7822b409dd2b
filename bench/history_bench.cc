// The change history's rate: one change recorded through the recorder into a SQLite store, as
// every changing verb and the web view do, beside the same row inserted into an SQLite file of
// the same settings (WAL, synchronous=FULL, one transaction per row) with no host work.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/history/history.h"
#include "platform/history/recorder.h"

namespace {

// A folder of its own for one benchmark, removed at its end.
struct Folder {
  // mkdtemp fills in the XXXXXX in place, so the pattern's own buffer is passed. path keeps the
  // resulting folder name.
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gnx-history-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  // Removes the folder and everything in it, so each benchmark starts from an empty store.
  ~Folder() { std::filesystem::remove_all(path); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string path;
};

// n changes the old and new values on each call; every other field stays fixed.
gnx::history::Change OneChange(std::int64_t n) {
  return {.at = std::chrono::system_clock::now(),
          .device_id = "0x0A1B2C",
          .tag = "PT-0001",
          .variable = "pressure_damping",
          .old_value = std::to_string(n),
          .new_value = std::to_string(n + 1),
          .unit = "s",
          .verb = "write",
          .user = "bench",
          .response_code = 0};
}

void BM_History_RecordSqlite(benchmark::State& state) {
  Folder folder;
  // The store is named by a "sqlite:" URI, and the recorder keeps a separate queue file, both
  // inside the folder.
  gnx::history::Recorder recorder("sqlite:" + folder.path + "/history.sqlite", folder.path + "/queue.sqlite");
  std::int64_t n = 0;
  for (auto _ : state) {
    gnx::history::Recorded done = recorder.Record({OneChange(n++)});
    // A non-empty warning from Record marks the run as failed.
    if (!done.warning.empty()) state.SkipWithError(done.warning.c_str());
  }
  // Counting one item per iteration makes the output show changes per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_History_RecordSqlite)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Any failing statement aborts the process.
void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string what = error ? error : "failed";
    sqlite3_free(error);
    std::abort();
  }
}

void BM_History_SqliteInsertAlone(benchmark::State& state) {
  Folder folder;
  sqlite3* db = nullptr;
  if (sqlite3_open((folder.path + "/alone.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
  // These are the settings the recorder comparison names: WAL journal and a full sync on each
  // commit.
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=FULL");
  // change_key is UNIQUE, so each row needs a distinct key, which is why the loop uses "key-" plus
  // a counter.
  Exec(db,
       "CREATE TABLE changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, change_key TEXT NOT NULL UNIQUE,"
       " at_ms INTEGER NOT NULL, device_id TEXT NOT NULL, tag TEXT NOT NULL, variable TEXT NOT NULL,"
       " old_value TEXT NOT NULL, new_value TEXT NOT NULL, unit TEXT NOT NULL, verb TEXT NOT NULL,"
       " user_name TEXT NOT NULL, response_code INTEGER NOT NULL)");
  sqlite3_stmt* insert = nullptr;
  // The statement is prepared once and reset after each step so it can run again; NULL lets seq
  // take the next autoincrement value.
  sqlite3_prepare_v2(db, "INSERT INTO changes VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
  std::int64_t n = 0;
  for (auto _ : state) {
    const gnx::history::Change c = OneChange(n);
    // BEGIN IMMEDIATE and COMMIT give every row its own transaction, so each iteration pays a full
    // sync.
    Exec(db, "BEGIN IMMEDIATE");
    const std::string key = "key-" + std::to_string(n++);
    // Entry i of this array binds to parameter i+2 for i from 1 to 8 (i=1 puts device_id at 3, i=8
    // puts user at 10). Parameters 1 and 2 are the key and time, and 11 is the response code.
    const std::string* texts[] = {&key,         &c.device_id, &c.tag,  &c.variable, &c.old_value,
                                  &c.new_value, &c.unit,      &c.verb, &c.user};
    // SQLITE_TRANSIENT makes SQLite copy the text, because key and c are destroyed at the end of
    // the iteration.
    sqlite3_bind_text(insert, 1, texts[0]->c_str(), -1, SQLITE_TRANSIENT);
    // The change time is stored as milliseconds since the epoch.
    sqlite3_bind_int64(insert, 2,
                       std::chrono::duration_cast<std::chrono::milliseconds>(c.at.time_since_epoch()).count());
    for (int i = 1; i < 9; ++i) sqlite3_bind_text(insert, i + 2, texts[i]->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 11, c.response_code);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
    Exec(db, "COMMIT");
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_History_SqliteInsertAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
