#include "ddhost/fleet_verbs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ddhost/failure.h"
#include "testing/ddhost_runner.h"
#include "testing/ddsim_process.h"

namespace gnx::ddhost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Ddsim = gnx::testing::DdsimProcess;

// Three transmitters on their own ddsim processes, each uploaded as its approved data set, and
// an inventory of them.
class FleetDriftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / "drift";
    std::filesystem::create_directories(dir_ / "approved");
    for (int i = 0; i < 3; ++i) {
      sims_.push_back(std::make_unique<Ddsim>(std::vector<std::string>{
          "--hartip", "127.0.0.1:0", "--device-id", std::to_string(300 + i), "--tag", "PT-" + std::to_string(i)}));
      uris_.push_back("hartip://" + Ddsim::HartIpAt(sims_.back()->ReadyLine()));
      const std::string golden = (dir_ / "approved" / ("pt-" + std::to_string(i) + ".json")).string();
      const Output up = RunDdhost({"upload", golden, "--device", uris_.back()});
      ASSERT_EQ(up.code, kExitOk) << up.err;
    }
  }
  // The inventory of the devices `which`, each with its golden file unless `golden` is false.
  std::string Inventory(const std::vector<int>& which, bool golden = true) {
    nlohmann::json devices = nlohmann::json::array();
    for (int i : which) {
      nlohmann::json entry{{"uri", uris_.at(i)}, {"tag", "PT-" + std::to_string(i)}};
      if (golden) entry["golden"] = "approved/pt-" + std::to_string(i) + ".json";
      devices.push_back(entry);
    }
    std::string path = (dir_ / "inventory.json").string();
    std::ofstream(path) << nlohmann::json{{"devices", devices}}.dump();
    return path;
  }

  std::filesystem::path dir_;
  std::vector<std::unique_ptr<Ddsim>> sims_;
  std::vector<std::string> uris_;
};

TEST_F(FleetDriftTest, ListsTheOneDeviceChangedAndExitsOne) {
  const std::string inventory = Inventory({0, 1, 2});
  Output same = RunDdhost({"fleet", "drift", "--inventory", inventory});
  EXPECT_EQ(same.code, kExitOk) << same.out << same.err;
  EXPECT_THAT(same.out, HasSubstr("3 devices: 0 drifted, 0 not compared"));

  ASSERT_EQ(RunDdhost({"write", "--device", uris_[1], "pressure_damping=2.5"}).code, kExitOk);
  const std::string html = (dir_ / "drift.html").string();
  Output drifted = RunDdhost({"fleet", "drift", "--inventory", inventory, "--html", html, "--concurrency", "3"});
  EXPECT_EQ(drifted.code, kExitFailure) << drifted.err;
  EXPECT_THAT(drifted.out, HasSubstr(uris_[1] + " PT-1: 1 items differ"));
  EXPECT_THAT(drifted.out, HasSubstr("[pressure_damping]: approved 0.0 s, device 2.5 s"));
  EXPECT_THAT(drifted.out, HasSubstr(uris_[0] + " PT-0: as approved"));
  EXPECT_THAT(drifted.out, HasSubstr(uris_[2] + " PT-2: as approved"));
  std::ifstream page(html);
  const std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, HasSubstr("pressure_damping"));
  EXPECT_THAT(text, HasSubstr("1 drifted"));

  Output json = RunDdhost({"fleet", "drift", "--inventory", inventory, "--json"});
  EXPECT_EQ(json.code, kExitFailure);
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["schema"], "ddhost-fleet-drift/1");
  ASSERT_EQ(doc["devices"].size(), 3U);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(doc["devices"][i]["uri"], uris_[i]) << "the inventory's order";
    EXPECT_EQ(doc["devices"][i]["drifted"], i == 1);
  }
  EXPECT_EQ(doc["devices"][1]["differences"][0]["name"], "pressure_damping");
}

TEST_F(FleetDriftTest, ADeviceNotComparedWinsOverDrift) {
  ASSERT_EQ(RunDdhost({"write", "--device", uris_[0], "pressure_damping=2.5"}).code, kExitOk);
  ASSERT_EQ(sims_[2]->Stop(), 0);
  Output r = RunDdhost({"fleet", "drift", "--inventory", Inventory({0, 1, 2}), "--timeout", "0.3"});
  EXPECT_EQ(r.code, kExitUsage) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(uris_[2] + " PT-2: not compared: "));
  EXPECT_THAT(r.out, HasSubstr("3 devices: 1 drifted, 1 not compared"));
}

TEST_F(FleetDriftTest, TheCommonGoldenServesDevicesWithoutTheirOwn) {
  const std::string inventory = Inventory({0, 2}, false);
  Output none = RunDdhost({"fleet", "drift", "--inventory", inventory});
  EXPECT_EQ(none.code, kExitUsage);
  EXPECT_THAT(none.out, HasSubstr("no approved data set"));
  // PT-0's data set against PT-2: they differ in the tag and the device id alone, if at all.
  Output common = RunDdhost(
      {"fleet", "drift", "--inventory", inventory, "--golden", (dir_ / "approved" / "pt-0.json").string(), "--json"});
  const auto doc = nlohmann::json::parse(common.out);
  EXPECT_EQ(doc["devices"][0]["drifted"], false) << common.out;
  EXPECT_EQ(doc["devices"][1]["drifted"], true) << common.out;
  EXPECT_EQ(common.code, kExitFailure);
}

TEST(FleetVerbsTest, AWrongInventoryIsAUsageErrorNamingTheEntry) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "bad-inventory.json";
  std::ofstream(path) << R"({"devices": [{"uri": "hartip://127.0.0.1:1"}, {"tag": "X"}]})";
  for (const char* verb : {"poll", "drift"}) {
    SCOPED_TRACE(verb);
    Output r = RunDdhost({"fleet", verb, "--inventory", path.string()});
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_THAT(r.err, HasSubstr("device 1: `uri` is missing"));
  }
  std::ofstream(path) << R"({"devices": [{"uri": "hartip://127.0.0.1:1"}]})";
  Output shard = RunDdhost({"fleet", "poll", "--inventory", path.string(), "--shard", "3/2"});
  EXPECT_EQ(shard.code, kExitUsage);
  EXPECT_THAT(shard.err, HasSubstr("--shard '3/2'"));
}

}  // namespace
}  // namespace gnx::ddhost
