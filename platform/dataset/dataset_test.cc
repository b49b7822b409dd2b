#include "platform/dataset/dataset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

#include "gnx/error.h"
#include "gnx/host.h"
#include "platform/dataset/atomic_write.h"

namespace gnx::dataset {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One file as FormatDataset writes it: ParseDataset reads it and FormatDataset gives back
// the same bytes.
constexpr const char* kGolden = R"({
  "schema": "ddhost-dataset/1",
  "device": {
    "manufacturerId": 90,
    "manufacturer": "Torvik+Almsted",
    "deviceType": 9,
    "deviceName": "Vantoris S / xQV x3x / V7.1",
    "deviceRevision": 7,
    "deviceId": 662316,
    "tag": "PT-101"
  },
  "module": {
    "name": "GNXTAS_H5A090702.so",
    "version": "1.4.188.39"
  },
  "taken": {
    "at": "2026-12-13T06:40:00Z",
    "from": "hartip://127.0.0.1:5094"
  },
  "values": {
    "alarm_selection_code_1": {
      "type": "enumerated",
      "size": 1,
      "value": 1,
      "text": "MIN. ALARM"
    },
    "bias_damped_pressure": {
      "type": "float",
      "value": 0.0123
    },
    "date": {
      "type": "date",
      "value": "2026-01-01"
    },
    "diagnostic_code": {
      "type": "integer",
      "size": 2,
      "value": -2
    },
    "sensor_serial_number_matrix": {
      "type": "unsigned",
      "size": 4,
      "value": 4000000000
    },
    "tag": {
      "type": "packed-ascii",
      "size": 8,
      "value": "PT-101"
    },
    "xy_table_X": {
      "type": "float",
      "value": "nan"
    }
  }
}
)";

TEST(DatasetFile, TheGoldenFileReadsAndWritesBackByteForByte) {
  Dataset d = ParseDataset(kGolden, "golden.json");
  EXPECT_EQ(d.device.manufacturer_id, 90);
  EXPECT_EQ(d.device.device_id, 662316);
  EXPECT_EQ(d.taken.from, "hartip://127.0.0.1:5094");
  ASSERT_EQ(d.values.size(), 7u);
  EXPECT_EQ(d.Find("bias_damped_pressure")->value, Value(0.0123f));
  EXPECT_EQ(d.Find("sensor_serial_number_matrix")->value, Value(std::uint32_t{4000000000u}));
  EXPECT_EQ(d.Find("diagnostic_code")->value.AsLong(), -2);
  EXPECT_EQ(d.Find("alarm_selection_code_1")->text, "MIN. ALARM");
  EXPECT_EQ(d.Find("tag")->type_code, kPackedAscii);
  EXPECT_TRUE(std::isnan(d.Find("xy_table_X")->value.AsDouble()));
  EXPECT_EQ(FormatDataset(d), kGolden);
}

TEST(DatasetFile, EveryFloatReadsBackAsTheSameFloat) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  Dataset d = ParseDataset(kGolden, "golden.json");
  for (int i = 0; i < 2000; ++i) {
    std::uint32_t b = bits(random);
    float f;
    std::memcpy(&f, &b, sizeof f);
    if (!std::isfinite(f)) continue;
    d.values["bias_damped_pressure"].value = Value(f);
    Dataset back = ParseDataset(FormatDataset(d), "again.json");
    ASSERT_EQ(back.Find("bias_damped_pressure")->value, Value(f)) << "bits " << b;
  }
  for (float f : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), -0.0f}) {
    d.values["bias_damped_pressure"].value = Value(f);
    Dataset back = ParseDataset(FormatDataset(d), "again.json");
    EXPECT_TRUE(SameValue(back.Find("bias_damped_pressure")->value, Value(f))) << f;
  }
}

