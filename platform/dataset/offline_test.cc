#include "platform/dataset/offline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "gnx/error.h"
#include "platform/dataset/diff.h"
#include "platform/dataset/report.h"
#include "platform/dataset/transfer.h"
#include "sim/in_process.h"
#include "testing/module_fixture.h"

namespace gnx::dataset {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One upload from a factory device, shared: the data set every test edits a copy of.
class OfflineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto module = testing::LinkedModule();
    ref::Host host(&module->data_model());
    host.InitAll();
    sim::InProcessTransport device(sim::Config{});
    session::Session s(host, device, {});
    taken_ = new Dataset(Upload(s, ReadModuleFacts(module->kernel_information()), {.from = "sim"}).dataset);
  }
  static void TearDownTestSuite() { delete taken_; }

  OfflineTest() : module_(testing::LinkedModule()), facts_(ReadModuleFacts(module_->kernel_information())) {}
  std::unique_ptr<ref::Host> NewHost() {
    auto h = std::make_unique<ref::Host>(&module_->data_model());
    h->InitAll();
    return h;
  }
  std::string ValidationError(const Dataset& d) {
    auto host = NewHost();
    try {
      ValidateDataset(d, *host, "plant.json", "en");
    } catch (const Error& e) {
      return e.description();
    }
    return "(accepted)";
  }
  static Entry Make(std::int32_t code, std::int32_t size, Value v) {
    Entry e;
    e.type_code = code;
    e.size = size;
    e.value = std::move(v);
    return e;
  }

  static Dataset* taken_;
  std::unique_ptr<host::LoadedModule> module_;
  ModuleFacts facts_;
};
Dataset* OfflineTest::taken_ = nullptr;

TEST_F(OfflineTest, AnUploadedDataSetPassesEveryCheck) { EXPECT_EQ(ValidationError(*taken_), "(accepted)"); }

// The file writes the largest float as its shortest text, 3.4028235e+38, which as a double
// lies above it: the check must still take it (it reads back to that very float).
TEST_F(OfflineTest, TheLargestFloatsPassTheChecksAsTheFileWritesThem) {
  const float max = std::numeric_limits<float>::max();
  for (float f : {max, -max, std::numeric_limits<float>::denorm_min()}) {
    SCOPED_TRACE(f);
    Dataset d = *taken_;
    d.values["bias_damped_pressure"] = Make(kFloat, 0, Value(f));
    EXPECT_EQ(ValidationError(ParseDataset(FormatDataset(d), "plant.json")), "(accepted)");
  }
}

