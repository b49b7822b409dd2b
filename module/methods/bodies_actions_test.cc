// Edit and read actions, and the change markers of the linearisation table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/recording_context.h"

namespace gnx::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Every body opens with these two host calls, so each expected log begins with them; the plain
// frames used here add no status line after them.
Lines Start(const std::string& name) { return {"CreateMethodContext(" + name + ")", "SecondInterface"}; }

class ActionTest : public MethodBodyTest {
 protected:
  // Counts every save_values entry in the whole log, so a test that runs two bodies counts the
  // saves of both.
  long Saves() const { return std::count(script_.log.begin(), script_.log.end(), "save_values"); }
  // Stores v as a 16-bit value; the 32-bit and double variables are set through host().values()
  // directly.
  void Set(const std::string& name, std::int16_t v) { host().values().Set(name, v); }
};

TEST_F(ActionTest, LinearisationModeSelectsTheUnit) {
  struct Case {
    std::optional<std::int16_t> mode;  // none: never set, counts as 0
    std::int16_t unit;
  };
  // Mode 0, or a mode never set, takes pressure_unit_edit (12 here); 1 and 240 to 243 take 57;
  // anything else, 2, 239, 244 and -1 included, gives 0.
  const Case cases[] = {{0, 12}, {std::nullopt, 12}, {1, 57},  {240, 57}, {241, 57}, {242, 57}, {243, 57},
                        {2, 0},  {239, 0},           {244, 0}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.value_or(-999));
    Fresh();
    host().values().Erase("linearisation_mode");
    if (c.mode) Set("linearisation_mode", *c.mode);
    Set("pressure_unit_edit", 12);
    // Starts at 99 so that writing 0, 12 or 57 always shows as a change.
    Set("lin_units_edit", 99);
    Run("post_edit_linearisation_mode");
    EXPECT_EQ(value("lin_units_edit"), Value(c.unit));
    // One save in every case, the cases that write unit 0 included.
    EXPECT_EQ(Saves(), 1);
  }
  // The exact call order for mode 0: the mode is read first, and pressure_unit_edit only on that
  // branch.
  Fresh();
  Set("linearisation_mode", 0);
  Run("post_edit_linearisation_mode");
  EXPECT_THAT(script_.log,
              ElementsAreArray(Cat({Start("post_edit_linearisation_mode"),
                                    {"ivar_value(linearisation_mode) -> 0", "ivar_value(pressure_unit_edit) -> 12",
                                     "iassign(lin_units_edit, 12)", "save_values"}})));
}

// Units are copied only while the mode is linear and no unit has been read; both
// conditions are always read.
TEST_F(ActionTest, UnitEditsCopyTheOtherUnit) {
  struct Case {
    const char* method;
    const char* from;
    const char* to;
    std::int16_t mode;
    std::int16_t synced;
    bool copies;
  };
  // Each method copies in its own direction; a nonzero mode (1 or 240) or a sync flag of 1 stops
  // the copy.
  const Case cases[] = {
      {"post_edit_pressure_unit_edit", "pressure_unit_edit", "lin_units_edit", 0, 0, true},
      {"post_edit_pressure_unit_edit", "pressure_unit_edit", "lin_units_edit", 1, 0, false},
      {"post_edit_pressure_unit_edit", "pressure_unit_edit", "lin_units_edit", 0, 1, false},
      {"post_edit_lin_units_edit", "lin_units_edit", "pressure_unit_edit", 0, 0, true},
      {"post_edit_lin_units_edit", "lin_units_edit", "pressure_unit_edit", 240, 0, false},
      {"post_edit_lin_units_edit", "lin_units_edit", "pressure_unit_edit", 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " mode " + std::to_string(c.mode) + " synced " + std::to_string(c.synced));
    Fresh();
    Set("linearisation_mode", c.mode);
    Set("sync_units_edit", c.synced);
    // Source 7 and target 8, so a copy shows as the target becoming 7.
    Set(c.from, 7);
    Set(c.to, 8);
    Run(c.method);
    Lines expected = Cat({Start(c.method),
                          {"ivar_value(linearisation_mode) -> " + std::to_string(c.mode),
                           "ivar_value(sync_units_edit) -> " + std::to_string(c.synced)}});
    // Both flags are read in every case; only a copy adds the source read, the write and the save.
    if (c.copies) {
      expected = Cat(
          {expected,
           {std::string("ivar_value(") + c.from + ") -> 7", std::string("iassign(") + c.to + ", 7)", "save_values"}});
    }
    EXPECT_THAT(script_.log, ElementsAreArray(expected));
    EXPECT_EQ(value(c.to), Value(std::int16_t{c.copies ? std::int16_t{7} : std::int16_t{8}}));
  }
}

