// The tests every change store passes, run on each kind: a SQLite file and a real PostgreSQL
// server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "gnx/error.h"
#include "platform/history/history.h"
#include "platform/history/keyed_store.h"
#include "testing/history_stores.h"

namespace gnx::history {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// 2026-12-13T08:15:02.250Z and moments after it.
system_clock::time_point At(std::int64_t ms_after = 0) { return FromMillis(1797149702250 + ms_after); }

Change Sample(const std::string& device, const std::string& tag, const std::string& variable, std::int64_t ms) {
  return {.at = At(ms),
          .device_id = device,
          .tag = tag,
          .variable = variable,
          .old_value = "1.0",
          .new_value = "2.0",
          .unit = "bar",
          .verb = "write",
          .user = "op",
          .response_code = 0};
}

class StoreTest : public ::testing::TestWithParam<testing::StoreKind> {
 protected:
  static void SetUpTestSuite() { (void)testing::SharedPostgres(); }  // the server starts once
  void SetUp() override {
    url_ = GetParam().fresh_url(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_FALSE(url_.empty());
    store_ = OpenStore(url_);
  }
  std::string url_;
  std::unique_ptr<Store> store_;
};

TEST_P(StoreTest, KeepsEveryFieldOfEveryChange) {
  const std::vector<Change> changes = {
      {.at = At(),
       .device_id = "0x0A1B2C",
       .tag = "PT-0001",
       .variable = "upper_range_value",
       .old_value = "100.000 mbar",
       .new_value = "250.000 mbar",
       .unit = "mbar",
       .verb = "download",
       .user = "operator",
       .response_code = 0},
      {.at = At(999),
       .device_id = "0x0A1B2D",
       .tag = "",  // not known
       .variable = "message",
       .old_value = "",
       .new_value = "Grüße, 'quoted' \"and\" ,; \n new line",
       .unit = "",
       .verb = "serve",
       .user = "jörg",
       .response_code = -7},
      {.at = At(1000),
       .device_id = "0x0A1B2D",
       .variable = "reset",
       .new_value = "done",
       .verb = "reset",
       .user = "op",
       .response_code = 32},
  };
  store_->Append(changes);
  EXPECT_EQ(store_->Find({}), changes);
}

TEST_P(StoreTest, FindsByDeviceTagVariableAndTimeNewestLast) {
  const std::vector<Change> all = {
      Sample("0x0A0001", "PT-0001", "upper_range_value", 0), Sample("0x0A0002", "PT-0002", "upper_range_value", 10),
      Sample("0x0A0001", "PT-0001", "damping", 20),          Sample("0x0A0003", "0x0A0001", "damping", 30),
      Sample("0x0A0002", "PT-0002", "damping", 40),
  };
  // Appended out of time order: Find orders by the change's time.
  store_->Append({all[3], all[4]});
  store_->Append({all[0], all[1], all[2]});
  struct Case {
    const char* name;
    Query query;
    std::vector<int> expected;  // indexes into `all`
  };
  const std::vector<Case> cases = {
      {"everything", {}, {0, 1, 2, 3, 4}},
      {"a device id (or a tag that reads like one)", {.device = "0x0A0001"}, {0, 2, 3}},
      {"a device id in other letters", {.device = "0x0a0002"}, {1, 4}},
      {"a tag", {.device = "PT-0002"}, {1, 4}},
      {"a tag in other letters is another tag", {.device = "pt-0002"}, {}},
      {"a variable", {.variable = "damping"}, {2, 3, 4}},
      {"since a moment, that moment included", {.since = At(20)}, {2, 3, 4}},
      {"since after the last", {.since = At(41)}, {}},
      {"the newest two, newest last", {.limit = 2}, {3, 4}},
      {"every part at once", {.device = "PT-0001", .variable = "damping", .since = At(5), .limit = 5}, {2}},
      {"an unknown device", {.device = "PT-9999"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Change> expected;
    for (int i : c.expected) expected.push_back(all.at(static_cast<std::size_t>(i)));
    EXPECT_EQ(store_->Find(c.query), expected);
  }
}

TEST_P(StoreTest, OneAppendKeepsAllOfItsChangesOrNone) {
  Change bad = Sample("0x0A0001", "PT-0001", "", 10);  // names no variable
  EXPECT_THROW(store_->Append({Sample("0x0A0001", "PT-0001", "a", 0), bad, Sample("0x0A0001", "PT-0001", "b", 20)}),
               Error);
  Change nul = Sample("0x0A0001", "PT-0001", "c", 30);
  nul.new_value = std::string("x\0y", 3);
  EXPECT_THROW(store_->Append({Sample("0x0A0001", "PT-0001", "d", 0), nul}), Error);
  EXPECT_TRUE(store_->Find({}).empty());
  // The store still takes the next one.
  store_->Append({Sample("0x0A0001", "PT-0001", "a", 0)});
  EXPECT_EQ(store_->Find({}).size(), 1u);
}

TEST_P(StoreTest, KeepsATextThatIsNotUtf8WithEachBadByteReplaced) {
  struct Case {
    std::string given;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"\xff", "\xEF\xBF\xBD"},
      {"ab\xC3", "ab\xEF\xBF\xBD"},                              // cut short at the end
      {"\xC0\xAFx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},                // an overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"Grüße \xF0\x9F\x98\x80", "Grüße \xF0\x9F\x98\x80"},      // UTF-8 stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    Change change = Sample("0x0A0001", c.given, "message", 0);
    change.new_value = c.given;
    store_->Append({change});
    const std::vector<Change> found = store_->Find({.limit = 1});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].tag, c.kept);
    EXPECT_EQ(found[0].new_value, c.kept);
  }
}

TEST_P(StoreTest, AChangeAppendedAgainUnderItsKeyIsKeptOnce) {
  auto& keyed = dynamic_cast<KeyedStore&>(*store_);
  const std::vector<Keyed> first = {{NewChangeKey(), Sample("0x0A0001", "", "a", 0)},
                                    {NewChangeKey(), Sample("0x0A0001", "", "b", 1)}};
  keyed.AppendKeyed(first);
  keyed.AppendKeyed({first[1], {NewChangeKey(), Sample("0x0A0001", "", "c", 2)}});  // a replay and a new one
  const std::vector<Change> found = store_->Find({});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].variable, "a");
  EXPECT_EQ(found[1].variable, "b");
  EXPECT_EQ(found[2].variable, "c");
}