TEST_F(OfflineTest, EachValueIsCheckedAgainstTheModuleNamingFileVariableAndLimit) {
  struct Case {
    const char* name;
    Entry entry;
    const char* error;
  } cases[] = {
      {"no_such_variable", Make(kFloat, 0, Value(1.0f)), "`no_such_variable`: the device has no such variable"},
      {"pressure_damping", Make(kInteger, 2, Value(std::int32_t{1})),
       "`pressure_damping`: the file has a integer, the device's variable is a float"},
      {"alarm_selection_code_1", Make(kEnumerated, 2, Value(std::int32_t{1})),
       "`alarm_selection_code_1`: size 2 in the file, the device's variable has size 1"},
      {"security_locking", Make(kUnsignedInteger, 2, Value(std::int32_t{9995})),
       "`security_locking`: value 9995 is outside its range (0 to 9990, 9999 to 9999)"},
      {"max_alarm_current", Make(kFloat, 0, Value(23.0f)), "`max_alarm_current`: value 23 is outside its range"},
      {"alarm_selection_code_1", Make(kEnumerated, 1, Value(std::int32_t{240})),
       "`alarm_selection_code_1`: value 240 is not in its list (1, 0, 2)"},
      {"tag", Make(kPackedAscii, 8, Value("TOO-LONG-TAG")), "`tag`: takes at most 8 characters"},
      {"date", Make(kDate, 0, Value("2026-13-45")), "`date`: cannot take"},
      {"tag", Make(kPackedAscii, 8, Value("PT~101")), "`tag`: cannot take '\"PT~101\"': `tag`: character '~'"},
      {"upper_range_value", Make(kFloat, 0, Value(3000.0f)),
       "`upper_range_value`: value 3000 is outside its range (-2000 to 2000, the sensor limits `sensor_lower_limit` "
       "and `sensor_upper_limit` of the file)"},
      {"lower_range_value", Make(kFloat, 0, Value(-2000.5f)),
       "`lower_range_value`: value -2000.5 is outside its range (-2000 to 2000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset d = *taken_;
    d.values[c.name] = c.entry;
    if (std::string(c.name) == "security_locking") d.values[c.name].type_code = d.Find("security_locking")->type_code;
    std::string error = ValidationError(d);
    EXPECT_THAT(error, StartsWith("plant.json: "));
    EXPECT_THAT(error, HasSubstr(c.error));
  }
}

TEST_F(OfflineTest, ListsFollowTheFilesOwnValues) {
  // The extended alarm modes belong to software 7.2: a file of a 7.2 device may hold them.
  Dataset d = *taken_;
  d.values["alarm_selection_code_1"].value = Value(std::int32_t{240});
  EXPECT_THAT(ValidationError(d), HasSubstr("not in its list"));
  d.values["instr_and_softw_no"].value = Value(std::int32_t{7372});
  d.values["instr_and_softw_no_ENUM"].value = Value(std::int32_t{7372});
  EXPECT_EQ(ValidationError(d), "(accepted)");
}

// The range values follow the sensor limits the file holds (in the file's unit), not fixed
// numbers: a file taken from a wider sensor may hold a wider range.
TEST_F(OfflineTest, RangeValuesFollowTheFilesOwnSensorLimits) {
  Dataset d = *taken_;
  d.values["upper_range_value"].value = Value(3000.0f);
  EXPECT_THAT(ValidationError(d), HasSubstr("outside its range (-2000 to 2000"));
  d.values["sensor_upper_limit"].value = Value(5000.0f);
  EXPECT_EQ(ValidationError(d), "(accepted)");
  d.values.erase("sensor_upper_limit");
  EXPECT_EQ(ValidationError(d), "(accepted)") << "no limit in the file, nothing to hold the range to";
  // The edge itself is inside.
  d = *taken_;
  d.values["lower_range_value"].value = Value(-2000.0f);
  d.values["upper_range_value"].value = Value(2000.0f);
  EXPECT_EQ(ValidationError(d), "(accepted)");
}

TEST_F(OfflineTest, OfflineEditsCheckLikeAWriteAndRefuseWhatTheOfflineMenusMarkReadOnly) {
  struct Case {
    const char* assignment;
    const char* error;
  } cases[] = {
      {"measured_parameter=1", "`measured_parameter` is read-only in the offline menus"},
      {"security_locking=100", "`security_locking` is read-only in the offline menus"},
      {"device_id=5", "`device_id` is read-only at the moment"},
      {"polling_address=3", "`polling_address` is in no offline menu"},
      {"nothing_like_it=3", "the device has no variable `nothing_like_it`"},
      {"max_alarm_current=30", "value 30 is outside its range (21 to 22.5)"},
      {"alarm_selection_code_1=7", "value 7 is not in its list"},
      {"pressure_damping=fast", "wants a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    Dataset d = *taken_;
    const std::string before = FormatDataset(d);
    std::string a = c.assignment;
    auto eq = a.find('=');
    auto host = NewHost();
    try {
      SetOffline(d, *host, facts_, {{a.substr(0, eq), a.substr(eq + 1)}}, "en");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(c.error));
    }
    EXPECT_EQ(FormatDataset(d), before) << "the data set changed";
  }
}

TEST_F(OfflineTest, OfflineEditsRunTheEditActionsAndKeepTheirResults) {
  Dataset d = *taken_;
  auto host = NewHost();
  auto changes = SetOffline(d, *host, facts_,
                            {{"pressure_damping", "2.5"},
                             {"alarm_selection_code_1", "MAX. ALARM"},
                             {"display_at_04_OFFLINE", "10"},
                             {"tag", "\"PT-7\""}},
                            "en");
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(d.Find("pressure_damping")->value, Value(2.5f));
  EXPECT_EQ(d.Find("alarm_selection_code_1")->value.AsLong(), 0) << "named by its text";
  EXPECT_EQ(d.Find("alarm_selection_code_1")->text, "MAX. ALARM");
  EXPECT_EQ(d.Find("tag")->value.AsString(), "PT-7");
  // The display range keeps its span: 0..100 moved to 10..110.
  EXPECT_EQ(d.Find("display_at_20")->value.AsDouble(), 110.0);
  EXPECT_THAT(changes[2].actions, Contains("post_edit_display_at_04_OFFLINE"));
  EXPECT_EQ(changes[0].before.display, "0.0");
  EXPECT_EQ(changes[0].after.display, "2.5");
}

// A new unit converts the values that follow it (the module's unit relations); it never
// relabels them.
TEST_F(OfflineTest, SettingAUnitConvertsTheValuesThatFollowIt) {
  struct Case {
    const char* assignment;
    const char* follower;
    float before;
    float after;
    const char* unit;
  } cases[] = {
      {"pressure_unit_edit=7", "upper_range_value", 1000, 1, "bar"},
      {"pressure_unit_edit=bar", "sensor_lower_limit", -2000, -2, "bar"},
      {"pressure_unit_edit=psi", "upper_range_value", 1000, 14.503774f, "psi"},
      {"pressure_unit_edit=kPa", "sensor_upper_limit", 2000, 200, "kPa"},
      {"pressure_unit_edit=inH2O", "upper_range_value", 1000, 402.18415f, "inH2O"},
      {"temperature_units_edit=degF", "temperature_value_max", 23, 73.4f, "degF"},
      {"temperature_units_edit=K", "temperature_value", 23, 296.15f, "K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    Dataset d = *taken_;
    ASSERT_EQ(d.Find(c.follower)->value, Value(c.before));
    std::string a = c.assignment;
    auto eq = a.find('=');
    auto host = NewHost();
    auto changes = SetOffline(d, *host, facts_, {{a.substr(0, eq), a.substr(eq + 1)}}, "en");
    EXPECT_FLOAT_EQ(static_cast<float>(d.Find(c.follower)->value.AsDouble()), c.after);
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes[0].variable, a.substr(0, eq));
    EXPECT_EQ(changes[0].follows, "");
    auto line =
        std::find_if(changes.begin(), changes.end(), [&](const OfflineChange& x) { return x.variable == c.follower; });
    ASSERT_NE(line, changes.end()) << "the converted value is listed";
    EXPECT_EQ(line->follows, a.substr(0, eq));
    EXPECT_EQ(line->after.unit, c.unit);
    EXPECT_NE(line->before.unit, c.unit);
  }
}

TEST_F(OfflineTest, ASetUnitTakesEveryFollowerAlongAndLaterAssignmentsUseIt) {
  Dataset d = *taken_;
  auto host = NewHost();
  auto changes = SetOffline(d, *host, facts_, {{"pressure_unit_edit", "bar"}, {"lower_range_value", "0.5"}}, "en");
  EXPECT_EQ(d.Find("pressure_unit_edit")->text, "bar");
  EXPECT_EQ(d.Find("lower_range_value")->value, Value(0.5f)) << "set in bar, after the unit";
  EXPECT_EQ(d.Find("upper_range_value")->value, Value(1.0f));
  EXPECT_EQ(d.Find("sensor_upper_limit")->value, Value(2.0f));
  for (const char* follower : {"lower_range_value", "upper_range_value", "bias_pressure", "sensor_lower_limit",
                               "sensor_upper_limit", "zero_correction_value"}) {
    EXPECT_EQ(std::count_if(changes.begin(), changes.end(),
                            [&](const OfflineChange& x) { return x.variable == follower && !x.follows.empty(); }),
              1)
        << follower;
  }
  EXPECT_EQ(changes.back().variable, "lower_range_value");
  EXPECT_EQ(changes.back().after.unit, "bar");
}

TEST_F(OfflineTest, AUnitThatCannotTakeItsValuesAlongIsRefusedAndTheFileStays) {
  // The largest pressure the file can hold in mbar is no float in pascal.
  Dataset d = *taken_;
  d.values["damped_pressure"].value = Value(3e38f);
  const std::string before = FormatDataset(d);
  auto host = NewHost();
  try {
    SetOffline(d, *host, facts_, {{"pressure_unit_edit", "Pa"}}, "en");
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.description(),
              "`pressure_unit_edit` from mbar to Pa: `damped_pressure` would be 3e+40 Pa, beyond a single float");
  }
  EXPECT_EQ(FormatDataset(d), before) << "the data set changed";
}

