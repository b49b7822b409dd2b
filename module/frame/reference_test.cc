// Reference evaluation: the six forms against the reference host's kernel, and against a
// kernel rigged to drop an element or a member, or to resolve a member to another kind.
#include "module/frame/reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gnx/error.h"
#include "testing/module_fixture.h"

namespace gnx::module {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Sites as the register gives them.
constexpr ReferenceSite kReadPvValue{.base = "dynamic_variables",
                                     .index = 1,
                                     .member = "DIGITAL_VALUE",
                                     .source = kUniversalDd,
                                     .line = 668,
                                     .column = 132};
// Same source line as kReadPvValue but column 94 instead of 132, so its locator pads the column:
// ": 668, 94".
constexpr ReferenceSite kReadPvUnits{.base = "dynamic_variables",
                                     .index = 1,
                                     .member = "DIGITAL_UNITS",
                                     .source = kUniversalDd,
                                     .line = 668,
                                     .column = 94};
// Index-variable form: no constant index and no member; the element is chosen by the current value
// of format_table_index.
constexpr ReferenceSite kDisplayFormat{
    .base = "format_table", .index_variable = "format_table_index", .source = kDeviceDd, .line = 2390, .column = 22};
// kParameterValue and kParameterUnit share one index variable, so one setting selects the same
// parameter number in both tables.
constexpr ReferenceSite kParameterValue{.base = "variable_array_val",
                                        .index_variable = "variable_array_index",
                                        .source = kUnitParameterDd,
                                        .line = 711,
                                        .column = 34};
constexpr ReferenceSite kParameterUnit{.base = "variable_array_unit",
                                       .index_variable = "variable_array_index",
                                       .source = kUnitParameterDd,
                                       .line = 710,
                                       .column = 35};
// Form 3: the element itself, with no member.
constexpr ReferenceSite kDeviceDataTag{.base = "hart_var", .index = 0, .source = kDeviceDd, .line = 1449, .column = 15};
constexpr ReferenceSite kHotKeyRange{.base = "dynamic_variables",
                                     .index = 1,
                                     .member = "PERCENT_RANGE",
                                     .source = kDeviceDd,
                                     .line = 1525,
                                     .column = 30};
// Collection-member sites carry no source or position: that form never logs, so no locator is ever
// built for them.
constexpr ReferenceSite kConnectionTag{.base = "DTMData", .member = "TAG"};
constexpr ReferenceSite kConnectionAddress{.base = "DTMData", .member = "ADDRESSNr"};

// The message lines exactly as a host reads them (raw strings: two backslashes per separator).
const std::string kReadPvValueNothing = R"(00\\02\\0501\\UNIV5.DDL: 668,132: reference evaluates to Nothing)";
const std::string kReadPvValueNotVariable = R"(00\\02\\0501\\UNIV5.DDL: 668,132: reference must evaluate to variable)";
const std::string kReadPvUnitsNothing = R"(00\\02\\0501\\UNIV5.DDL: 668, 94: reference evaluates to Nothing)";
const std::string kDisplayFormatNothing = R"(5A\\09\\0102\\TA090102.DDL:2390, 22: reference evaluates to Nothing)";
const std::string kParameterValueNothing = R"(5A\\09\\0702\\TV090702.ddl: 711, 34: reference evaluates to Nothing)";
const std::string kDeviceDataTagNothing = R"(5A\\09\\0102\\TA090102.DDL:1449, 15: reference evaluates to Nothing)";
const std::string kHotKeyRangeNothing = R"(5A\\09\\0102\\TA090102.DDL:1525, 30: reference evaluates to Nothing)";
// The wrong-kind text for form 4 keeps its trailing blank.
const std::string kHotKeyRangeWrongKind =
    R"(5A\\09\\0102\\TA090102.DDL:1525, 30: reference must evaluate to variables, menus, edit displays, or methods )";

using Evaluator = ItemRefPtr (*)(IKernel&, IComponentModel&, const ReferenceSite&);

// Forwards to the reference host's kernel, except for the steps a test rigs.
class RiggedKernel final : public IKernel {
 public:
  // Holds the host by reference, so the host must outlive the kernel.
  explicit RiggedKernel(ref::Host& host) : host_(host) {}

