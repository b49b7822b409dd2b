/*
 * Tests the data set verbs. ProgressText is called directly; the other tests run the ddhost
 * program through RunDdhost, mostly against the simulated device, in a fresh temporary directory
 * per test. They check exit codes, standard output and error, and the files written. The dataset
 * show and set tests edit a file that was uploaded first. The last test forks the real program and
 * kills it with SIGKILL at random moments of an upload, to check that the file on disk is always
 * either the old one or a complete new one.
 */
#include "ddhost/dataset_verbs.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "gnx/error.h"
#include "platform/dataset/atomic_write.h"
#include "platform/dataset/dataset.h"
#include "testing/ddhost_runner.h"

namespace gnx::ddhost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DatasetVerbsTest : public ::testing::Test {
 protected:
  // Each test gets a directory named after itself, removed first so files from an earlier run
  // cannot affect this one.
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("dsverbs_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  std::string Path(const char* name) { return (dir_ / name).string(); }
  // Reads at most 1 << 20 bytes (1 MiB) of the file.
  std::string Read(const std::string& path) { return dataset::ReadWholeFile(path, 1 << 20); }

  std::filesystem::path dir_;
};

TEST(DatasetProgress, ABarOnATerminalAndPlainLinesOtherwise) {
  dataset::Progress p{.phase = "reading",
                      .items_done = 31,
                      .items_total = 62,
                      .transactions_done = 23,
                      .transactions_total = 46,
                      .seconds = 0.4149};
  EXPECT_EQ(ProgressText("upload", p, false), "upload: 31/62 items, 23/46 transactions, 0.41 s");
  EXPECT_EQ(ProgressText("upload", p, true), "upload [###############...............] 31/62 items  0.41 s");
  // Done equal to total fills all 30 places.
  p.transactions_done = 46;
  EXPECT_THAT(ProgressText("upload", p, true), HasSubstr("[##############################]"));
  // A total of 0 gives 0 filled places, so all 30 show as '.'.
  p.transactions_total = 0;
  EXPECT_THAT(ProgressText("download", p, true), HasSubstr("[..............................]"));
}

TEST_F(DatasetVerbsTest, UploadWritesTheFileAndSummarisesIt) {
  const std::string file = Path("plant.json");
  Output r = RunDdhost({"upload", file, "--device", "sim", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto summary = nlohmann::json::parse(r.out);
  EXPECT_EQ(summary["schema"], "ddhost-upload/1");
  EXPECT_EQ(summary["items"], 62);
  // A full upload of the simulated device takes more than 30 transactions.
  EXPECT_GT(summary["transactions"].get<int>(), 30);
  EXPECT_TRUE(summary["missing"].empty());
  dataset::Dataset d = dataset::ReadDatasetFile(file);
  EXPECT_EQ(d.taken.from, "sim");
  EXPECT_EQ(d.values.size(), summary["values"].get<std::size_t>());
  // Not on a terminal: no progress while it runs, one summary line on standard error.
  const std::string all = std::to_string(summary["transactions"].get<int>());
  EXPECT_THAT(r.err, HasSubstr("upload: 61/62 items, " + all + "/" + all + " transactions"))
      << "all read but the one the upload hook sets";
  // find and rfind agree only when "upload: " occurs once, so exactly one summary line was
  // printed.
  EXPECT_EQ(r.err.find("upload: "), r.err.rfind("upload: ")) << r.err;
}

TEST_F(DatasetVerbsTest, AnUploadThatFailsLeavesTheOldFile) {
  const std::string file = Path("plant.json");
  dataset::WriteFileAtomically(file, "old\n");
  // Port 1 on localhost gives a device that cannot be reached. The upload must fail with code 1
  // and leave the old contents in place.
  Output r = RunDdhost({"upload", file, "--device", "hartip://127.0.0.1:1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Read(file), "old\n");
}

TEST_F(DatasetVerbsTest, DownloadDiffShowAndSetWorkOnTheFile) {
  const std::string a = Path("a.json");
  const std::string b = Path("b.json");
  // Without --device the address falls back to GNX_DEVICE, else sim.
  ASSERT_EQ(RunDdhost({"upload", a}).code, 0);
  ASSERT_EQ(RunDdhost({"upload", b}).code, 0);

  Output same = RunDdhost({"diff", a, b});
  EXPECT_EQ(same.code, 0) << same.out << same.err;
  EXPECT_THAT(same.out, HasSubstr("no differences"));

  Output set = RunDdhost({"dataset", "set", b, "pressure_damping=2.5", "max_alarm_current=21.5"});
  ASSERT_EQ(set.code, 0) << set.err;
  EXPECT_THAT(set.out, HasSubstr("-> 2.5 s"));
  Output differ = RunDdhost({"diff", a, b});
  // Exit code 1 from diff means the sets differ, not that diff failed.
  EXPECT_EQ(differ.code, 1);
  EXPECT_THAT(differ.out, HasSubstr("[pressure_damping]\n  A: 0.0 s\n  B: 2.5 s"));
  EXPECT_THAT(differ.out, HasSubstr("2 items differ"));
  Output json = RunDdhost({"diff", a, "device", "--json"});
  // "device" uploads from a fresh simulator, which keeps nothing from earlier runs, so it matches
  // a.
  EXPECT_EQ(json.code, 0) << "a fresh upload of the same factory device";

  const std::string before = Read(b);
  // One refused assignment rejects the whole command, so the valid pressure_damping=1 is not kept
  // either.
  Output refused = RunDdhost({"dataset", "set", b, "pressure_damping=1", "measured_parameter=3"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_THAT(refused.err, HasSubstr("`measured_parameter` is read-only in the offline menus"));
  EXPECT_EQ(Read(b), before) << "nothing of a refused edit is kept";
  // An assignment without '=' is a usage error, exit 2.
  EXPECT_EQ(RunDdhost({"dataset", "set", b, "pressure_damping"}).code, 2);

  Output show = RunDdhost({"dataset", "show", b});
  ASSERT_EQ(show.code, 0) << show.err;
  EXPECT_THAT(show.out, HasSubstr("CALIBRATION"));
  EXPECT_THAT(show.out, HasSubstr("[measured_parameter, read-only]"));

  Output down = RunDdhost({"download", b, "--json"});
  ASSERT_EQ(down.code, 0) << down.err;
  auto summary = nlohmann::json::parse(down.out);
  EXPECT_TRUE(summary["complete"].get<bool>());
  EXPECT_THAT(summary["written"].dump(), HasSubstr("pressure_damping"));

  Output bad = RunDdhost({"diff", a, Path("missing.json")});
  // For diff any failure, here a missing file, is exit 2, since 1 means the sets differ.
  EXPECT_EQ(bad.code, 2);
  EXPECT_THAT(bad.err, HasSubstr("missing.json"));
}

// A unit set offline converts the values that follow it, one line each, and the file then
// downloads whole (it used to relabel 1000 mbar as 1000 bar and stop at the range).
TEST_F(DatasetVerbsTest, SettingAUnitConvertsItsValuesAndTheFileDownloadsWhole) {
  const std::string file = Path("plant.json");
  ASSERT_EQ(RunDdhost({"upload", file}).code, 0);
  Output set = RunDdhost({"dataset", "set", file, "pressure_unit_edit=bar"});
  ASSERT_EQ(set.code, 0) << set.err;
  // Setting the unit converts the values that depend on it, for example 1000 mbar to 1 bar and
  // 2000 mbar to 2 bar.
  EXPECT_THAT(set.out, HasSubstr("SELECT PRESS.UNIT: 8 (mbar) -> 7 (bar)\n"));
  EXPECT_THAT(set.out, HasSubstr("SET 20 mA VALUE: 1000.0000 mbar -> 1.0000 bar\n"));
  EXPECT_THAT(set.out, HasSubstr("HIGH SENSOR LIMIT: 2000.0000 mbar -> 2.0000 bar\n"));
  // The stored range value itself is converted to 1.0 and not only relabelled.
  EXPECT_EQ(dataset::ReadDatasetFile(file).Find("upper_range_value")->value, Value(1.0f));

  Output down = RunDdhost({"download", file, "--json"});
  ASSERT_EQ(down.code, 0) << down.out << down.err;
  auto summary = nlohmann::json::parse(down.out);
  EXPECT_TRUE(summary["complete"].get<bool>());
  EXPECT_TRUE(summary["notWritten"].empty());

  const std::string before = Read(file);
  // An unknown unit is refused with exit 1, and the file stays byte for byte as it was.
  Output refused = RunDdhost({"dataset", "set", file, "pressure_unit_edit=fathoms"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(Read(file), before);
}

TEST_F(DatasetVerbsTest, DownloadRefusesAFileOfAnotherDeviceTypeUnlessForced) {
  const std::string file = Path("foreign.json");
  ASSERT_EQ(RunDdhost({"upload", file}).code, 0);
  dataset::Dataset d = dataset::ReadDatasetFile(file);
  // Writes a device type the simulated device does not have; its own type, 9, appears in the
  // expected message.
  d.device.device_type = 12;
  dataset::WriteDatasetFile(file, d);
  Output r = RunDdhost({"download", file});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("device type 12 in the data set, 9 on the device (--force to go on)"));
  EXPECT_EQ(RunDdhost({"download", file, "--force"}).code, 0);
}

TEST_F(DatasetVerbsTest, ReportWritesAPageOnlineAndOffline) {
  const std::string file = Path("plant.json");
  ASSERT_EQ(RunDdhost({"upload", file}).code, 0);
  const std::string offline = Path("offline.html");
  const std::string online = Path("online.html");
  ASSERT_EQ(RunDdhost({"report", "--dataset", file, "--html", offline}).code, 0);
  Output r = RunDdhost({"report", "--html", online});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(Read(offline), HasSubstr("(offline)"));
  EXPECT_THAT(Read(offline), HasSubstr("data set"));
  EXPECT_THAT(Read(online), HasSubstr("<td>read</td>"));
  // The online page must contain no script element.
  EXPECT_THAT(Read(online), Not(HasSubstr("<script")));
}

// A real ddhost killed at random moments of its upload: the file is always the old one or a
// complete new one.
TEST_F(DatasetVerbsTest, SigkillDuringUploadsLeavesTheOldFileOrACompleteNewOne) {
  const std::string file = Path("plant.json");
  ASSERT_EQ(RunDdhost({"upload", file}).code, 0);
  dataset::Dataset old = dataset::ReadDatasetFile(file);
  old.device.tag = "OLD";
  dataset::WriteDatasetFile(file, old);
  const std::string old_text = Read(file);

  // The child sends standard output and error to /dev/null and executes the built ddhost program;
  // _exit(127) runs only if execl returns.
  auto start = [&] {
    pid_t pid = fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(GNX_DDHOST_FILE, GNX_DDHOST_FILE, "upload", file.c_str(), "--device", "sim", nullptr);
      ::_exit(127);
    }
    return pid;
  };
  // How long one whole upload takes: the kills fall anywhere within it.
  auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  ::waitpid(start(), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto whole = std::chrono::steady_clock::now() - t0;
  // The timing run replaced the file, so the file tagged OLD is put back.
  dataset::WriteDatasetFile(file, old);

  // A fixed seed makes the kill delays the same on every test run.
  std::mt19937 random(42);
  int old_seen = 0, new_seen = 0;
  for (int run = 0; run < 24; ++run) {
    pid_t pid = start();
    // Each delay is drawn uniformly from zero to the length of the measured upload, in
    // microseconds.
    std::uniform_int_distribution<long> delay(0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    const std::string now = Read(file);
    // Any content other than the exact old text must parse as a whole data set, or ParseDataset
    // throws and the test fails.
    if (now == old_text) {
      ++old_seen;
      continue;
    }
    dataset::Dataset d = dataset::ParseDataset(now, file);  // throws for a partial file
    EXPECT_EQ(d.values.size(), old.values.size()) << "run " << run;
    EXPECT_NE(d.device.tag, "OLD");
    ++new_seen;
    // Put the old file back so each run starts from the file tagged OLD.
    dataset::WriteDatasetFile(file, old);
  }
  EXPECT_EQ(old_seen + new_seen, 24);
  // Records how often each outcome occurred, without setting a required split between them.
  RecordProperty("old", old_seen);
  RecordProperty("new", new_seen);
}

}  // namespace
}  // namespace gnx::ddhost
