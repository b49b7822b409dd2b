#include "ddhost/history_verb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "ddhost/failure.h"
#include "platform/history/history.h"
#include "testing/ddhost_runner.h"
#include "testing/history_stores.h"

namespace gnx::ddhost {
namespace {

using history::Change;
using std::chrono::system_clock;

// 2026-12-13T08:15:02.250Z and moments after it.
system_clock::time_point At(std::int64_t ms_after = 0) {
  return system_clock::time_point(std::chrono::milliseconds(1797149702250 + ms_after));
}

// A store filled with three changes of two devices.
class HistoryVerbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = testing::FreshSqliteUrl(::testing::UnitTest::GetInstance()->current_test_info()->name());
    history::OpenStore(url_)->Append(changes_);
  }
  Output History(std::vector<std::string> args) {
    if (std::find(args.begin(), args.end(), "--history") == args.end()) args.insert(args.begin(), {"--history", url_});
    args.insert(args.begin(), "history");
    return RunDdhost(args);
  }
  // The variables of the changes `args` list, from the JSON document.
  std::vector<std::string> Variables(const std::vector<std::string>& args) {
    std::vector<std::string> with_json = args;
    with_json.emplace_back("--json");
    const Output o = History(with_json);
    EXPECT_EQ(o.code, 0) << o.err;
    std::vector<std::string> variables;
    const nlohmann::json doc = nlohmann::json::parse(o.out);
    for (const auto& c : doc.at("changes")) {
      variables.push_back(c.at("variable").get<std::string>());
    }
    return variables;
  }

  std::string url_;
  const std::vector<Change> changes_ = {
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
      {.at = At(60'000),
       .device_id = "0x0A1B2D",
       .tag = "",
       .variable = "message",
       .old_value = "",
       .new_value = "Pump \"A\", north",
       .unit = "",
       .verb = "write",
       .user = "jörg",
       .response_code = 7},
      {.at = At(3'600'000),
       .device_id = "0x0A1B2C",
       .tag = "PT-0001",
       .variable = "damping",
       .old_value = "0.5",
       .new_value = "2.0",
       .unit = "s",
       .verb = "serve",
       .user = "operator",
       .response_code = 300},
  };
};

TEST_F(HistoryVerbTest, ShowsATableForPeople) {
  const Output o = History({});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "TIME (UTC)                DEVICE    TAG      VARIABLE           CHANGE                       VERB      "
            "USER      RESPONSE\n"
            "2026-12-13T08:15:02.250Z  0x0A1B2C  PT-0001  upper_range_value  100.000 mbar → 250.000 mbar  download  "
            "operator  0 success\n"
            "2026-12-13T08:16:02.250Z  0x0A1B2D  -        message            ? → Pump \"A\", north          write     "
            "jörg      7 in write-protect mode\n"
            "2026-12-13T09:15:02.250Z  0x0A1B2C  PT-0001  damping            0.5 s → 2.0 s                serve     "
            "operator  300\n");
}

TEST_F(HistoryVerbTest, GivesTheJsonDocumentWithEveryField) {
  const Output o = History({"--json", "--device", "0x0A1B2D"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(nlohmann::json::parse(o.out), nlohmann::json::parse(R"({
    "schema": "ddhost-history/1",
    "store": ")" + url_ + R"(",
    "query": {"device": "0x0A1B2D", "variable": null, "since": null, "limit": null},
    "changes": [{"time": "2026-12-13T08:16:02.250Z", "deviceId": "0x0A1B2D", "tag": null, "variable": "message",
                 "oldValue": null, "newValue": "Pump \"A\", north", "unit": null, "verb": "write", "user": "jörg",
                 "responseCode": 7, "responseText": "in write-protect mode"}]})"));
}

TEST_F(HistoryVerbTest, ExportsCsvQuotedWhereAFieldNeedsIt) {
  const Output o = History({"--csv", "--limit", "2"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "time,device_id,tag,variable,old_value,new_value,unit,verb,user,response_code,response_text\r\n"
            "2026-12-13T08:16:02.250Z,0x0A1B2D,,message,,\"Pump \"\"A\"\", north\",,write,jörg,7,"
            "in write-protect mode\r\n"
            "2026-12-13T09:15:02.250Z,0x0A1B2C,PT-0001,damping,0.5,2.0,s,serve,operator,300,\r\n");
}

TEST_F(HistoryVerbTest, FiltersByDeviceVariableTimeAndCount) {
  ::setenv("TZ", "UTC+2", 1);  // local time two hours behind UTC
  ::tzset();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, {"upper_range_value", "message", "damping"}},
      {{"--device", "PT-0001"}, {"upper_range_value", "damping"}},
      {{"--device", "0x0a1b2d"}, {"message"}},
      {{"--variable", "damping"}, {"damping"}},
      {{"--since", "2026-12-13T08:16:02.250Z"}, {"message", "damping"}},
      {{"--since", "2026-12-13T08:16:02.251Z"}, {"damping"}},
      {{"--since", "2026-12-13 06:16Z"}, {"upper_range_value", "message", "damping"}},
      {{"--since", "2026-12-13T10:16:03+02:00"}, {"damping"}},
      {{"--since", "2026-12-13T06:16:03"}, {"damping"}},  // local: 08:16:03 UTC
      {{"--since", "2026-12-14"}, {}},
      {{"--limit", "1"}, {"damping"}},
      {{"--device", "PT-0001", "--limit", "1", "--since", "2026-12-13"}, {"damping"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Variables(c.args), c.expected);
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(HistoryVerbTest, RefusesWhatItCannotActOn) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"--since", "yesterday"}, kExitUsage, "--since 'yesterday' is no time"},
      {{"--since", "2026-02-30"}, kExitUsage, "is no time"},
      {{"--since", "2026-12-13T24:00Z"}, kExitUsage, "is no time"},
      {{"--json", "--csv"}, kExitUsage, "excludes"},
      {{"--limit", "0"}, kExitUsage, "--limit"},
      {{"--history", "postgresql://op:s3cret@127.0.0.1:1/plant"},
       kExitFailure,
       "cannot reach the change history postgresql://op@127.0.0.1:1/plant"},
      {{"--history", "ftp://plant"}, kExitFailure, "no change history address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Output o = History(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("s3cret"), std::string::npos) << o.err;
  }
}

TEST_F(HistoryVerbTest, ReadsTheStoreGnxHistoryNamesAndMakesNoFileWhereThereIsNone) {
  ::setenv("GNX_HISTORY", url_.c_str(), 1);
  Output o = RunDdhost({"history", "--variable", "damping", "--csv"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find(",damping,0.5,2.0,"), std::string::npos) << o.out;

  const std::string absent = ::testing::TempDir() + "nowhere/history.sqlite";
  ::setenv("GNX_HISTORY", ("sqlite:" + absent).c_str(), 1);
  o = RunDdhost({"history"});
  ::unsetenv("GNX_HISTORY");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("no change history at sqlite:" + absent + " yet"), std::string::npos) << o.err;
  EXPECT_FALSE(std::filesystem::exists(absent));
}

}  // namespace
}  // namespace gnx::ddhost