  // Matched by name alone, whatever kind the lookup asks for.
  std::set<std::string> missing_items;                     // base lookups that yield nothing
  // Only views that are ref::ArrayDef can be rigged; the index is compared through AsLong.
  std::set<std::pair<std::string, int>> missing_elements;  // (array, index)
  // Keyed by member name only, in any collection.
  std::set<std::string> missing_members;
  // A rigged member resolves to a fresh reference of the given name and kind, without asking the
  // real kernel.
  std::map<std::string, std::pair<std::string, std::int32_t>> members_resolve_to;  // member -> (name, kind)

  VariableDefPtr LookupVariable(const ItemRefPtr& ref) override {
    // A rigged miss returns null, which the evaluation routines turn into an Error naming the
    // item.
    return Missing(ref) ? nullptr : host_.kernel().LookupVariable(ref);
  }
  ArrayDefPtr LookupArray(const ItemRefPtr& ref) override {
    return Missing(ref) ? nullptr : host_.kernel().LookupArray(ref);
  }
  CollectionDefPtr LookupCollection(const ItemRefPtr& ref) override {
    return Missing(ref) ? nullptr : host_.kernel().LookupCollection(ref);
  }
  ItemInstancePtr ElementOf(const ArrayDefPtr& array, const Value& index) override {
    auto* def = dynamic_cast<ref::ArrayDef*>(array.get());
    // Checked before forwarding, so a rigged element never reaches the host's kernel.
    if (def && missing_elements.contains({ref::RefName(def->ref), index.AsLong()})) return nullptr;
    return host_.kernel().ElementOf(array, index);
  }
  ItemInstancePtr MemberOf(const CollectionDefPtr& collection, const std::string& name) override {
    // Missing members are checked before the resolve-to table, so a name in both tables counts as
    // missing.
    if (missing_members.contains(name)) return nullptr;
    if (auto it = members_resolve_to.find(name); it != members_resolve_to.end()) {
      auto ref = std::make_shared<ref::ItemRef>(host_.env(), it->second.first, it->second.second);
      // The element-member routines call only Ref on this instance and then Kind on that
      // reference.
      return std::make_shared<ref::ItemInstance>(host_.env(), ref, nullptr);
    }
    return host_.kernel().MemberOf(collection, name);
  }
  // Method lookups are never rigged.
  MethodDefPtr LookupMethod(const ItemRefPtr& ref) override { return host_.kernel().LookupMethod(ref); }

 private:
  bool Missing(const ItemRefPtr& ref) const { return missing_items.contains(ref::RefName(ref)); }
  ref::Host& host_;
};

class ReferenceTest : public gnx::testing::ModuleTest {
 protected:
  // Runs before each test body, so both index-variable sites have a variable to look up even when
  // the catalogue is absent.
  ReferenceTest() {
    // The index variables, registered here when the variable catalogue is not linked in.
    for (const char* name : {"format_table_index", "variable_array_index"}) {
      // Skips names already registered, so the catalogue's own definitions are kept and nothing is
      // added twice.
      if (host().items().Find(name, kVariableItem)) continue;
      auto def = host().factory().NewVariableDef();
      def->Define(std::make_shared<ref::ItemRef>(host().env(), name, kVariableItem));
      host().items().Add(def->AsItem());
    }
  }

