/*
 * Tests Upload and Download end to end against the simulated device reached through `Line`, a
 * transport that records every request and decoded frame and can be set to fall silent, refuse one
 * parameter's command 145 writes, or OR device-status bits into one command's replies. The
 * `TransferTest` fixture starts a device and its line, and `Connect` gives each transfer a fresh
 * host and session with the recorded traffic cleared, so each test inspects only the transfer that
 * follows. Helpers read and set device parameters directly on the simulated device, bypassing the
 * line, to check what a download left behind.
 */
#include "platform/dataset/transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "gnx/error.h"
#include "hart/codec.h"
#include "hart/frame.h"
#include "platform/dataset/atomic_write.h"
#include "platform/methods/services.h"
#include "sim/in_process.h"
#include "testing/host_fixture.h"

namespace gnx::dataset {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The embedded device behind a line that notes every request, can fall silent after a
// number of requests and can refuse one parameter's writes.
class Line final : public hart::Transport {
 public:
  explicit Line(hart::Transport& inner) : inner_(inner) {}
  hart::TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds timeout,
                                const hart::AbortCheck& aborted) override {
    hart::Frame frame = hart::DecodeFrame(request);
    // `silent_after` N lets N requests through and then returns an empty result, recording
    // nothing. With 1, only command 0 gets through, so Upload has `sent` = 1 and fails with "after
    // 1 of".
    if (silent_after >= 0 && static_cast<int>(requests.size()) >= silent_after) return {};
    requests.emplace_back(request.begin(), request.end());
    frames.push_back(frame);
    // A refused write is recorded in `frames` before it returns, so `Writes()` still shows it, but
    // it never reaches the inner device, which keeps its value.
    if (refuse_parameter >= 0 && frame.command == 145 && !frame.data.empty() && frame.data[0] == refuse_parameter) {
      // Response code 3: "passed parameter too large".
      return {.status = hart::TransferStatus::kReply,
              .frame = hart::EncodeFrame(hart::MakeReply(frame, 3, 0)),
              .error = {}};
    }
    hart::TransferResult reply = inner_.Transfer(request, timeout, aborted);
    // Bits are ORed into the reply's second data byte, the device-status byte, after the real
    // device answered. They only add to what the device itself set.
    if (raise_status != 0 && frame.command == raise_status_on && reply.status == hart::TransferStatus::kReply) {
      hart::Frame answer = hart::DecodeFrame(reply.frame);
      // Guards replies too short to carry a status byte.
      if (answer.data.size() >= 2) answer.data[1] |= raise_status;
      reply.frame = hart::EncodeFrame(answer);
    }
    return reply;
  }
  std::string Describe() const override { return "line"; }

  // Commands that change the device: every write of the download and the hooks.
  std::vector<hart::Frame> Writes() const {
    std::vector<hart::Frame> out;
    for (const auto& f : frames) {
      // These are the commands that change the device. Filtering `frames` on them leaves out every
      // read of the transfer.
      if (f.command == 17 || f.command == 18 || f.command == 34 || f.command == 145) out.push_back(f);
    }
    return out;
  }

  std::vector<std::vector<std::uint8_t>> requests;
  std::vector<hart::Frame> frames;
  // -1 (or 0 for the status bits) leaves the line passing everything through untouched.
  int silent_after = -1;
  int refuse_parameter = -1;
  // Device-status bits added to every reply to one command.
  std::uint8_t raise_status = 0;
  std::uint8_t raise_status_on = 0;

 private:
  hart::Transport& inner_;
};

class TransferTest : public testing::HostTest {
 protected:
  // The module facts are read once from the module's kernel information and shared by every
  // transfer of a test.
  TransferTest() : facts_(ReadModuleFacts(module_->kernel_information())) {}
  void TearDown() override { EndSession(); }  // before the line goes