// Once a unit has been read from the device, editing the other no longer copies it.
TEST_F(ActionTest, ReadingAUnitStopsTheCopying) {
  for (const char* read : {"post_read_pressure_unit_edit", "post_read_lin_units_edit"}) {
    SCOPED_TRACE(read);
    Fresh();
    // Erased so that the only write to the sync flag is the read body's own.
    host().values().Erase("sync_units_edit");
    Set("linearisation_mode", 0);
    Set("pressure_unit_edit", 7);
    Set("lin_units_edit", 8);
    Run(read);
    EXPECT_THAT(script_.log, ElementsAreArray(Cat({Start(read), {"iassign(sync_units_edit, 1)"}})));
    // With mode 0 this edit would copy 7 over 8, but the flag just set stops it, so lin_units_edit
    // keeps 8.
    Run("post_edit_pressure_unit_edit");
    EXPECT_EQ(value("lin_units_edit"), Value(std::int16_t{8}));
    // Neither run saves: MarkUnitsRead writes the flag without save_values, and the edit returns
    // before its save.
    EXPECT_EQ(Saves(), 0);
  }
}

TEST_F(ActionTest, SecurityLockingEntryOf9999IsUndone) {
  // Only 9999 is put back to the backup; 9998 and 0 stay as entered.
  for (std::int32_t entered : {9999, 9998, 0}) {
    SCOPED_TRACE(entered);
    Fresh();
    host().values().Set("security_locking", std::int32_t{1234});
    // The pre-edit body copies 1234 into security_locking_BACKUP, which the post-edit body
    // restores when 9999 was entered.
    Run("preedit_security_locking");
    host().values().Set("security_locking", entered);
    Run("postedit_security_locking");
    Lines expected = Cat({Start("preedit_security_locking"),
                          {"vassign(security_locking_BACKUP, security_locking)", "save_values"},
                          Start("postedit_security_locking"),
                          {"lvar_value(security_locking) -> " + std::to_string(entered)}});
    if (entered == 9999) expected.push_back("vassign(security_locking, security_locking_BACKUP)");
    expected.push_back("save_values");
    EXPECT_THAT(script_.log, ElementsAreArray(expected));
    EXPECT_EQ(value("security_locking"), Value(entered == 9999 ? 1234 : entered));
  }
}

// Worked example: backup 0, display_at_20 100, new 4 mA value 10, so display_at_20 becomes (10 -
// 0) + 100 = 110.
TEST_F(ActionTest, DisplayAt20MovesWithDisplayAt04) {
  host().values().Set("display_at_04_OFFLINE", 0.0);
  host().values().Set("display_at_20", 100.0);
  Run("pre_edit_display_at_04_OFFLINE");
  host().values().Set("display_at_04_OFFLINE", 10.0);
  Run("post_edit_display_at_04_OFFLINE");
  EXPECT_THAT(script_.log,
              ElementsAreArray(
                  Cat({Start("pre_edit_display_at_04_OFFLINE"),
                       {"vassign(display_at_04_BACKUP, display_at_04_OFFLINE)", "save_values"},
                       Start("post_edit_display_at_04_OFFLINE"),
                       {"FloatValue(display_at_04_BACKUP) -> 0", "FloatValue(display_at_20) -> 100",
                        "FloatValue(display_at_04_OFFLINE) -> 10", "fassign(display_at_20, 110)", "save_values"}})));
  EXPECT_EQ(value("display_at_20"), Value(110.0));
}

