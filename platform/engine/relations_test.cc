/*
 * Checks Relations against the module fixture's host: which names a write marks stale, and which
 * unit variable and unit text a value gets.
 */
#include "platform/engine/relations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/module_fixture.h"

namespace gnx::engine {
namespace {

using Names = std::vector<std::string>;

class RelationsTest : public gnx::testing::ModuleTest {};

TEST_F(RelationsTest, AWriteMarksTheDependentsOfItsTriggersStale) {
  Relations relations(host());
  struct Case {
    Names written;
    Names stale;
  };
  // Each case lists the written names and the expected stale names in the order MarkStale returns
  // them, first seen first.
  const Case cases[] = {
      {{"pressure_unit_edit"}, {"lin_units_edit", "format"}},
      // Two relations share dependents: each is marked once.
      {{"lin_units_edit", "pressure_unit_edit"}, {"pressure_unit_edit", "format", "lin_units_edit"}},
      // A variable may be its own dependent.
      {{"security_locking"}, {"write_protect", "security_locking"}},
      {{"measured_parameter"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written.front());
    // A fresh store per case, so stale flags left by an earlier case cannot satisfy a later one.
    ref::ValueStore values;
    EXPECT_EQ(relations.MarkStale(values, c.written), c.stale);
    for (const auto& name : c.stale) EXPECT_TRUE(values.Info(name).stale) << name;
    // upper_range_value is in no expected list, so a MarkStale that flagged more than it returned
    // would fail here.
    EXPECT_FALSE(values.Info("upper_range_value").stale);
  }
}

TEST_F(RelationsTest, UnitsComeFromTheUnitVariablesCurrentValue) {
  Relations relations(host());
  EXPECT_EQ(relations.UnitVariable("lower_range_value"), "pressure_unit_edit");
  EXPECT_EQ(relations.UnitVariable("temperature_value_max"), "temperature_units_edit");
  // The unit variable itself has no unit relation, so it maps to "".
  EXPECT_EQ(relations.UnitVariable("pressure_unit_edit"), "");
  host().values().Set("pressure_unit_edit", Value(std::uint8_t{7}));
  EXPECT_EQ(relations.UnitText("lower_range_value", "en"), "bar");
  host().values().Set("pressure_unit_edit", Value(std::uint8_t{8}));
  EXPECT_EQ(relations.UnitText("lower_range_value", "en"), "mbar");
  // A code the unit variable does not list shows no unit rather than a wrong one.
  host().values().Set("pressure_unit_edit", Value(std::uint8_t{250}));
  EXPECT_EQ(relations.UnitText("lower_range_value", "en"), "");
}

}  // namespace
}  // namespace gnx::engine
