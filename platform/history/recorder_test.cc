// The recorder against real stores: a PostgreSQL server stopped and started again, a queue
// that cannot be written, a crash between a store's commit and the queue's delete, and a
// process killed while it appends.
#include "platform/history/recorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>

#include "gnx/error.h"
#include "platform/history/sqlite_store.h"
#include "testing/child_process.h"
#include "testing/history_stores.h"

namespace gnx::history {
namespace {

constexpr int kBatch = 7;  // changes per Append of the appender process

// Run as the appender (this test program started again with GNX_TEST_APPEND_TO set): appends
// batches of kBatch changes to that store until it is killed, saying "appended N" after each.
void AppendUntilKilled(const char* url) {
  auto store = OpenStore(url);
  for (int n = 1;; ++n) {
    std::vector<Change> batch;
    batch.reserve(kBatch);
    for (int i = 0; i < kBatch; ++i) {
      batch.push_back({.at = std::chrono::system_clock::now(),
                       .device_id = "0x0A0001",
                       .variable = "v" + std::to_string(i),
                       .new_value = std::to_string(n),
                       .verb = "write",
                       .user = "op"});
    }
    store->Append(batch);
    std::cout << "appended " << n << std::endl;
  }
}

// NOLINTNEXTLINE(cert-err58-cpp): what the appender throws is caught inside
[[maybe_unused]] const bool kAppender = []() noexcept {
  const char* url = std::getenv("GNX_TEST_APPEND_TO");
  if (url == nullptr) return false;
  try {
    AppendUntilKilled(url);
  } catch (const std::exception& e) {
    std::cerr << "appender: " << e.what() << std::endl;
  }
  std::_Exit(1);
}();

Change Numbered(int n) {
  return {.at = FromMillis(1797149702000 + n),
          .device_id = "0x0A1B2C",
          .tag = "PT-0001",
          .variable = "upper_range_value",
          .old_value = std::to_string(n - 1),
          .new_value = std::to_string(n),
          .unit = "mbar",
          .verb = "write",
          .user = "op"};
}

std::vector<std::string> NewValues(Store& store) {
  std::vector<std::string> values;
  for (const Change& c : store.Find({})) values.push_back(c.new_value);
  return values;
}

class RecorderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { (void)testing::SharedPostgres(); }
  void SetUp() override { ASSERT_EQ(testing::SharedPostgres().error(), ""); }
  void TearDown() override { testing::SharedPostgres().Start(); }  // for the next test
  std::string Name() const { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  std::string QueuePath() const { return ::testing::TempDir() + testing::UniqueName(Name()) + "/queue.sqlite"; }
};

TEST_F(RecorderTest, QueuesWhileTheServerIsAwayAndReplaysInOrderWhenItIsBack) {
  const std::string url = testing::FreshPostgresUrl(Name());
  const std::string queue = QueuePath();
  Recorder recorder(url, queue);
  Recorded r = recorder.Record({Numbered(1)});
  EXPECT_EQ(r.stored, 1u);
  EXPECT_EQ(r.warning, "");

  testing::SharedPostgres().Stop();
  r = recorder.Record({Numbered(2), Numbered(3)});
  EXPECT_EQ(r.stored, 0u);
  EXPECT_EQ(r.queued, 2u);
  EXPECT_NE(r.warning.find(url), std::string::npos) << r.warning;
  EXPECT_NE(r.warning.find(queue), std::string::npos) << r.warning;
  // A recorder of another process, opened while the server is away, queues in the same file.
  r = Recorder(url, queue).Record({Numbered(4)});
  EXPECT_EQ(r.queued, 3u);

  ASSERT_TRUE(testing::SharedPostgres().Start()) << testing::SharedPostgres().error();
  r = recorder.Record({Numbered(5)});
  EXPECT_EQ(r.stored, 4u);
  EXPECT_EQ(r.queued, 0u);
  EXPECT_EQ(r.warning, "");
  EXPECT_EQ(NewValues(*OpenStore(url)), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(SqliteStore(queue).Count(), 0u);
}

TEST_F(RecorderTest, AServerRestartedBetweenTwoChangesTakesTheSecondWithoutQueueing) {
  const std::string url = testing::FreshPostgresUrl(Name());
  Recorder recorder(url, QueuePath());
  EXPECT_EQ(recorder.Record({Numbered(1)}).stored, 1u);
  testing::SharedPostgres().Stop();
  ASSERT_TRUE(testing::SharedPostgres().Start()) << testing::SharedPostgres().error();
  const Recorded r = recorder.Record({Numbered(2)});
  EXPECT_EQ(r.stored, 1u);
  EXPECT_EQ(r.queued, 0u);
  EXPECT_EQ(r.warning, "");
  EXPECT_EQ(NewValues(*OpenStore(url)), (std::vector<std::string>{"1", "2"}));
}

TEST_F(RecorderTest, AQueueThatCannotBeWrittenThrowsAndKeepsNothing) {
  const std::string file = ::testing::TempDir() + testing::UniqueName(Name());
  std::ofstream(file) << "a file, no folder";
  const std::string unreachable = "postgresql://gnx@127.0.0.1:1/none";
  Recorder recorder(unreachable, file + "/queue.sqlite");
  try {
    recorder.Record({Numbered(1)});
    ADD_FAILURE() << "recorded";
  } catch (const Error& e) {
    EXPECT_EQ(e.source(), "history");
    EXPECT_NE(e.description().find("not recorded"), std::string::npos) << e.description();
    EXPECT_NE(e.description().find(unreachable), std::string::npos) << e.description();
  }
}

TEST_F(RecorderTest, RefusesAChangeNoStoreTakesBeforeTouchingAnything) {
  const std::string queue = QueuePath();
  Recorder recorder("postgresql://gnx@127.0.0.1:1/none", queue);
  Change nameless = Numbered(1);
  nameless.variable = "";
  EXPECT_THROW(recorder.Record({Numbered(0), nameless}), Error);
  EXPECT_FALSE(std::filesystem::exists(queue));
}

// A recorder killed after the store committed a replay but before the queue let go of it:
// the next replay offers the same changes again, and the store keeps each once.
TEST_F(RecorderTest, AReplayOfChangesTheStoreAlreadyHoldsKeepsThemOnce) {
  for (const testing::StoreKind& kind : testing::StoreKinds()) {
    SCOPED_TRACE(kind.name);
    const std::string url = kind.fresh_url(Name());
    const std::string queue = QueuePath();
    const std::vector<Keyed> held = {{NewChangeKey(), Numbered(1)}, {NewChangeKey(), Numbered(2)}};
    dynamic_cast<KeyedStore&>(*OpenStore(url)).AppendKeyed(held);
    SqliteStore(queue).AppendKeyed(held);

    const Recorded r = Recorder(url, queue).Record({Numbered(3)});
    EXPECT_EQ(r.queued, 0u);
    EXPECT_EQ(NewValues(*OpenStore(url)), (std::vector<std::string>{"1", "2", "3"}));
  }
}

TEST_F(RecorderTest, AProcessKilledWhileAppendingLeavesWholeAppendsOnly) {
  for (const testing::StoreKind& kind : testing::StoreKinds()) {
    SCOPED_TRACE(kind.name);
    const std::string url = kind.fresh_url(Name());
    // Its own temporary folder, which a killed process leaves behind, goes inside this one's.
    const char* was = std::getenv("TMPDIR");
    const std::string tmpdir = was != nullptr ? was : "";
    ::setenv("TMPDIR", ::testing::TempDir().c_str(), 1);
    ::setenv("GNX_TEST_APPEND_TO", url.c_str(), 1);
    testing::ChildProcess appender({"/proc/self/exe"}, testing::ChildProcess::Errors::kInherited);
    ::unsetenv("GNX_TEST_APPEND_TO");
    tmpdir.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", tmpdir.c_str(), 1);
    ASSERT_TRUE(appender.WaitFor("appended 25\n", std::chrono::seconds(60))) << appender.output();
    appender.Signal(SIGKILL);
    EXPECT_EQ(appender.Wait(std::chrono::seconds(10)), 128 + SIGKILL);

    std::map<std::string, int> per_batch;  // a batch's number: how many of its changes are kept
    for (const Change& c : OpenStore(url)->Find({})) ++per_batch[c.new_value];
    EXPECT_GE(per_batch.size(), 25u);
    for (const auto& [batch, kept] : per_batch) EXPECT_EQ(kept, kBatch) << "batch " << batch;
    // The store takes more after the crash.
    EXPECT_NO_THROW(OpenStore(url)->Append({Numbered(1)}));
  }
}

TEST(DefaultQueuePath, FollowsTheEnvironment) {
  struct Case {
    const char* queue;
    const char* data_home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/var/spool/gnx/queue.sqlite", "/srv/data", "/var/spool/gnx/queue.sqlite"},
      {nullptr, "/srv/data", "/srv/data/gnx/history-queue.sqlite"},
      {nullptr, nullptr, "/home/op/.local/share/gnx/history-queue.sqlite"},
  };
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/op", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    c.queue ? ::setenv("GNX_HISTORY_QUEUE", c.queue, 1) : ::unsetenv("GNX_HISTORY_QUEUE");
    c.data_home ? ::setenv("XDG_DATA_HOME", c.data_home, 1) : ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DefaultQueuePath(), c.expected);
  }
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("GNX_HISTORY_QUEUE");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace gnx::history
