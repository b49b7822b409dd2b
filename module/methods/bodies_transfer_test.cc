// The hooks around a download and an upload (the upload hook is tested with the software
// version derivation it shares).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "testing/recording_context.h"

namespace gnx::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// The log lines each hook's frame writes before its body: the context, the second interface, then
// status settings A and D, which both the device-check and the restore frames carry.
Lines Prologue(const std::string& name) {
  return {"CreateMethodContext(" + name + ")", "SecondInterface", "StatusHandlingA(255, 0)", "StatusHandlingD(0)"};
}

// Sets or clears GNX_RELEASE_CODE for one test and puts the old state back.
class ReleaseCodeSetting {
 public:
  // The previous value is saved before anything changes, so the destructor can restore it; a null
  // value unsets the variable for the test.
  explicit ReleaseCodeSetting(const char* value) {
    if (const char* old = std::getenv(kName)) old_ = old;
    if (value) {
      setenv(kName, value, 1);
    } else {
      unsetenv(kName);
    }
  }
  // If the variable did not exist before, it is removed again, so a test that set it still leaves
  // the environment as it found it.
  ~ReleaseCodeSetting() {
    if (old_) {
      setenv(kName, old_->c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "GNX_RELEASE_CODE";
  // Empty means GNX_RELEASE_CODE was unset when the object was built.
  std::optional<std::string> old_;
};

class TransferTest : public MethodBodyTest {
 protected:
  // Stores into the host's value store, where the hook's lvar_value reads it back.
  void SetLong(const std::string& name, std::int32_t v) { host().values().Set(name, v); }
  // Counts exact matches only, so a test can require that an assignment happened exactly once.
  long Count(const std::string& line) const { return std::count(script_.log.begin(), script_.log.end(), line); }
};

TEST_F(TransferTest, InitDownloadRefusesAWriteProtectedDevice) {
  // Only 9999 equals the write-protect mode; 839, 0 and 10000 must all let the download go on.
  for (std::int32_t locking : {9999, 839, 0, 10000}) {
    SCOPED_TRACE(locking);
    Fresh();
    // Erased first, so an empty Value() afterwards shows that the hook never assigned the abort
    // flag.
    host().values().Erase("__GNX__abort_process");
    SetLong("security_locking_DIAGNOSTIC", locking);
    Run("__GNX__init_download");
    Lines expected = Cat({{"CreateMethodContext(__GNX__init_download)", "SecondInterface", "StatusHandlingA(255, 0)",
                           "StatusHandlingD(0)", "iassign(variable_array_index, 153)", "send_command_trans(144, 2)",
                           kNoAbort, "lvar_value(security_locking_DIAGNOSTIC) -> " + std::to_string(locking)}});
    // Only the refusing case goes on to assign 1 and save; every other case ends right after
    // reading the locking, with no save_values.
    if (locking == 9999) expected = Cat({expected, {"iassign(__GNX__abort_process, 1)", "save_values"}});
    EXPECT_THAT(script_.log, ElementsAreArray(expected));
    EXPECT_EQ(value("__GNX__abort_process"), locking == 9999 ? Value(std::int16_t{1}) : Value());
  }
}

// The device's software number is read only where the dataset's version asks for it; a
// mismatch writes nothing to the device.
TEST_F(TransferTest, PreDownloadRefusesADeviceWhoseSoftwareDoesNotFit) {
  struct Case {
    std::int32_t dataset;
    std::int32_t device;
    bool mismatch;
    bool device_read;
  };
  // Traced through SoftwareMismatch: 7372 against 7371 mismatches (device below 7372), 7371 needs
  // an exact match, dataset 0 refuses devices at 7371 or above, and datasets 5 and 7373 fall to
  // the default branch, which reads nothing.
  const Case cases[] = {
      {7372, 7371, true, true}, {7372, 7372, false, true}, {7372, 7373, false, true}, {7371, 7372, true, true},
      {7371, 7370, true, true}, {7371, 7371, false, true}, {0, 7370, false, true},    {0, 0, false, true},
      {0, 7371, true, true},    {0, 9000, true, true},     {5, 0, false, false},      {7373, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dataset) + " against " + std::to_string(c.device));
    Fresh();
    SetLong("instr_and_softw_no_ENUM", c.dataset);
    SetLong("instr_and_softw_no_DIAGNOSTIC", c.device);
    SetLong("security_locking_DIAGNOSTIC", 4711);
    Run("__GNX__pre_download");
    Lines expected = Cat({Prologue("__GNX__pre_download"),
                          {"lvar_value(instr_and_softw_no_ENUM) -> " + std::to_string(c.dataset),
                           "iassign(variable_array_index, 34)", "send_command_trans(144, 3)", kNoAbort}});
    // The device number shows up in the log only when the dataset's version reaches a case that
    // compares it.
    if (c.device_read) expected.push_back("lvar_value(instr_and_softw_no_DIAGNOSTIC) -> " + std::to_string(c.device));
    // The version is written back narrowed to 16 bits before the abort decision, so it is logged
    // on both paths.
    expected.push_back("iassign(instr_and_softw_no_ENUM, " + std::to_string(c.dataset) + ")");
    if (c.mismatch) {
      expected = Cat({expected, {"iassign(__GNX__abort_process, 2)", "save_values"}});
    } else {
      // The accepted path: the locking 4711 goes to the backup, the release code goes to both
      // locking variables, the locking is written with command 145, then the pressure unit (index
      // 9) and command 14 are sent, and 0 is assigned.
      expected = Cat({expected,
                      {"lvar_value(security_locking_DIAGNOSTIC) -> 4711", "lassign(security_locking_BACKUP, 4711)",
                       "lassign(security_locking, 839)", "lassign(security_locking_DIAGNOSTIC, 839)",
                       "iassign(variable_array_index, 153)", "send_command_trans(145, 2)", kNoAbort,
                       "iassign(variable_array_index, 9)", "send(145) -> 0", kNoAbort, "send(14) -> 0", kNoAbort,
                       "iassign(__GNX__abort_process, 0)", "save_values"}});
    }
    EXPECT_THAT(script_.log, ElementsAreArray(expected));
    // After the hook the abort flag is always set: 2 on a mismatch and 0 otherwise.
    EXPECT_EQ(value("__GNX__abort_process"), Value(std::int16_t{c.mismatch ? std::int16_t{2} : std::int16_t{0}}));
  }
}

// Replies only reach the variables: no response code is looked at.
TEST_F(TransferTest, PreDownloadIgnoresResponseCodes) {
  SetLong("instr_and_softw_no_ENUM", 7371);
  SetLong("instr_and_softw_no_DIAGNOSTIC", 7371);
  // The script answers the sends with nonzero codes; the hook must still finish with save_values
  // and 0.
  script_.codes = {5, 6};
  Run("__GNX__pre_download");
  EXPECT_THAT(script_.log, Not(Contains(::testing::StartsWith("display_response_status"))));
  EXPECT_EQ(script_.log.back(), "save_values");
  EXPECT_EQ(value("__GNX__abort_process"), Value(std::int16_t{0}));
}

// The release code is a setting; what is not a whole number leaves the built-in one.
TEST_F(TransferTest, ReleaseCodeComesFromTheSetting) {
  struct Case {
    const char* setting;
    std::int32_t code;
  };
  // " 12" fails because from_chars skips no whitespace, "12x" leaves characters unread, "" and
  // "abc" parse nothing, and "99999999999" is out of range; all of these fall back to 839, while
  // INT32_MAX is still taken as it is.
  const Case cases[] = {{nullptr, 839}, {"1234", 1234}, {"-5", -5},           {"", 839}, {"abc", 839},
                        {"12x", 839},   {" 12", 839},   {"99999999999", 839}, {"0", 0},  {"2147483647", 2147483647}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    // Scoped to one iteration, so the next case starts from the restored environment.
    ReleaseCodeSetting setting(c.setting);
    Fresh();
    SetLong("instr_and_softw_no_ENUM", 7372);
    SetLong("instr_and_softw_no_DIAGNOSTIC", 7372);
    Run("__GNX__pre_download");
    // Each locking variable gets the code exactly once, whatever the setting held.
    EXPECT_EQ(Count("lassign(security_locking, " + std::to_string(c.code) + ")"), 1);
    EXPECT_EQ(Count("lassign(security_locking_DIAGNOSTIC, " + std::to_string(c.code) + ")"), 1);
    EXPECT_EQ(value("security_locking"), Value(c.code));
  }
}

TEST_F(TransferTest, PostDownloadPutsTheSavedLockingBack) {
  // Only the backup is needed; post_download reads nothing from the device before writing.
  SetLong("security_locking_BACKUP", 4711);
  Run("__GNX__post_download");
  EXPECT_THAT(script_.log,
              ElementsAreArray(Cat(
                  {Prologue("__GNX__post_download"),
                   {"lvar_value(security_locking_BACKUP) -> 4711", "lassign(security_locking, 4711)",
                    "iassign(variable_array_index, 153)", "send_command_trans(145, 1)", kNoAbort, "save_values"}})));
}

// After the whole download the dataset's locking holds what the device had before.
TEST_F(TransferTest, CompleteDownloadKeepsTheDevicesLocking) {
  // 1111 is overwritten twice: pre_download writes the release code, then post_download writes the
  // backup 4711 that it took from the DIAGNOSTIC value.
  SetLong("security_locking", 1111);
  SetLong("security_locking_DIAGNOSTIC", 4711);  // as the device reports it
  SetLong("instr_and_softw_no_ENUM", 7371);
  SetLong("instr_and_softw_no_DIAGNOSTIC", 7371);
  for (const char* hook : {"__GNX__init_download", "__GNX__pre_download", "__GNX__post_download"}) Run(hook);
  EXPECT_EQ(value("security_locking"), Value(std::int32_t{4711}));
  EXPECT_EQ(value("__GNX__abort_process"), Value(std::int16_t{0}));
  EXPECT_THAT(script_.problems, IsEmpty());
}

}  // namespace
}  // namespace gnx::testing
