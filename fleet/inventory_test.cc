/*
 * Tests inventory reading and sharding against real files in a temporary folder. Every test writes
 * to the same inventory.json, so the file name is expected in each error message. One approved
 * golden file exists next to it, while a missing golden file must be refused. The shard tests use
 * a generated inventory of 300 devices. They check that every device falls into exactly one share
 * and that malformed "I/N" texts are refused.
 */
#include "fleet/inventory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "gnx/error.h"

namespace gnx::fleet {
namespace {

class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / "inventory";
    std::filesystem::create_directories(dir_ / "approved");
    // The only golden file that exists; entries naming any other golden file must be refused.
    std::ofstream(dir_ / "approved" / "pt-1.json") << "{}";
  }
  // Overwrites the same inventory.json on each call, so every case in a loop reads only its own
  // text.
  std::string Write(const std::string& text) {
    const auto path = dir_ / "inventory.json";
    std::ofstream(path) << text;
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(InventoryTest, ReadsEntriesAndResolvesGoldenAgainstItsFolder) {
  const Inventory inventory = ReadInventory(Write(R"({"devices": [
      {"uri": "hartip://127.0.0.1:5094?poll=3", "tag": "PT-1", "golden": "approved/pt-1.json"},
      {"uri": "hartip://127.0.0.1:5095"}]})"));
  ASSERT_EQ(inventory.devices.size(), 2U);
  const InventoryDevice& first = inventory.devices[0];
  EXPECT_EQ(first.uri, "hartip://127.0.0.1:5094?poll=3");
  EXPECT_EQ(first.address.poll, 3);
  EXPECT_EQ(first.tag, "PT-1");
  // The stored golden path is resolved against the inventory's folder rather than the current
  // folder.
  EXPECT_EQ(first.golden, (dir_ / "approved" / "pt-1.json").string());
  EXPECT_EQ(inventory.devices[1].index, 1U);
  EXPECT_EQ(inventory.devices[1].golden, "");
  EXPECT_EQ(inventory.devices[1].Describe(), "device 1 (hartip://127.0.0.1:5095)");
}

TEST_F(InventoryTest, RefusesAWrongEntryByItsPositionAndAddress) {
  struct Case {
    const char* text;
    const char* message;  // a part of the error
  };
  // Each case pairs an inventory text with a fragment its error must contain: a JSON syntax error
  // is reported by line, an entry by its position and, once known, its address.
  const Case cases[] = {
      {R"({"devices": [)", "line 1"},
      {"{\n\"devices\": [\n{\"uri\": }]}", "line 3"},
      {R"({"things": []})", R"(expected {"devices": [...]})"},
      {R"({"devices": [{"tag": "A"}]})", "device 0: `uri` is missing"},
      {R"({"devices": [7]})", "device 0: expected an object"},
      {R"({"devices": [{"uri": "hartip://h:1"}, {"uri": "ftp://x"}]})", "device 1 (ftp://x)"},
      {R"({"devices": [{"uri": "hartip://h:1?poll=99"}]})", "device 0 (hartip://h:1?poll=99)"},
      {R"({"devices": [{"uri": "hartip://h:1"}, {"uri": "hartip://h:1?poll=0"}]})",
       "device 1 (hartip://h:1): the same address as device 0"},
      {R"({"devices": [{"uri": "hartip://h:1", "tag": "A"}, {"uri": "hartip://h:2", "tag": "A"}]})",
       "device 1 (hartip://h:2): tag A already names device 0"},
      {R"({"devices": [{"uri": "hartip://h:1", "golden": "approved/none.json"}]})", "none.json not found"},
      {R"({"devices": [{"uri": "hartip://h:1", "tag": 5}]})", "`tag` must be a string"},
      {R"({"devices": [{"uri": "hartip://h:1", "gloden": "x"}]})", "unknown field `gloden`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ReadInventory(Write(c.text));
      ADD_FAILURE() << "accepted";
    } catch (const gnx::Error& e) {
      EXPECT_NE(e.description().find(c.message), std::string::npos) << e.description();
      EXPECT_NE(e.description().find("inventory.json"), std::string::npos) << e.description();
    }
  }
}

TEST(ShardTest, EveryDeviceIsInExactlyOneShare) {
  std::string text = R"({"devices": [)";
  // 300 distinct addresses: six ports, each with poll addresses 0 to 49.
  for (int i = 0; i < 300; ++i) {
    text += (i ? "," : "") + std::string(R"({"uri": "hartip://10.0.0.1:)") + std::to_string(5000 + i / 50) +
            "?poll=" + std::to_string(i % 50) + "\"}";
  }
  const Inventory inventory = ParseInventory(text + "]}", ".", "test");
  for (int count : {1, 2, 3, 7}) {
    SCOPED_TRACE(count);
    std::multiset<std::string> seen;
    for (int index = 1; index <= count; ++index) {
      const auto share = Shard(inventory.devices, {.index = index, .count = count});
      if (count > 1) {
        // With more than one share, no share may hold every device.
        EXPECT_LT(share.size(), inventory.devices.size()) << "share " << index << " holds every device";
      }
      for (const auto& device : share) seen.insert(device.uri);
    }
    // The multiset records repeats, so equal sizes together with a count of 1 for each uri prove
    // that no device is dropped or placed twice.
    ASSERT_EQ(seen.size(), inventory.devices.size());
    for (const auto& device : inventory.devices) EXPECT_EQ(seen.count(device.uri), 1U) << device.uri;
  }
}

TEST(ShardTest, ReadsIOfN) {
  const ShardSpec two = ParseShard("2/3");
  EXPECT_EQ(two.index, 2);
  EXPECT_EQ(two.count, 3);
  // Covers an index of 0, an index above the count, a count of 0, a missing slash, non-numbers,
  // trailing text and a negative index.
  for (const char* bad : {"0/2", "3/2", "1/0", "1", "a/b", "1/2x", "-1/2"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseShard(bad), gnx::Error);
  }
}

}  // namespace
}  // namespace gnx::fleet