  void StartLine(sim::Config config = {}) {
    StartDevice(std::move(config));
    // Each `StartLine` wraps the newly started device's line, so a test that restarts with another
    // `sim::Config` also gets a fresh, empty recorder.
    line_ = std::make_unique<Line>(sim_line());
  }
  // A new host and session on the device, as a new ddhost run has.
  session::Session& Connect() {
    if (!line_) StartLine();
    NewHost();
    session::SessionOptions o = SessionDefaults();
    // Zero retries means each transaction is sent once. The tests that compare `transactions` with
    // `requests.size()` and check for duplicate requests depend on that.
    o.engine.retries = 0;
    StartSession(o, line_.get());
    // Cleared after the session starts, so the recorded traffic is only the next transfer's,
    // starting with its command 0.
    line_->requests.clear();
    line_->frames.clear();
    return *session_;
  }
  UploadResult DoUpload(TransferOptions options = {}) {
    options.from = "sim";
    // The fixed clock makes `taken.at` predictable: 1'800'000'000 seconds after the epoch is
    // "2027-01-15T08:00:00Z".
    options.clock = &taken_at_;
    return Upload(Connect(), facts_, options);
  }
  // No clock is passed here, so the download times itself on the session's clock.
  DownloadResult DoDownload(const Dataset& d, const TransferOptions& options = {}) {
    return Download(Connect(), facts_, d, options);
  }
  // The device's own value of a parameter (command 144), as an integer.
  std::uint32_t DeviceParameter(std::uint8_t number) {
    sim::Reply r = device_->Execute(hart::MasterRole::kPrimary, 144, std::vector<std::uint8_t>{number});
    EXPECT_EQ(r.code, 0);
    std::uint32_t v = 0;
    // The value is taken from the reply's bytes from the third on, big-endian. For example, 0x03
    // then 0x47 gives 839.
    for (std::size_t i = 2; i < r.data.size(); ++i) v = (v << 8) | r.data[i];
    return v;
  }
  void SetLocking(std::uint16_t code) {
    // The code goes out big-endian after the two leading bytes: 839 becomes 0x03, 0x47.
    std::vector<std::uint8_t> data{153, 250, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
    ASSERT_EQ(device_->Execute(hart::MasterRole::kPrimary, 145, data).code, 0);
  }

  ModuleFacts facts_;
  // The data set's time: nothing sleeps on it.
  hart::ManualClock taken_at_{hart::Clock::Wall(std::chrono::seconds(1'800'000'000))};
  std::unique_ptr<Line> line_;
};

constexpr std::uint8_t kLockingParameter = 153;

TEST_F(TransferTest, UploadReadsEveryItemOfTheListWithNoTransactionTwice) {
  UploadResult up = DoUpload();
  EXPECT_EQ(up.items, 62) << "64 entries, two variables listed twice";
  EXPECT_THAT(up.missing, IsEmpty());
  // Command 0 counts as a transaction, and `Connect` cleared the earlier traffic, so the two
  // counts must match exactly.
  EXPECT_EQ(up.transactions, static_cast<int>(line_->requests.size()));
  std::set<std::vector<std::uint8_t>> distinct(line_->requests.begin(), line_->requests.end());
  // A set drops equal requests, so any request sent twice would make it smaller than the list.
  EXPECT_EQ(distinct.size(), line_->requests.size()) << "a request sent twice";
  EXPECT_EQ(line_->frames.front().command, 0);

  const Dataset& d = up.dataset;
  for (const auto& v : MenuVariables(*host_, facts_.upload_menu)) {
    SCOPED_TRACE(v.name);
    EXPECT_NE(d.Find(v.name), nullptr);
  }
  // The hook's work and a post-read action's, the units, the texts and the identity.
  ASSERT_NE(d.Find("instr_and_softw_no_ENUM"), nullptr);
  EXPECT_EQ(d.Find("instr_and_softw_no_ENUM")->value.AsLong(), 7371);
  EXPECT_NE(d.Find("percent_unit"), nullptr) << "the unit of three items";
  EXPECT_EQ(d.Find("pressure_unit_edit")->text, "mbar");
  EXPECT_EQ(d.Find("alarm_selection_code_1")->text, "MIN. ALARM");
  EXPECT_EQ(d.Find("upper_range_value")->value.AsDouble(), 1000.0);
  EXPECT_EQ(d.Find("tag")->value.AsString(), "VANTORIS");
  EXPECT_EQ(d.device.manufacturer_id, 0x5A);
  EXPECT_EQ(d.device.device_type, 9);
  EXPECT_EQ(d.device.device_revision, 7);
  EXPECT_EQ(d.device.device_id, device_->identity().device_id);
  EXPECT_EQ(d.device.tag, "VANTORIS");
  EXPECT_EQ(d.module.version, "1.4.188.39");
  EXPECT_EQ(d.taken.at, "2027-01-15T08:00:00Z");
  EXPECT_EQ(d.taken.from, "sim");
  EXPECT_THAT(d.values, Not(Contains(::testing::Key("sync_units_edit")))) << "a host marker is no setting";
}

TEST_F(TransferTest, UploadTellsItsProgressAfterEveryTransaction) {
  std::vector<Progress> seen;
  UploadResult up = DoUpload({.progress = [&](const Progress& p) { seen.push_back(p); }});
  // Upload reports once after command 0 and once after each plan step, giving 1 + plan size calls,
  // the same as `transactions`.
  ASSERT_EQ(static_cast<int>(seen.size()), up.transactions);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].transactions_done, seen[i - 1].transactions_done + 1);
    EXPECT_GE(seen[i].items_done, seen[i - 1].items_done);
    EXPECT_EQ(seen[i].transactions_total, up.transactions);
  }
  // The last report comes before the post-read actions and the `__GNX__post_upload` hook run, so
  // the item only the hook sets is not yet counted.
  EXPECT_EQ(seen.back().items_done, up.items - 1) << "all read but the one only the hook sets";
  EXPECT_EQ(seen.back().items_total, up.items);
}

TEST_F(TransferTest, ADeviceThatFallsSilentStopsTheUploadAndTheOldFileStays) {
  const std::string path = ::testing::TempDir() + "/silent_upload.json";
  const std::string old = "the old file\n";
  struct Case {
    int silent_after;
    const char* how_far;
  } cases[] = {
      {1, "after 1 of"},
      {20, "after 20 of"},
      {45, "after 45 of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how_far);
    WriteFileAtomically(path, old);
    Connect();
    line_->silent_after = c.silent_after;
    try {
      UploadToFile(*session_, facts_, {}, path);
      ADD_FAILURE() << "the upload went through";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(c.how_far));
      EXPECT_THAT(e.description(), HasSubstr("items read"));
    }
    // `UploadToFile` writes only after `Upload` returns, and the throw comes first, so the old
    // contents remain.
    EXPECT_EQ(ReadWholeFile(path, 1000), old);
    line_->silent_after = -1;
  }
  // Nothing else beside it either.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(::testing::TempDir())) {
    files += entry.path().filename().string().find("silent_upload") != std::string::npos;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(TransferTest, DownloadStopsWithTheHooksTextAndWritesNothing) {
  Dataset taken = DoUpload().dataset;
  struct Case {
    const char* name;
    sim::Config device;
    std::int32_t abort_value;
    const char* text;
  } cases[] = {
      {"write-protected", {.write_protect = true}, 1, "Download aborted, device is in write protect mode."},
      {"software 7.2 for a data set of 7.1",
       {.instr_and_softw_no = 7372},
       2,
       "Download aborted, the connected device does not match to the current DTM version."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartLine(c.device);
    // `DoDownload` reconnects, which clears the frames, so `Writes()` below sees only this
    // download's traffic.
    DownloadResult r = DoDownload(taken);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.abort_value, c.abort_value);
    EXPECT_EQ(r.stopped, c.text);
    EXPECT_THAT(r.written, IsEmpty());
    // When a hook stops the download, `not_written` is the whole planned list, so any planned item
    // appears there.
    EXPECT_THAT(r.not_written, Contains("pressure_damping"));
    EXPECT_THAT(line_->Writes(), IsEmpty()) << "a write reached the device";
  }
}

TEST_F(TransferTest, AbortTextsFollowTheUsersLanguage) {
  Dataset taken = DoUpload().dataset;
  StartLine({.write_protect = true});
  Connect();
  session::SessionOptions o;
  o.language = "de";
  o.engine.timeout = std::chrono::milliseconds(100);
  o.clock = &delays_;
  // A second session is built by hand on the same host and line to get another language. The
  // fixture's session is left untouched.
  session::Session german(*host_, *line_, o);
  DownloadResult r = Download(german, facts_, taken, {});
  EXPECT_EQ(r.stopped, "Download abgebrochen: Schreibschutz aktiv");
}

TEST_F(TransferTest, ACompleteDownloadLeavesTheDevicesLockingAsItWas) {
  Dataset taken = DoUpload().dataset;
  // 0 is included, so a locking of zero must also come back exactly as it was.
  for (std::uint16_t locking : {std::uint16_t{100}, std::uint16_t{839}, std::uint16_t{0}}) {
    SCOPED_TRACE(locking);
    SetLocking(locking);
    DownloadResult r = DoDownload(taken);
    EXPECT_TRUE(r.complete) << r.stopped;
    EXPECT_EQ(DeviceParameter(kLockingParameter), locking);
    // The release code went out before the writes and the device's own value after them.
    auto writes = line_->Writes();
    // At least three writes: the release code, at least one item write, and the locking put back.
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes.front().data[0], kLockingParameter);
    EXPECT_EQ(writes.back().data[0], kLockingParameter);
  }
}

TEST_F(TransferTest, DownloadWritesTheListsWritableItemsOnceEachGroupedByTransaction) {
  Dataset taken = DoUpload().dataset;
  DownloadResult r = DoDownload(taken);
  ASSERT_TRUE(r.complete) << r.stopped;
  for (const char* item : {"tag", "descriptor", "date", "message", "pressure_damping", "lower_range_value",
                           "upper_range_value", "pressure_unit_edit", "display_at_04_OFFLINE", "user_text"}) {
    EXPECT_THAT(r.written, Contains(item));
  }
  // Read-only anywhere in the list, read-only by handling, or written by no command.
  for (const char* item : {"security_locking", "zero_correction", "sensor_pressure_min", "measured_parameter",
                           "device_id", "software_revision", "instr_and_softw_no_ENUM"}) {
    EXPECT_THAT(r.written, Not(Contains(item)));
    EXPECT_THAT(r.skipped, Contains(item));
  }
  int tag_writes = 0;
  for (const auto& f : line_->Writes()) tag_writes += f.command == 18;
  // `PlanWrites` merges items whose plan has the same command, transaction and index into one
  // group, sent as one request.
  EXPECT_EQ(tag_writes, 1) << "tag, descriptor and date go in one command 18";
}

TEST_F(TransferTest, AFailedWriteStopsPutsTheLockingBackAndSaysWhatWasWritten) {
  Dataset taken = DoUpload().dataset;
  SetLocking(100);
  Connect();
  // The refused write fails with response code 3 and stops the remaining writes. The locking still
  // goes back.
  line_->refuse_parameter = 1;  // lower_range_value
  DownloadResult r = Download(*session_, facts_, taken, {});
  EXPECT_FALSE(r.complete);
  EXPECT_THAT(r.stopped, HasSubstr("lower_range_value"));
  EXPECT_THAT(r.stopped, HasSubstr("response code 3"));
  EXPECT_THAT(r.written, Contains("pressure_damping"));
  EXPECT_THAT(r.written, Not(Contains("lower_range_value")));
  EXPECT_THAT(r.not_written, Contains("lower_range_value"));
  EXPECT_THAT(r.not_written, Contains("upper_range_value"));
  EXPECT_THAT(r.not_written, Not(Contains("pressure_damping")));
  EXPECT_EQ(DeviceParameter(kLockingParameter), 100u);
  auto writes = line_->Writes();
  ASSERT_FALSE(writes.empty());
  // `StopAt` runs `__GNX__post_download` after the refusal, so the locking write comes last.
  EXPECT_EQ(writes.back().data[0], kLockingParameter) << "the locking goes back last";
  EXPECT_NE(writes[writes.size() - 2].data[0], 2) << "nothing after the failed write but the locking";
}

// What the device reports in the replies to the writes comes back with the download, for
// the caller to show (a malfunction among them).
TEST_F(TransferTest, DownloadReportsTheDeviceStatusTheWritesRaised) {
  Dataset taken = DoUpload().dataset;
  struct Case {
    const char* name;
    std::uint8_t raise;  // added to the replies of command 34 (pressure_damping)
    std::uint8_t want;
  } cases[] = {
      {"the writes change the configuration", 0, 0x40},
      {"a malfunction reported to one write", 0x80, 0xC0},
      {"more status available", 0x10, 0x50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartLine();
    Connect();
    line_->raise_status = c.raise;
    line_->raise_status_on = 34;
    DownloadResult r = Download(*session_, facts_, taken, {});
    EXPECT_TRUE(r.complete) << r.stopped;
    EXPECT_EQ(r.device_status, c.want);
  }
}

TEST_F(TransferTest, UploadDownloadToAFactoryResetDeviceAndUploadAgainGiveTheSameValues) {
  session::Session& s = Connect();
  // The unit is written on its own, before the ranges and the other values.
  s.Write({{"pressure_unit_edit", "7"}});  // bar
  s.Write({{"lower_range_value", "0.1"},
           {"upper_range_value", "0.9"},
           {"pressure_damping", "2.5"},
           {"alarm_selection_code_1", "0"},
           {"tag", "\"PT-101\""},
           {"message", "\"COMMISSIONED 2026\""},
           {"user_text", "\"LINE 4\""},
           {"tot_conversion_fact", "0.125"},
           {"max_alarm_current", "21.5"}});
  Dataset first = DoUpload().dataset;
  ASSERT_EQ(first.Find("pressure_unit_edit")->value.AsLong(), 7);

  // Factory settings, then another tag: the download must bring everything back.
  std::vector<std::uint8_t> reset{41, 250, 0, 2};
  ASSERT_EQ(device_->Execute(hart::MasterRole::kPrimary, 145, reset).code, 0);
  clock_.Advance(sim::FromSeconds(10));
  Connect().Write({{"tag", "\"OTHER\""}});
  // A parameter still at its factory value would show that the download, not a leftover, restores
  // the settings.
  ASSERT_EQ(DeviceParameter(9), 8u) << "mbar again after the reset";

  DownloadResult r = DoDownload(first);
  ASSERT_TRUE(r.complete) << r.stopped;
  Dataset second = DoUpload().dataset;
  for (const auto& [name, e] : first.values) {
    SCOPED_TRACE(name);
    const Entry* other = second.Find(name);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(SameValue(e.value, other->value)) << e.value.Describe() << " then " << other->value.Describe();
  }
  // Equal sizes, together with every name of `first` being found in `second`, mean the two value
  // sets hold the same names.
  EXPECT_EQ(first.values.size(), second.values.size());
}

// A file whose unit was set offline downloads whole, and the device then holds the same
// pressures in the new unit.
TEST_F(TransferTest, AFileWithAUnitSetOfflineDownloadsCompletely) {
  Dataset taken = DoUpload().dataset;
  for (const char* unit : {"bar", "psi", "inH2O", "Pa"}) {
    SCOPED_TRACE(unit);
    StartLine();
    // Each unit starts from a fresh copy of the uploaded data set, so one case's edits do not
    // carry into the next.
    Dataset edited = taken;
    // A separate host for `SetOffline`, so the offline edit uses none of the session's stored
    // values.
    auto host = std::make_unique<ref::Host>(&module_->data_model());
    host->InitAll();
    SetOffline(edited, *host, facts_, {{"pressure_unit_edit", unit}}, "en");
    DownloadResult r = DoDownload(edited);
    EXPECT_TRUE(r.complete) << r.stopped;
    EXPECT_THAT(r.not_written, IsEmpty());
    EXPECT_THAT(r.written, Contains("upper_range_value"));
    Dataset back = DoUpload().dataset;
    EXPECT_EQ(back.Find("pressure_unit_edit")->text, unit);
    for (const char* pressure : {"lower_range_value", "upper_range_value"}) {
      // The pressures are compared as floats, allowing for the rounding of the offline unit
      // conversion.
      EXPECT_FLOAT_EQ(static_cast<float>(back.Find(pressure)->value.AsDouble()),
                      static_cast<float>(edited.Find(pressure)->value.AsDouble()))
          << pressure;
    }
  }
}

// What the device would refuse for the file's own sensor limits is refused when the file
// loads, before a download writes half of it.
TEST_F(TransferTest, ARangeBeyondTheSensorIsRefusedAtLoadNotHalfwayThroughTheDownload) {
  Dataset taken = DoUpload().dataset;
  // The bad value is set straight in the data set, skipping validation, so the download meets the
  // device's refusal partway through.
  taken.values["upper_range_value"].value = Value(5000.0f);
  DownloadResult r = DoDownload(taken);
  ASSERT_FALSE(r.complete) << "the device refuses it";
  EXPECT_THAT(r.stopped, HasSubstr("upper_range_value"));
  auto host = std::make_unique<ref::Host>(&module_->data_model());
  host->InitAll();
  try {
    // The same value fails `ValidateDataset` when the file is loaded, before a download starts.
    ValidateDataset(taken, *host, "plant.json", "en");
    ADD_FAILURE() << "the file loads";
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), HasSubstr("plant.json: `upper_range_value`: value 5000 is outside its range"));
  }
}