// `kGolden` with one piece replaced.
std::string With(const std::string& from, const std::string& to) {
  std::string s = kGolden;
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

TEST(DatasetFile, WhatIsWrongIsNamedWithTheFile) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "not a data set (JSON)"},
      {"[1, 2]", "a JSON object is wanted"},
      {"{\"schema\": \"ddhost-dump/1\"}", "is \"ddhost-dump/1\", not \"ddhost-dataset/1\""},
      {With("\"schema\": \"ddhost-dataset/1\",", ""), "\"schema\" is missing"},
      {With("\"deviceType\": 9", "\"deviceType\": \"9\""), "\"device\".\"deviceType\": must be a whole number"},
      {With("\"deviceRevision\": 7", "\"deviceRevision\": 300"), "\"device\".\"deviceRevision\": is above 255"},
      {With("\"type\": \"date\"", "\"type\": \"time\""), "`date`: unknown type \"time\""},
      {With("\"size\": 1,", "\"size\": 0,"), "`alarm_selection_code_1`.\"size\": must be 1 to 255"},
      {With("\"size\": 1,", ""), "`alarm_selection_code_1`: \"size\" is missing"},
      {With("\"value\": 1,", "\"value\": 1.5,"), "`alarm_selection_code_1`.\"value\": must be a whole number"},
      {With("\"value\": 1,", "\"value\": 256,"), "256 is above 255, the most its size takes"},
      {With("\"value\": -2", "\"value\": -40000"), "-40000 is below -32768"},
      {With("\"value\": 4000000000", "\"value\": -1"), "-1 is below 0"},
      {With("\"value\": 0.0123", "\"value\": 1e39"), "does not fit a single float"},
      {With("\"value\": 0.0123", "\"value\": \"0.0123\""), "must be a number"},
      {With("\"value\": \"PT-101\"", "\"value\": 101"), "`tag`.\"value\": must be a text"},
      {With("\"tag\": {", "\"tag\": {\"colour\": 1,"), "`tag`: unknown key \"colour\""},
      {With("\"tag\": {", "\"9tag\": 1, \"tag\": {"), "\"9tag\" is no variable name"},
      {With("\"date\": {", "\"tag\": {\"type\": \"date\", \"value\": \"x\"}, \"date\": {"),
       "the key \"tag\" appears twice"},
      {With("\"values\": {", "\"values\": 3, \"x\": {"), "\"values\": must be an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      ParseDataset(c.text, "plant.json");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), StartsWith("plant.json: "));
      EXPECT_THAT(e.description(), HasSubstr(c.error));
    }
  }
}

// A key the file does not know is a mistake (a misspelt key would otherwise be dropped
// without a word), in every object of the file.
TEST(DatasetFile, AnUnknownKeyIsRefusedWhereverItStands) {
  struct Case {
    const char* place;
    std::string text;
    const char* error;
  } cases[] = {
      {"top level", With("\"values\": {", "\"comment\": \"spare\",\n  \"values\": {"),
       "plant.json: unknown key \"comment\""},
      {"device", With("\"deviceId\": 662316,", "\"deviceId\": 662316, \"serial\": 5,"),
       "plant.json: \"device\": unknown key \"serial\""},
      {"module", With("\"version\": \"1.4.188.39\"", "\"version\": \"1.4.188.39\", \"build\": 7"),
       "plant.json: \"module\": unknown key \"build\""},
      {"taken", With("\"from\": \"hartip", "\"by\": \"me\", \"from\": \"hartip"),
       "plant.json: \"taken\": unknown key \"by\""},
      {"value", With("\"value\": -2", "\"value\": -2, \"unit\": \"mbar\""),
       "plant.json: `diagnostic_code`: unknown key \"unit\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    try {
      ParseDataset(c.text, "plant.json");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.description(), c.error);
    }
  }
}

TEST(DatasetFile, CutShortOrGarbledInputIsRefusedWithAnErrorAndNothingElse) {
  const std::string golden = kGolden;
  for (std::size_t n = 0; n + 2 < golden.size(); ++n) {
    EXPECT_THROW(ParseDataset(golden.substr(0, n), "cut.json"), Error) << "cut at " << n;
  }
  std::mt19937 random(11);
  for (int i = 0; i < 3000; ++i) {
    std::string s = golden;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f) s[random() % s.size()] = static_cast<char>(random() % 256);
    try {
      ParseDataset(s, "garbled.json");
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), StartsWith("garbled.json: "));
    }
  }
}

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("atomic_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::filesystem::path dir_;
};

TEST_F(AtomicWriteTest, ReplacesTheFileWholeAndKeepsItsPermissions) {
  const std::string path = (dir_ / "plant.json").string();
  WriteFileAtomically(path, "first");
  ::chmod(path.c_str(), 0640);
  WriteFileAtomically(path, "second, longer");
  EXPECT_EQ(ReadWholeFile(path, 100), "second, longer");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Files(), std::vector<std::string>{"plant.json"}) << "no temporary file left";
}

TEST_F(AtomicWriteTest, AWriteThatCannotBeDoneLeavesEverythingAsItWas) {
  const std::string folder = (dir_ / "plant.json").string();
  std::filesystem::create_directories(folder);
  try {
    WriteFileAtomically(folder, "x");
    ADD_FAILURE() << "wrote over a folder";
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), HasSubstr(folder));
  }
  EXPECT_THROW(WriteFileAtomically((dir_ / "missing" / "plant.json").string(), "x"), Error);
  EXPECT_EQ(Files(), std::vector<std::string>{"plant.json"});
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(AtomicWriteTest, ReadingRefusesWhatIsTooLargeOrMissing) {
  const std::string path = (dir_ / "big.json").string();
  WriteFileAtomically(path, std::string(200, 'x'));
  EXPECT_EQ(ReadWholeFile(path, 200).size(), 200u);
  try {
    ReadWholeFile(path, 199);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), HasSubstr("larger than 199 bytes"));
  }
  EXPECT_THROW(ReadWholeFile((dir_ / "none.json").string(), 10), Error);
  EXPECT_THROW(ReadDatasetFile(dir_.string()), Error);
}

}  // namespace
}  // namespace gnx::dataset
