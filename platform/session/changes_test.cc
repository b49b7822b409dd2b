// The changes a session reports: one row per change the device accepted, whatever sent it,
// with the old value the device held (not the host's edit) and the new one as shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/methods/script.h"
#include "platform/session/commissioning.h"
#include "platform/session/session.h"
#include "testing/host_fixture.h"

namespace gnx::session {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Rows as "variable: old -> new unit (code)" for whole-row comparisons.
std::string RowText(const history::Change& c) {
  return c.variable + ": " + c.old_value + " -> " + c.new_value + (c.unit.empty() ? "" : " " + c.unit) + " (" +
         std::to_string(c.response_code) + ")";
}

class SessionChanges : public gnx::testing::HostTest {
 protected:
  Session& Open() {
    SessionOptions o = SessionDefaults();
    o.changes = [this](std::vector<history::Change> rows) {
      if (throwing_) throw std::runtime_error("the store is gone");
      rows_.insert(rows_.end(), rows.begin(), rows.end());
    };
    return StartSession(o);
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (const auto& r : rows_) out.push_back(RowText(r));
    return out;
  }
  std::vector<history::Change> rows_;
  bool throwing_ = false;
};

TEST_F(SessionChanges, AWriteIsOneRowWithTheDevicesOldValueTheTagAndTheDeviceId) {
  Session& s = Open();
  s.Connect();
  s.Read({"pressure_damping"});
  const Value was = host().values().Get("pressure_damping");
  ASSERT_NO_THROW(s.Write({{"pressure_damping", "2.5"}}));
  ASSERT_EQ(rows_.size(), 1u);
  const history::Change& row = rows_[0];
  EXPECT_EQ(row.variable, "pressure_damping");
  EXPECT_EQ(row.old_value, FormatValue(was, ".1f")) << "as its display format shows it";
  EXPECT_EQ(row.new_value, "2.5");
  EXPECT_EQ(row.unit, "s");
  EXPECT_EQ(row.response_code, 0);
  EXPECT_EQ(row.device_id, DeviceIdText(device().identity().device_id));
  EXPECT_EQ(row.tag, device().configuration().tag) << "read once for the row";
  EXPECT_TRUE(row.verb.empty() && row.user.empty()) << "the receiver's to fill";

  // The next write's old value is what the device accepted, however the host's copy is edited.
  rows_.clear();
  host().values().Set("pressure_damping", Value(9.0f));
  ASSERT_NO_THROW(s.Write({{"pressure_damping", "3"}}));
  EXPECT_THAT(Rows(), ElementsAre("pressure_damping: 2.5 -> 3.0 s (0)"));
}

TEST_F(SessionChanges, EachKindOfWriteLeavesTheRowsOfWhatChanged) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> assignments;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      // An enumeration by its entry's text, in the user's language.
      {"a unit", {{"pressure_unit_edit", "7"}}, {"pressure_unit_edit: mbar -> bar (0)"}},
      // Command 18 carries the tag and the date along: unchanged, they are no rows.
      {"the descriptor", {{"descriptor", "NEW TEXT"}}, {"descriptor: DIFF. PRESSURE -> NEW TEXT (0)"}},
      // The same value again is still a write the device accepted.
      {"a value again",
       {{"pressure_damping", "2"}, {"pressure_damping", "2"}},
       {"pressure_damping: 0.0 -> 2.0 s (0)", "pressure_damping: 2.0 -> 2.0 s (0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartDevice();
    rows_.clear();
    Session& s = Open();
    ASSERT_NO_THROW(s.Write(c.assignments));
    EXPECT_EQ(Rows(), c.rows);
  }
}

TEST_F(SessionChanges, ARefusedWriteLeavesNoRow) {
  StartDevice({.write_protect = true});
  Session& s = Open();
  EXPECT_ANY_THROW(s.Write({{"pressure_damping", "2.5"}}));
  EXPECT_THAT(rows_, IsEmpty());
}

TEST_F(SessionChanges, AReceiverThatThrowsNeverFailsTheChange) {
  Session& s = Open();
  throwing_ = true;
  std::vector<WriteResult> done;
  ASSERT_NO_THROW(done = s.Write({{"pressure_damping", "2.5"}}));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].after.display, "2.5");
  EXPECT_FLOAT_EQ(device().configuration().damping_s, 2.5f);
}

TEST_F(SessionChanges, AMethodsSendsAndALoopTestAreRecordedAsTheyGo) {
  struct Case {
    const char* method;
    const char* script;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      // A command without variables is one row by its own name.
      {"automatic_4mA", "select 0\nselect 1\nabort\n", {"set_pv_lower_range_value:  ->  (0)"}},
      // Its writes through the parameter command, each with what the device held before (the
      // entry the abort answers is never sent).
      {"sim_current",
       "edit 12\nedit 15.5\nabort\n",
       {"switch_sim:  -> ON (0)", "simulation_current:  -> 12.00 mA (0)", "switch_sim: ON -> OFF (0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    StartDevice();
    rows_.clear();
    Session& s = Open();
    methods::ScriptPlayer player(methods::ParseScript(c.script, "test.script"), "test.script");
    methods::ServiceParts parts;
    parts.ui = &player;
    parts.abort = &player;
    parts.clock = &device_time_;
    methods::RunResult r = s.Run(c.method, parts);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Rows(), c.rows);
  }
}

TEST_F(SessionChanges, ALoopTestIsARowPerCurrentFixedAndOneForTheExit) {
  Session& s = Open();
  commissioning::LoopTestResult loop =
      commissioning::LoopTest(s, {.confirm = [] { return true; }}, {.currents = {4, 20}});
  ASSERT_EQ(loop.end, commissioning::LoopEnd::kCompleted) << loop.error;
  // The current before the first was never read: no old value.
  EXPECT_THAT(Rows(), ElementsAre("output_current:  -> 4.00 mA (0)", "output_current: 4.00 -> 20.00 mA (0)",
                                  "output_current: 20.00 -> 0.00 mA (0)"));
}

}  // namespace
}  // namespace gnx::session