TEST_F(TransferTest, ADataSetOfAnotherKindIsRefusedBeforeAnythingIsSentUnlessForced) {
  Dataset taken = DoUpload().dataset;
  struct Case {
    const char* what;
    void (*change)(DeviceIdentity&);
  } cases[] = {
      {"manufacturer 0x26 in the data set, 0x5A on the device", [](DeviceIdentity& d) { d.manufacturer_id = 38; }},
      {"device type 10 in the data set", [](DeviceIdentity& d) { d.device_type = 10; }},
      {"device revision 8 in the data set", [](DeviceIdentity& d) { d.device_revision = 8; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dataset foreign = taken;
    c.change(foreign.device);
    try {
      DoDownload(foreign);
      ADD_FAILURE() << "downloaded";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(c.what));
      EXPECT_THAT(e.description(), HasSubstr("--force"));
    }
    // `KindMismatch` runs right after `CheckDevice`, so command 0 is the only request sent before
    // the throw.
    ASSERT_EQ(line_->frames.size(), 1u);
    EXPECT_EQ(line_->frames[0].command, 0);
    // With `force`, the same data set downloads completely, since only the kind check depended on
    // the identity.
    EXPECT_TRUE(DoDownload(foreign, {.force = true}).complete);
  }
}

TEST_F(TransferTest, AStaleAbortValueInTheFileDoesNotStopTheDownload) {
  Dataset taken = DoUpload().dataset;
  Entry stale;
  stale.type_code = kEnumerated;
  stale.size = 1;
  stale.value = Value(std::int32_t{1});
  // `LoadValues` puts this 1 into the host, but `ClearStop` runs afterwards and resets it to 0, so
  // only a value the hooks set can stop the download.
  taken.values["__GNX__abort_process"] = stale;
  DownloadResult r = DoDownload(taken);
  EXPECT_TRUE(r.complete) << r.stopped;
  EXPECT_EQ(r.abort_value, 0);
}

}  // namespace
}  // namespace gnx::dataset