TEST_P(StoreTest, TwoStoresAppendToOneAddressAtOnce) {
  constexpr int kBatches = 40;
  constexpr int kPerBatch = 5;
  auto append = [&](const std::string& device) {
    auto store = OpenStore(url_);
    for (int b = 0; b < kBatches; ++b) {
      std::vector<Change> batch;
      batch.reserve(kPerBatch);
      for (int i = 0; i < kPerBatch; ++i)
        batch.push_back(Sample(device, "", "v" + std::to_string(b * kPerBatch + i), b));
      store->Append(batch);
    }
  };
  std::thread a(append, "0x0A0001");
  std::thread b(append, "0x0A0002");
  a.join();
  b.join();
  for (const char* device : {"0x0A0001", "0x0A0002"}) {
    SCOPED_TRACE(device);
    std::set<std::string> variables;
    for (const Change& c : store_->Find({.device = device})) variables.insert(c.variable);
    EXPECT_EQ(variables.size(), static_cast<std::size_t>(kBatches * kPerBatch));
  }
}

TEST_P(StoreTest, OpenedAgainItHoldsEverything) {
  const std::vector<Change> changes = {Sample("0x0A0001", "PT-1", "a", 0), Sample("0x0A0002", "PT-2", "b", 5)};
  store_->Append(changes);
  store_.reset();
  auto again = OpenStore(url_);
  EXPECT_EQ(again->Find({}), changes);
  again->Append({Sample("0x0A0003", "PT-3", "c", 9)});
  EXPECT_EQ(again->Find({}).size(), 3u);
}

TEST_P(StoreTest, DescribesItsAddress) {
  const std::string shown = store_->Describe();
  EXPECT_EQ(shown, url_);
}

INSTANTIATE_TEST_SUITE_P(Each, StoreTest, ::testing::ValuesIn(testing::StoreKinds()), testing::StoreKindName);

TEST(OpenStore, RefusesWhatItCannotOpenNamingTheAddressWithoutItsPassword) {
  const std::string file = ::testing::TempDir() + "a-file";
  std::ofstream(file) << std::string(4096, 'x');
  struct Case {
    std::string url;
    std::string said;  // part of the message
  };
  const std::vector<Case> cases = {
      {"mysql://db/history", "'mysql://db/history' is no change history address"},
      {"history.sqlite", "no change history address"},
      {"sqlite:", "needs the file's path"},
      {"sqlite:" + file + "/history.sqlite", file},  // its folder cannot be made
      {"sqlite:" + file, "cannot"},                  // no SQLite file
      {"postgresql://op:s3cret@127.0.0.1:1/plant", "postgresql://op@127.0.0.1:1/plant"},
      {"postgres://127.0.0.1:1/plant?user=op&password=s3cret", "password=***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      OpenStore(c.url);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.source(), "history");
      EXPECT_NE(e.description().find(c.said), std::string::npos) << e.description();
      EXPECT_EQ(e.description().find("s3cret"), std::string::npos) << e.description();
    }
  }
}

TEST(WithoutPassword, TakesOutThePasswordAndNothingElse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"postgresql://op:pw@db:5432/plant", "postgresql://op@db:5432/plant"},
      {"postgresql://op@db/plant", "postgresql://op@db/plant"},
      {"postgresql://db/plant?sslmode=require&password=pw&user=op",
       "postgresql://db/plant?sslmode=require&password=***&user=op"},
      {"postgresql://op:p@ss@db/plant", "postgresql://op@db/plant"},
      {"sqlite:/var/lib/plant/a:b@c.sqlite", "sqlite:/var/lib/plant/a:b@c.sqlite"},
  };
  for (const auto& [url, shown] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(WithoutPassword(url), shown);
  }
}

TEST(DefaultStoreUrl, FollowsTheEnvironment) {
  struct Case {
    const char* history;
    const char* data_home;
    const char* home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"postgresql://db/plant", "/x", "/home/op", "postgresql://db/plant"},
      {nullptr, "/srv/data", "/home/op", "sqlite:/srv/data/gnx/history.sqlite"},
      {nullptr, nullptr, "/home/op", "sqlite:/home/op/.local/share/gnx/history.sqlite"},
      {nullptr, "relative/ignored", "/home/op", "sqlite:/home/op/.local/share/gnx/history.sqlite"},
  };
  auto set = [](const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    set("GNX_HISTORY", c.history);
    set("XDG_DATA_HOME", c.data_home);
    set("HOME", c.home);
    EXPECT_EQ(DefaultStoreUrl(), c.expected);
  }
  set("HOME", home.c_str());
  set("XDG_DATA_HOME", nullptr);
}

}  // namespace
}  // namespace gnx::history