  // Evaluates against the reference host's own kernel.
  ItemRefPtr Evaluate(Evaluator evaluate, const ReferenceSite& site) {
    return evaluate(host().kernel(), host().model(), site);
  }
  // Evaluates against a supplied, usually rigged, kernel; the component model, and so the log, is
  // always the host's.
  ItemRefPtr Evaluate(Evaluator evaluate, IKernel& kernel, const ReferenceSite& site) {
    return evaluate(kernel, host().model(), site);
  }
  const std::vector<std::string>& log() { return host().diagnostics().lines; }
};

// The item a result names, "" for the empty reference.
std::string Named(const ItemRefPtr& ref) {
  // Renders a reference as "name,kind" with the kind as a number, e.g. "measured_parameter,0".
  return ref ? ref::RefName(ref) + "," + std::to_string(ref::RefKind(ref)) : std::string();
}

// The trace line that a DiagnosticLog.Add call leaves, with the text rendered by Value::Describe.
std::string AddLine(const std::string& text) { return "DiagnosticLog.Add(" + Value(text).Describe() + ")"; }

// ---- Locators ----

TEST(LocatorTest, PathThenLineInFourThenColumnInThree) {
  struct Case {
    std::string_view source;
    int line, column;
    std::string expected;
  };
  // Worked cases for ":%4d,%3d": 668 and 94 give ": 668, 94", while 1449 fills all four places in
  // ":1449, 15".
  const Case kCases[] = {
      {kUniversalDd, 668, 94, R"(00\\02\\0501\\UNIV5.DDL: 668, 94)"},
      {kUniversalDd, 668, 132, R"(00\\02\\0501\\UNIV5.DDL: 668,132)"},
      {kCommonPracticeDd, 130, 48, R"(00\\03\\0701\\COMMON7.DDL: 130, 48)"},
      {kDeviceDd, 139, 39, R"(5A\\09\\0102\\TA090102.DDL: 139, 39)"},
      {kDeviceDd, 1449, 15, R"(5A\\09\\0102\\TA090102.DDL:1449, 15)"},
      {kDeviceDd, 2390, 22, R"(5A\\09\\0102\\TA090102.DDL:2390, 22)"},
      {kUnitParameterDd, 792, 34, R"(5A\\09\\0702\\TV090702.ddl: 792, 34)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    // Only source, line and column feed the locator; the other fields keep their defaults.
    EXPECT_EQ(Locator({.source = c.source, .line = c.line, .column = c.column}), c.expected);
  }
}

// ---- Each form against the reference host: the exact host calls of a success ----

TEST_F(ReferenceTest, ElementMemberResolvesThroughArrayAndCollection) {
  ItemRefPtr result;
  // Traced returns the host calls made inside the lambda, in order.
  auto lines = Traced([&] { result = Evaluate(&EvaluateElementMember, kReadPvValue); });
  EXPECT_EQ(Named(result), "measured_parameter,0");
  // The whole chain in order: a new array reference (the 8 is the kind that NewRef was given),
  // lookup, instance, array view, element, collection, member, reference and finally the kind
  // check.
  EXPECT_THAT(lines,
              ElementsAre("new ItemRef", "ItemRef.Set(\"dynamic_variables\", 8:i32)",
                          "Kernel.LookupArray(ItemRef(dynamic_variables,8)) -> ArrayDef",
                          "ArrayDef.AsItem -> ItemInstance", "ItemInstance.Array -> ArrayDef",
                          "Kernel.ElementOf(ArrayDef, 1:i16) -> ItemInstance(var_collection_level_1)",
                          "ItemInstance.Collection -> CollectionDef",
                          "Kernel.MemberOf(CollectionDef, \"DIGITAL_VALUE\") -> ItemInstance(measured_parameter)",
                          "ItemInstance.Ref -> ItemRef(measured_parameter,0)", "ItemRef.Kind -> 0:i32"));
  EXPECT_THAT(log(), IsEmpty());
}

TEST_F(ReferenceTest, IndexedElementReadsTheIndexAfterTheArray) {
  ItemRefPtr result;
  auto lines = Traced([&] { result = Evaluate(&EvaluateIndexedElement, kDisplayFormat); });
  // Nothing set: the empty index counts as 0.
  EXPECT_EQ(Named(result), "format,0");
  // The index variable is read after the array instance exists and before its array view is taken;
  // the empty value is handed to ElementOf unchanged.
  EXPECT_THAT(
      lines,
      ElementsAre("new ItemRef", "ItemRef.Set(\"format_table\", 8:i32)",
                  "Kernel.LookupArray(ItemRef(format_table,8)) -> ArrayDef", "ArrayDef.AsItem -> ItemInstance",
                  "new ItemRef", "ItemRef.Set(\"format_table_index\", 0:i32)",
                  "Kernel.LookupVariable(ItemRef(format_table_index,0)) -> VariableDef", "VariableDef.Value -> empty",
                  "ItemInstance.Array -> ArrayDef", "Kernel.ElementOf(ArrayDef, empty) -> ItemInstance(format)",
                  "ItemInstance.Ref -> ItemRef(format,0)"));
  EXPECT_THAT(log(), IsEmpty());
}

TEST_F(ReferenceTest, ElementGivesTheElementsOwnReference) {
  ItemRefPtr result;
  // No member and no kind check: the trace ends at the element's Ref.
  auto lines = Traced([&] { result = Evaluate(&EvaluateElement, kDeviceDataTag); });
  EXPECT_EQ(Named(result), "tag,0");
  EXPECT_THAT(lines,
              ElementsAre("new ItemRef", "ItemRef.Set(\"hart_var\", 8:i32)",
                          "Kernel.LookupArray(ItemRef(hart_var,8)) -> ArrayDef", "ArrayDef.AsItem -> ItemInstance",
                          "ItemInstance.Array -> ArrayDef", "Kernel.ElementOf(ArrayDef, 0:i16) -> ItemInstance(tag)",
                          "ItemInstance.Ref -> ItemRef(tag,0)"));
}

TEST_F(ReferenceTest, ElementMemberItemResolvesLikeElementMember) {
  ItemRefPtr result;
  // Same steps as form 1; only the set of accepted kinds differs, and a variable passes both.
  auto lines = Traced([&] { result = Evaluate(&EvaluateElementMemberItem, kHotKeyRange); });
  EXPECT_EQ(Named(result), "percent_range,0");
  EXPECT_THAT(lines, ElementsAre("new ItemRef", "ItemRef.Set(\"dynamic_variables\", 8:i32)",
                                 "Kernel.LookupArray(ItemRef(dynamic_variables,8)) -> ArrayDef",
                                 "ArrayDef.AsItem -> ItemInstance", "ItemInstance.Array -> ArrayDef",
                                 "Kernel.ElementOf(ArrayDef, 1:i16) -> ItemInstance(var_collection_level_1)",
                                 "ItemInstance.Collection -> CollectionDef",
                                 "Kernel.MemberOf(CollectionDef, \"PERCENT_RANGE\") -> ItemInstance(percent_range)",
                                 "ItemInstance.Ref -> ItemRef(percent_range,0)", "ItemRef.Kind -> 0:i32"));
}

TEST_F(ReferenceTest, CollectionMemberChecksNothing) {
  ItemRefPtr result;
  // There is no Kind call in the trace: the collection form checks no kind and logs nothing.
  auto lines = Traced([&] { result = Evaluate(&EvaluateCollectionMember, kConnectionAddress); });
  EXPECT_EQ(Named(result), "polling_address,0");
  EXPECT_THAT(lines, ElementsAre("new ItemRef", "ItemRef.Set(\"DTMData\", 9:i32)",
                                 "Kernel.LookupCollection(ItemRef(DTMData,9)) -> CollectionDef",
                                 "CollectionDef.AsItem -> ItemInstance", "ItemInstance.Collection -> CollectionDef",
                                 "Kernel.MemberOf(CollectionDef, \"ADDRESSNr\") -> ItemInstance(polling_address)",
                                 "ItemInstance.Ref -> ItemRef(polling_address,0)"));
  // Member names resolve independently within the same collection.
  EXPECT_EQ(Named(Evaluate(&EvaluateCollectionMember, kConnectionTag)), "tag,0");
}

TEST_F(ReferenceTest, BindArrayHandsOverTheArrayView) {
  ArrayDefPtr array;
  // BindArray stops at the array view: the same first five calls that every array form makes.
  auto lines = Traced([&] { array = BindArray(host().kernel(), host().model(), "variable_array_val"); });
  EXPECT_THAT(lines, ElementsAre("new ItemRef", "ItemRef.Set(\"variable_array_val\", 8:i32)",
                                 "Kernel.LookupArray(ItemRef(variable_array_val,8)) -> ArrayDef",
                                 "ArrayDef.AsItem -> ItemInstance", "ItemInstance.Array -> ArrayDef"));
  ASSERT_NE(array, nullptr);
  // The parameter array holds 50 elements.
  EXPECT_EQ(array->Elements()->Elements().size(), 50u);
  EXPECT_THAT(log(), IsEmpty());
}

// ---- Failures: what is logged, in which order, and what the enclosing item receives ----

TEST_F(ReferenceTest, FailedStepsLogTheSiteMessages) {
  struct Case {
    const char* name;
    Evaluator evaluate;
    ReferenceSite site;
    void (*rig)(RiggedKernel&);
    std::vector<std::string> lines;
    std::string result;
  };
  const Case kCases[] = {
      {"form 1, element missing: logged at both steps",
       &EvaluateElementMember,
       kReadPvValue,
       [](RiggedKernel& k) {
         // With element 1 missing, ElementMember reports at the element step, skips MemberOf, and
         // reports again because the item is still null, hence two identical lines.
         k.missing_elements.insert({"dynamic_variables", 1});
       },
       {kReadPvValueNothing, kReadPvValueNothing},
       ""},
      {"form 1, member missing: logged once",
       &EvaluateElementMember,
       kReadPvValue,
       [](RiggedKernel& k) { k.missing_members.insert("DIGITAL_VALUE"); },
       {kReadPvValueNothing},
       ""},
      {"form 1, member is a menu",
       &EvaluateElementMember,
       kReadPvValue,
       [](RiggedKernel& k) {
         // A menu passes the missing checks but fails form 1's variable-only kind check.
         k.members_resolve_to["DIGITAL_VALUE"] = {"hot_key", kMenuItem};
       },
       {kReadPvValueNotVariable},
       ""},
      {"form 4, element missing",
       &EvaluateElementMemberItem,
       kHotKeyRange,
       [](RiggedKernel& k) {
         // Form 4 shares ElementMember, so it also logs twice.
         k.missing_elements.insert({"dynamic_variables", 1});
       },
       {kHotKeyRangeNothing, kHotKeyRangeNothing},
       ""},
      {"form 4, member missing",
       &EvaluateElementMemberItem,
       kHotKeyRange,
       [](RiggedKernel& k) { k.missing_members.insert("PERCENT_RANGE"); },
       {kHotKeyRangeNothing},
       ""},
      {"form 4, member is a menu: accepted",
       &EvaluateElementMemberItem,
       kHotKeyRange,
       [](RiggedKernel& k) {
         // A menu is within form 4's kinds, so the rigged reference comes back and nothing is
         // logged.
         k.members_resolve_to["PERCENT_RANGE"] = {"hot_key", kMenuItem};
       },
       {},
       "hot_key,2"},
      {"form 4, member is a collection",
       &EvaluateElementMemberItem,
       kHotKeyRange,
       [](RiggedKernel& k) {
         // A collection is outside form 4's kinds.
         k.members_resolve_to["PERCENT_RANGE"] = {"DTMData", kCollectionItem};
       },
       {kHotKeyRangeWrongKind},
       ""},
      {"form 2, element missing",
       &EvaluateIndexedElement,
       kDisplayFormat,
       [](RiggedKernel& k) {
         // Index 0, because format_table_index is unset and the empty value counts as 0.
         k.missing_elements.insert({"format_table", 0});
       },
       {kDisplayFormatNothing},
       ""},
      {"form 3, element missing: no reference",
       &EvaluateElement,
       kDeviceDataTag,
       [](RiggedKernel& k) {
         // Form 3 has no member step, so a missing element logs once.
         k.missing_elements.insert({"hart_var", 0});
       },
       {kDeviceDataTagNothing},
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cleared per case, so each case's lines are compared on their own.
    host().diagnostics().lines.clear();
    RiggedKernel kernel(host());
    c.rig(kernel);
    EXPECT_EQ(Named(Evaluate(c.evaluate, kernel, c.site)), c.result);
    EXPECT_EQ(log(), c.lines);
  }
}

// Form 1 takes variables only; form 4 also menus, edit displays and methods.
TEST_F(ReferenceTest, KindCheckOfForms1And4) {
  // Every kind the tests know, so each is tried against both kind checks.
  const std::int32_t kKinds[] = {kVariableItem,        kCommandItem,      kMenuItem,  kEditDisplayItem, kMethodItem,
                                 kRefreshRelationItem, kUnitRelationItem, kArrayItem, kCollectionItem};
  for (std::int32_t kind : kKinds) {
    SCOPED_TRACE(ItemKindName(kind));
    RiggedKernel kernel(host());
    // Both member names are rigged, so one kernel serves both forms.
    kernel.members_resolve_to["DIGITAL_VALUE"] = {"some_item", kind};
    kernel.members_resolve_to["PERCENT_RANGE"] = {"some_item", kind};
    bool variable = kind == kVariableItem;
    // The expected acceptance is worked out here, independently of IsVariable and IsMenuItemKind.
    bool menu_item = variable || kind == kMenuItem || kind == kEditDisplayItem || kind == kMethodItem;

    host().diagnostics().lines.clear();
    // An empty name means the routine returned null.
    EXPECT_EQ(Named(Evaluate(&EvaluateElementMember, kernel, kReadPvValue)).empty(), !variable);
    EXPECT_EQ(log(), variable ? std::vector<std::string>{} : std::vector<std::string>{kReadPvValueNotVariable});

    host().diagnostics().lines.clear();
    EXPECT_EQ(Named(Evaluate(&EvaluateElementMemberItem, kernel, kHotKeyRange)).empty(), !menu_item);
    EXPECT_EQ(log(), menu_item ? std::vector<std::string>{} : std::vector<std::string>{kHotKeyRangeWrongKind});
  }
}

// The log is fetched anew for every line, straight before it is written.
TEST_F(ReferenceTest, EachMessageFetchesTheLogAnew) {
  RiggedKernel kernel(host());
  kernel.missing_elements.insert({"dynamic_variables", 1});
  // A missing element 1 makes form 1 write two lines.
  auto lines = Traced([&] { Evaluate(&EvaluateElementMember, kernel, kReadPvValue); });
  ASSERT_GE(lines.size(), 5u);
  // The last five trace lines: the array view, then for each message a fresh Diagnostics call
  // immediately followed by its Add.
  std::vector<std::string> tail(lines.end() - 5, lines.end());
  // The rigged element step itself leaves no kernel line.
  EXPECT_THAT(tail, ElementsAre("ItemInstance.Array -> ArrayDef", "ComponentModel.Diagnostics -> DiagnosticLog",
                                AddLine(kReadPvValueNothing), "ComponentModel.Diagnostics -> DiagnosticLog",
                                AddLine(kReadPvValueNothing)));
}

// ---- The module's arrays and collections through the reference kernel ----

TEST_F(ReferenceTest, ElementsAndMembersTheDeviceDoesNotHaveResolveToNothing) {
  struct Case {
    ReferenceSite site;
    std::size_t lines;
  };
  // Index 2 exists but has no SENSOR_UNITS member, giving one line; indexes 3 and 4 have no
  // element, giving two lines; the lowercase member name is not found, so member lookup is
  // case-sensitive, giving one line.
  const Case kCases[] = {
      {{.base = "dynamic_variables", .index = 2, .member = "SENSOR_UNITS", .source = kDeviceDd, .line = 1, .column = 1},
       1},
      {{.base = "dynamic_variables",
        .index = 3,
        .member = "DIGITAL_VALUE",
        .source = kDeviceDd,
        .line = 1,
        .column = 1},
       2},
      {{.base = "dynamic_variables",
        .index = 4,
        .member = "DIGITAL_VALUE",
        .source = kDeviceDd,
        .line = 1,
        .column = 1},
       2},
      {{.base = "dynamic_variables",
        .index = 1,
        .member = "digital_value",
        .source = kDeviceDd,
        .line = 1,
        .column = 1},
       1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.site.index) + "." + std::string(c.site.member));
    host().diagnostics().lines.clear();
    EXPECT_EQ(Evaluate(&EvaluateElementMember, c.site), nullptr);
    EXPECT_EQ(log().size(), c.lines);
  }
  // Index 2 does have DIGITAL_VALUE; this site carries no source or position, which a success
  // never needs.
  EXPECT_EQ(
      Named(Evaluate(&EvaluateElementMember, {.base = "dynamic_variables", .index = 2, .member = "DIGITAL_VALUE"})),
      "temperature_value,0");
}

TEST_F(ReferenceTest, ParameterTablesAreReachedByTheIndexVariablesValue) {
  struct Case {
    Value index;
    ReferenceSite site;
    std::string result;
  };
  // Index values of different Value types (int16, int32 and a double) all select elements; 38 has
  // no element.
  const Case kCases[] = {
      {Value(), kParameterValue, ""},  // empty counts as 0, and there is no parameter 0
      {std::int16_t{148}, kParameterValue, "max_alarm_current,0"},
      {std::int16_t{148}, kParameterUnit, "current_unit,0"},
      {std::int32_t{50}, kParameterValue, "display_at_20,0"},
      {49.0, kParameterUnit, "lin_units_edit,0"},
      {std::int16_t{48}, kParameterUnit, "linearisation_mode,0"},
      {std::int16_t{38}, kParameterValue, ""},
      {std::int16_t{168}, kParameterValue, "fill_liquit,0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.index.Describe() + " " + std::string(c.site.base));
    host().diagnostics().lines.clear();
    host().values().Set("variable_array_index", c.index);
    EXPECT_EQ(Named(Evaluate(&EvaluateIndexedElement, c.site)), c.result);
    // Each failure writes exactly one line, and each success writes none.
    EXPECT_EQ(log().size(), c.result.empty() ? 1u : 0u);
  }
  // Erasing the value leaves it empty, which counts as 0; the logged line carries the full locator
  // of kParameterValue.
  host().values().Erase("variable_array_index");
  host().diagnostics().lines.clear();
  Evaluate(&EvaluateIndexedElement, kParameterValue);
  EXPECT_THAT(log(), ElementsAre(kParameterValueNothing));
}

TEST_F(ReferenceTest, FormatIndexWithoutElementLogsOnce) {
  // Index 5 has no element, and form 2 has only the one element step, so one line is written.
  host().values().Set("format_table_index", std::int16_t{5});
  EXPECT_EQ(Evaluate(&EvaluateIndexedElement, kDisplayFormat), nullptr);
  EXPECT_THAT(log(), ElementsAre(kDisplayFormatNothing));
}

// Each evaluation repeats every kernel call, so a rigged miss logs on each run and the unrigged
// host kernel resolves right after.
TEST_F(ReferenceTest, NothingIsCachedBetweenEvaluations) {
  RiggedKernel kernel(host());
  kernel.missing_members.insert("DIGITAL_VALUE");
  Evaluate(&EvaluateElementMember, kernel, kReadPvValue);
  Evaluate(&EvaluateElementMember, kernel, kReadPvValue);
  EXPECT_THAT(log(), ElementsAre(kReadPvValueNothing, kReadPvValueNothing));
  EXPECT_EQ(Named(Evaluate(&EvaluateElementMember, kReadPvValue)), "measured_parameter,0");
}

// ---- Base lookups the generated code never tested: a clear error, no crash, no log ----

TEST_F(ReferenceTest, MissingBaseItemFailsTheCallNamingIt) {
  struct Case {
    const char* missing;
    Evaluator evaluate;
    ReferenceSite site;
  };
  // Each case removes one base lookup: the array, the index variable of form 2, or the collection.
  const Case kCases[] = {
      {"dynamic_variables", &EvaluateElementMember, kReadPvValue},
      {"dynamic_variables", &EvaluateElementMemberItem, kHotKeyRange},
      {"format_table", &EvaluateIndexedElement, kDisplayFormat},
      {"format_table_index", &EvaluateIndexedElement, kDisplayFormat},
      {"hart_var", &EvaluateElement, kDeviceDataTag},
      {"DTMData", &EvaluateCollectionMember, kConnectionTag},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.missing);
    RiggedKernel kernel(host());
    kernel.missing_items.insert(c.missing);
    // A Require failure throws Error, and the description must quote the missing name.
    try {
      Evaluate(c.evaluate, kernel, c.site);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.description(), HasSubstr(std::string("'") + c.missing + "'"));
    }
    // A failed base lookup throws before any diagnostic is written.
    EXPECT_THAT(log(), IsEmpty());
  }
  RiggedKernel kernel(host());
  kernel.missing_items.insert("format_table");
  // BindArray goes through the same array lookup and throws in the same way.
  EXPECT_THROW(BindArray(kernel, host().model(), "format_table"), Error);
}

TEST_F(ReferenceTest, MissingCollectionMemberFailsTheCallNamingIt) {
  try {
    // "ADDRESSNR" differs in case from the ADDRESSNr member, so the member lookup fails and
    // Require names "DTMData.ADDRESSNR".
    Evaluate(&EvaluateCollectionMember, {.base = "DTMData", .member = "ADDRESSNR"});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.description(), HasSubstr("'DTMData.ADDRESSNR'"));
  }
  EXPECT_THAT(log(), IsEmpty());
}