TEST_F(OfflineTest, AReadingThatDoesNotConvertToANewKindOfUnitLeavesTheFile) {
  // Flow mode: the linearised unit becomes percent, which no pressure converts to; the
  // measured value was a reading in mbar and is no setting.
  Dataset d = *taken_;
  auto host = NewHost();
  auto changes = SetOffline(d, *host, facts_, {{"linearisation_mode", "1"}}, "en");
  EXPECT_EQ(d.Find("lin_units_edit")->value.AsLong(), 57);
  EXPECT_EQ(d.Find("measured_parameter"), nullptr);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].variable, "measured_parameter");
  EXPECT_TRUE(changes[1].removed);
  EXPECT_EQ(changes[1].after.display, "(not in the data set)");
}

TEST_F(OfflineTest, DiffListsWhatDiffersWithLabelsValuesAndEachSidesUnits) {
  Dataset a = *taken_;
  Dataset b = *taken_;
  b.values["pressure_unit_edit"].value = Value(std::int32_t{7});  // bar
  b.values["upper_range_value"].value = Value(1.0f);
  b.values.erase("user_text");
  auto ha = NewHost();
  auto hb = NewHost();
  auto d = Diff(a, *ha, b, *hb, "en");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].name, "pressure_unit_edit");
  EXPECT_EQ(d[0].a->text, "mbar");
  EXPECT_EQ(d[0].b->text, "bar");
  EXPECT_EQ(d[1].name, "upper_range_value");
  EXPECT_NE(d[1].label, "upper_range_value");
  EXPECT_EQ(d[1].a->unit, "mbar");
  EXPECT_EQ(d[1].b->unit, "bar");
  EXPECT_EQ(d[1].a->display, "1000.0000");
  EXPECT_EQ(d[2].name, "user_text");
  EXPECT_FALSE(d[2].b.has_value());
  EXPECT_TRUE(Diff(a, *ha, a, *hb, "en").empty());
}