// The sum is taken in double and only then narrowed.
TEST_F(ActionTest, DisplayAt20SumIsNarrowedOnce) {
  // 16777217 - 1 + 0 is exactly 16777216 in double and survives narrowing; narrowing 16777217
  // first would give 16777216 and then 16777215.
  host().values().Set("display_at_04_BACKUP", 1.0);
  host().values().Set("display_at_04_OFFLINE", 16777217.0);  // not a single
  host().values().Set("display_at_20", 0.0);
  Run("post_edit_display_at_04_OFFLINE");
  EXPECT_EQ(value("display_at_20"), Value(16777216.0));
}

// The same derivation after reading instr_and_softw_no and after an upload.
TEST_F(ActionTest, SoftwareVersionFromTheInstrumentNumber) {
  struct Case {
    std::int32_t number;
    std::int16_t version;
    int reads;
  };
  // The upload hook is expected to give the very same log as the read body.
  for (const char* method : {"postread_instr_and_softw_no", "__GNX__post_upload"}) {
    for (const Case& c :
         {Case{7370, 0, 1}, Case{0, 0, 1}, Case{7371, 7371, 2}, Case{7372, 7372, 2}, Case{9000, 7372, 2}}) {
      SCOPED_TRACE(std::string(method) + " " + std::to_string(c.number));
      Fresh();
      host().values().Set("instr_and_softw_no", c.number);
      Run(method);
      Lines expected = Start(method);
      for (int i = 0; i < c.reads; ++i)
        expected.push_back("lvar_value(instr_and_softw_no) -> " + std::to_string(c.number));
      expected.push_back("iassign(instr_and_softw_no_ENUM, " + std::to_string(c.version) + ")");
      expected.push_back("save_values");
      EXPECT_THAT(script_.log, ElementsAreArray(expected));
      EXPECT_EQ(value("instr_and_softw_no_ENUM"), Value(c.version));
    }
  }
}

TEST_F(ActionTest, EachLinearisationPointSetsItsOwnMarker) {
  // All 21 markers are erased first, so a marker set by the wrong body would show as present.
  for (int n = 1; n <= 21; ++n) {
    const std::string point = "lin_table_" + std::to_string(n);
    SCOPED_TRACE(point);
    Fresh();
    for (int k = 1; k <= 21; ++k) host().values().Erase("lin_table_" + std::to_string(k) + "_status_changed");
    Run(point + "_changed");
    EXPECT_THAT(script_.log,
                ElementsAreArray(Cat({Start(point + "_changed"), {"iassign(" + point + "_status_changed, 1)"}})));
    for (int k = 1; k <= 21; ++k) {
      Value marker = value("lin_table_" + std::to_string(k) + "_status_changed");
      // Only the nth marker exists, set to 1; the others must stay absent, which an empty Value()
      // stands for.
      EXPECT_EQ(marker, k == n ? Value(std::int16_t{1}) : Value()) << "marker " << k;
    }
  }
}

// Level and volume of a point share one marker; it stays 1 and is never set back.
TEST_F(ActionTest, MarkerStaysSetWhenEditedAgain) {
  // Two runs log two identical iassign lines and no save_values; the marker stays 1.
  Run("lin_table_5_changed");
  Run("lin_table_5_changed");
  EXPECT_EQ(value("lin_table_5_status_changed"), Value(std::int16_t{1}));
  EXPECT_THAT(script_.log,
              ElementsAre("CreateMethodContext(lin_table_5_changed)", "SecondInterface",
                          "iassign(lin_table_5_status_changed, 1)", "CreateMethodContext(lin_table_5_changed)",
                          "SecondInterface", "iassign(lin_table_5_status_changed, 1)"));
}

}  // namespace
}  // namespace gnx::testing