// ---- Through a whole command: sites run last field first, and the command still completes ----

TEST_F(ReferenceTest, ReadPvWithoutPrimaryVariableLogsBothSitesAndCompletes) {
  // Skipped in builds without the command catalogue.
  if (!host().items().Find("read_pv", kCommandItem)) GTEST_SKIP() << "commands are not registered in this build";
  RiggedKernel kernel(host());
  // With element 1 missing, both read_pv sites that index dynamic_variables fail at the element
  // step.
  kernel.missing_elements.insert({"dynamic_variables", 1});
  auto command = std::make_shared<ref::CommandDef>(host().env());
  command->ref = std::make_shared<ref::ItemRef>(host().env(), "read_pv", kCommandItem);
  std::shared_ptr<ICommandDef> obj = command;
  // ComputeCmdAttrs fills the command through the rigged kernel.
  dm().ComputeCmdAttrs(kernel, host().model(), "read_pv", obj);
  // Two lines per site: the value site (column 132) first, then the units site (column 94).
  EXPECT_THAT(log(), ElementsAre(kReadPvValueNothing, kReadPvValueNothing, kReadPvUnitsNothing, kReadPvUnitsNothing));
  EXPECT_EQ(command->number, 1);
  ASSERT_EQ(command->transactions->transactions.size(), 1u);
  auto* transaction = dynamic_cast<ref::TransactionDef*>(command->transactions->transactions[0].get());
  auto* reply = dynamic_cast<ref::DataItemList*>(transaction->reply.get());
  ASSERT_NE(reply, nullptr);
  int empty_references = 0;
  for (const auto& item : reply->items) {
    auto* field = dynamic_cast<ref::DataItemDef*>(item.get());
    // A field counts when a reference was written but is empty, which is what the failed sites
    // leave.
    if (field->ref_written && !field->ref) ++empty_references;
  }
  // Two of the four reply fields end up empty; the command still gets its number, its transaction
  // and its response codes.
  EXPECT_EQ(empty_references, 2);
  EXPECT_EQ(reply->items.size(), 4u);
  EXPECT_NE(command->response_codes, nullptr);
}

}  // namespace
}  // namespace gnx::module
