// Every change made through ddhost lands in the change history: real ddsim processes, real
// SQLite files (and a PostgreSQL server) in the test's folder.
#include "ddhost/change_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ddhost/failure.h"
#include "platform/history/history.h"
#include "testing/child_process.h"
#include "testing/ddhost_runner.h"
#include "testing/ddsim_process.h"
#include "testing/postgres_server.h"
#include "testing/web_client.h"

namespace gnx::ddhost {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Ddsim = gnx::testing::DdsimProcess;
using Json = nlohmann::json;
using std::chrono::system_clock;

// A row as "variable|old|new|unit|verb", for whole-row comparisons.
std::string RowText(const history::Change& c) {
  // Empty fields stay empty between their bars, so a missing old value shows as two bars in a row,
  // e.g. "output_current||4.00|mA|loop-test".
  return c.variable + "|" + c.old_value + "|" + c.new_value + "|" + c.unit + "|" + c.verb;
}

class ChangeHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the test, so each test has its own store and queue and cannot see
    // another's leftovers.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("changes_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_);
    // The queue of this test alone (ddhost processes it starts take it too).
    ::setenv("GNX_HISTORY_QUEUE", Path("queue.sqlite").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("GNX_HISTORY_QUEUE");
    // Removes the store and queue files along with the folder, so a rerun starts with no rows.
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Store() const { return "sqlite:" + Path("history.sqlite"); }

  // A ddsim on HART-IP with `args`; its address.
  std::string StartDevice(std::vector<std::string> args = {}) {
    // Port 0 lets the system pick a free port; the real address is read back from ddsim's ready
    // line.
    args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
    // The previous ddsim is destroyed before the next starts, so a loop over cases runs one device
    // at a time.
    ddsim_.reset();
    ddsim_ = std::make_unique<Ddsim>(args);
    const std::string at = Ddsim::HartIpAt(ddsim_->ReadyLine());
    // EXPECT rather than ASSERT because gtest's ASSERT needs a void function, and this one returns
    // the address; an empty address then shows up as a failing verb.
    EXPECT_FALSE(at.empty()) << "ddsim did not start";
    return "hartip://" + at;
  }
  Output Ddhost(std::vector<std::string> args, const std::string& device, const std::string& store) {
    // Appended after the caller's words, so the verb and its arguments come first, and every run
    // records into the given store.
    args.insert(args.end(), {"--device", device, "--history", store});
    return RunDdhost(args);
  }
  // Find with a default query, used throughout these tests as every row in the store.
  static std::vector<history::Change> Rows(const std::string& store) { return history::OpenStore(store)->Find({}); }
  static std::vector<std::string> RowTexts(const std::string& store) {
    std::vector<std::string> out;
    for (const auto& r : Rows(store)) out.push_back(RowText(r));
    return out;
  }
  // A data set of the device at `device` with the damping changed to `damping`.
  std::string Dataset(const std::string& device, const std::string& damping) {
    // Uploads the device's values to plant.json and then edits one value in the file, so a later
    // download has at least that variable to write.
    std::string file = Path("plant.json");
    Output up = RunDdhost({"upload", file, "--device", device});
    EXPECT_EQ(up.code, 0) << up.err;
    Output set = RunDdhost({"dataset", "set", file, "pressure_damping=" + damping});
    EXPECT_EQ(set.code, 0) << set.err;
    return file;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Ddsim> ddsim_;
};

TEST_F(ChangeHistoryTest, EachVerbThatChangesTheDeviceLeavesItsRows) {
  // The expected "run" rows hold 12.00 but not 15.5, so of the two edits only the first is
  // recorded as a write.
  std::ofstream(Path("sim.script")) << "edit 12\nedit 15.5\nabort\n";  // the last entry is not sent
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> rows;
  };
  // Each case names a verb and the exact rows, in order, that it must leave. The loop test leaves
  // two rows: 4.00 mA from an empty old value, then back to 0.00.
  const Case cases[] = {
      {"write",
       {"write", "pressure_damping=2.5", "pressure_unit_edit=7"},
       {"pressure_damping|0.0|2.5|s|write", "pressure_unit_edit|mbar|bar||write"}},
      {"loop test",
       {"loop-test", "--yes", "--hold", "0", "--current", "4"},
       {"output_current||4.00|mA|loop-test", "output_current|4.00|0.00|mA|loop-test"}},
      {"reset", {"reset", "--yes"}, {"perform_master_reset||||reset"}},
      // A method's writes, with its name in the verb.
      {"run",
       {"run", "sim_current", "--script", Path("sim.script")},
       {"switch_sim||ON||run sim_current", "simulation_current||12.00|mA|run sim_current",
        "switch_sim|ON|OFF||run sim_current"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty store, so ElementsAreArray sees only that verb's rows.
    std::filesystem::remove(Path("history.sqlite"));
    // A fresh device per case, so values such as pressure_damping start again at 0.0.
    const std::string device = StartDevice();
    // Each row must be stamped between this moment, less one second, and the check below.
    const system_clock::time_point before = system_clock::now();
    Output r = Ddhost(c.args, device, Store());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("history"))) << "nothing to say when the store took them";
    EXPECT_THAT(RowTexts(Store()), ElementsAreArray(c.rows));
    for (const history::Change& row : Rows(Store())) {
      EXPECT_EQ(row.device_id, "0x0A1B2C");  // ddsim's own
      EXPECT_EQ(row.tag, "VANTORIS");
      EXPECT_EQ(row.user, history::CurrentUser());
      EXPECT_GE(row.at, before - std::chrono::seconds(1));
      EXPECT_LE(row.at, system_clock::now());
    }
  }
}

TEST_F(ChangeHistoryTest, ADownloadRecordsEveryVariableItWrote) {
  const std::string device = StartDevice();
  // A damping of 3 in the file differs from the device's 0.0, so the download must write it.
  const std::string file = Dataset(device, "3");
  Output r = Ddhost({"download", file, "--json"}, device, Store());
  ASSERT_EQ(r.code, 0) << r.err;
  const Json doc = Json::parse(r.out);
  const std::vector<std::string> rows = RowTexts(Store());
  EXPECT_THAT(rows, Contains("pressure_damping||3.0|s|download"));
  // With a reachable store, changes and stored both equal the rows found, nothing is queued and
  // the warning is null.
  EXPECT_EQ(doc["history"]["changes"], rows.size());
  EXPECT_EQ(doc["history"]["stored"], rows.size());
  EXPECT_EQ(doc["history"]["queued"], 0);
  EXPECT_TRUE(doc["history"]["warning"].is_null());
  for (const auto& row : Rows(Store())) EXPECT_EQ(row.verb, "download");
}

TEST_F(ChangeHistoryTest, ARefusedWriteRecordsNothing) {
  // A write-protected ddsim refuses the write; the run ends with kExitFailure and leaves no row.
  const std::string device = StartDevice({"--write-protect"});
  Output r = Ddhost({"write", "pressure_damping=2.5"}, device, Store());
  EXPECT_EQ(r.code, kExitFailure) << r.err;
  EXPECT_THAT(Rows(Store()), IsEmpty());
}

// The store is not reached: the change is done and queued, the verb says so in one line and
// in its document, ends with its own code, and the next change stores both.
TEST_F(ChangeHistoryTest, AStoreNotReachedQueuesTheChangeUntilTheNextOne) {
  // A plain file, so a SQLite path beneath it cannot be created.
  std::ofstream(Path("a-file")) << "not a folder";
  const std::string unreachable[] = {
      "postgresql:///changes?host=" + Path("no-server"),  // no server's socket there
      "sqlite:" + Path("a-file") + "/history.sqlite",     // a folder that is a file
  };
  for (const std::string& away : unreachable) {
    SCOPED_TRACE(away);
    // The reachable store is emptied for each case, so the follow-up write shows exactly the two
    // rows.
    std::filesystem::remove(Path("history.sqlite"));
    const std::string device = StartDevice();
    Output r = Ddhost({"write", "pressure_damping=2.5", "--json"}, device, away);
    // The write itself went well; kExitHistory comes from Finish turning the clean code into the
    // history one.
    EXPECT_EQ(r.code, kExitHistory) << r.err;
    EXPECT_THAT(r.err, AllOf(HasSubstr("ddhost: warning: the change history"), HasSubstr("was not reached"),
                             HasSubstr("1 change(s) wait in " + Path("queue.sqlite"))));
    const Json doc = Json::parse(r.out);
    // One row waits in the queue and none was stored.
    EXPECT_EQ(doc["history"]["queued"], 1);
    EXPECT_EQ(doc["history"]["stored"], 0);
    EXPECT_THAT(doc["history"]["warning"].get<std::string>(), HasSubstr("was not reached"));

    // The next change goes to a reachable store and brings the queued row along, so both rows
    // appear, the replayed one first, and the run ends clean.
    Output next = Ddhost({"write", "pressure_damping=3"}, device, Store());
    EXPECT_EQ(next.code, kExitOk) << next.err;
    EXPECT_THAT(RowTexts(Store()), ElementsAre("pressure_damping|0.0|2.5|s|write", "pressure_damping|2.5|3.0|s|write"));
  }
}

// A ddhost killed in the middle of a long download leaves the rows it recorded, each whole.
TEST_F(ChangeHistoryTest, AKilledDownloadLeavesWholeRows) {
  // The --delay option slows ddsim, so the download is still running when rows start to appear.
  const std::string device = StartDevice({"--delay", "40"});
  const std::string file = Dataset(device, "4");
  // Started directly rather than through RunDdhost, so the test can kill it midway; its standard
  // error is dropped.
  gnx::testing::ChildProcess ddhost({GNX_DDHOST_FILE, "download", file, "--device", device, "--history", Store()},
                                    gnx::testing::ChildProcess::Errors::kDropped);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::size_t seen = 0;
  // Polls every 20 ms until three rows exist or 30 s pass. The file's existence is checked first,
  // so Rows is not called before the download has made the store.
  while (seen < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (std::filesystem::exists(Path("history.sqlite"))) seen = Rows(Store()).size();
  }
  ASSERT_GE(seen, 3u) << "the download recorded nothing in time";
  // SIGKILL gives the process no chance to clean up, so only what was already written remains.
  ddhost.Signal(SIGKILL);
  ddhost.Wait(std::chrono::seconds(5));
  const std::vector<history::Change> rows = Rows(Store());
  // At least the rows seen before the kill, and possibly more that landed between the last poll
  // and the signal.
  EXPECT_GE(rows.size(), seen);
  // Each row must be whole: a variable and new value present, and the right device, tag, verb and
  // user.
  for (const history::Change& row : rows) {
    SCOPED_TRACE(RowText(row));
    EXPECT_EQ(row.device_id, "0x0A1B2C");
    EXPECT_EQ(row.tag, "VANTORIS");
    EXPECT_FALSE(row.variable.empty());
    EXPECT_FALSE(row.new_value.empty());
    EXPECT_EQ(row.verb, "download");
    EXPECT_EQ(row.user, history::CurrentUser());
  }
}

TEST_F(ChangeHistoryTest, TheWebViewsWritesAreRecordedAsServe) {
  const std::string device = StartDevice();
  // The web view records its changes under the verb "serve", the command that started it.
  gnx::testing::ServeProcess serve({"serve", "--device", device, "--history", Store()});
  ASSERT_TRUE(serve.Started()) << serve.first_line();
  gnx::testing::WebClient web(serve.at());
  int status = 0;
  // The body carries one assignment, which sets the damping to 1.5.
  web.PostJson("/api/write", {{"assignments", {{{"name", "pressure_damping"}, {"value", "1.5"}}}}}, &status);
  EXPECT_EQ(status, 200);
  // SIGTERM lets serve end with 0; the rows are read only after it has exited.
  EXPECT_EQ(serve.EndWith(SIGTERM), 0);
  EXPECT_THAT(RowTexts(Store()), ElementsAre("pressure_damping|0.0|1.5|s|serve"));
}

TEST_F(ChangeHistoryTest, AWriteIsRecordedInAPostgreSqlStore) {
  // A throwaway PostgreSQL server in the test folder; its error text is empty when it started.
  gnx::testing::PostgresServer server(Path("pg"));
  ASSERT_TRUE(server.error().empty()) << server.error();
  const std::string device = StartDevice();
  Output r = Ddhost({"write", "descriptor=FIELD SAFE"}, device, server.Url());
  ASSERT_EQ(r.code, 0) << r.err;
  // The descriptor has no unit, so the unit field is empty between its bars.
  EXPECT_THAT(RowTexts(server.Url()), ElementsAre("descriptor|DIFF. PRESSURE|FIELD SAFE||write"));
}

}  // namespace
}  // namespace gnx::ddhost