TEST_F(OfflineTest, TheReportIsOnePrintablePageWithNothingFromOutside) {
  auto host = NewHost();
  Dataset d = *taken_;
  d.values["user_text"].value = Value("<b>&\"'");
  OfflineView view(*host, d, "en");
  ReportInput in;
  in.title = "PT <101>";
  in.source = "data set plant.json";
  in.identity = {{"Tag", "PT-101"}, {"Device ID", "0x0A1B2C"}};
  in.menu = view.Menu(facts_.print_offline);
  in.offline = true;
  const std::string html = HtmlReport(in);
  EXPECT_THAT(html, StartsWith("<!DOCTYPE html>"));
  EXPECT_THAT(html, HasSubstr("<title>PT &lt;101&gt;</title>"));
  EXPECT_THAT(html, HasSubstr("<th>Device ID</th><td>0x0A1B2C</td>"));
  EXPECT_THAT(html, HasSubstr("@page"));
  EXPECT_THAT(html, HasSubstr("&lt;b&gt;&amp;&quot;&#39;"));
  EXPECT_THAT(html, Not(HasSubstr("<b>&")));
  EXPECT_THAT(html, HasSubstr("CALIBRATION"));
  EXPECT_THAT(html, HasSubstr("data set, read-only"));
  EXPECT_THAT(html, HasSubstr("mbar"));
  for (const char* outside : {"<script", "src=", "href=", "url(", "@import", "<link"}) {
    EXPECT_THAT(html, Not(HasSubstr(outside))) << outside;
  }
}

}  // namespace
}  // namespace gnx::dataset
