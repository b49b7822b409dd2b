// The three collections: catalogue, host-call order, and what the dump reads back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dump/dump.h"
#include "testing/module_fixture.h"

namespace gnx::module {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One member as MembersOf reports it; the defaulted equality compares name, variable, description
// and help.
struct ExpectedMember {
  std::string name;
  std::string variable;
  std::string description;
  std::string help;
  bool operator==(const ExpectedMember&) const = default;
};

// label is nullopt where the collection must leave the host's label unset, as DTMData does.
struct ExpectedCollection {
  std::string name;
  std::optional<std::string> label;
  std::vector<ExpectedMember> members;
};

// Lets gtest print mismatching members readably in ElementsAreArray failures.
void PrintTo(const ExpectedMember& m, std::ostream* os) {
  *os << "{" << m.name << " -> " << m.variable << ", \"" << m.description << "\", \"" << m.help << "\"}";
}

// Expected collections in registration order, with members in append order. It is written out
// separately from the tables in collections.cc, so an edit to either must be matched in the other.
std::vector<ExpectedCollection> Catalogue() {
  return {
      {"var_collection_level_1",
       "Lvl|fr|Niveau|de|Füllstand|kt|reberu",
       {
           {"DIGITAL_UNITS", "lin_units", "Unit|fr|Unité phys|de|Phys.Einheit|kt|tanni", ""},
           {"DIGITAL_VALUE", "measured_parameter", "", ""},
           {"ANALOG_VALUE", "output_current", "AO|fr|AO|de|Analogausgang|kt|.b.AO.e.", ""},
           {"PERCENT_RANGE", "percent_range", "%-RANGE", ""},
           {"SENSOR_UNITS", "pressure_unit", "Snsr unit|fr|Unité capt|de|Sensoreinheit|kt|sennsa-rimiltuto", ""},
           {"UPPER_SENSOR_LIMIT", "sensor_upper_limit", "USL|fr|MaxG|de|Ob.Meßb.grenze|kt|.b.USL.e.", ""},
           {"LOWER_SENSOR_LIMIT", "sensor_lower_limit", "LSL|fr|MinG|de|Unt.Meßb.grenze|kt|.b.LSL.e.", ""},
           {"MINIMUM_SPAN", "sensor_minimum_span", "Min span|fr|EMR mini|de|Min.Meßspanne|kt|saisyou supann", ""},
           {"SENSOR_SERIAL_NUMBER", "sensor_serial_number",
            "Snsr s/n|fr|N° série capt|de|Sensor Seriennr.|kt|sennsa- .b.S/N.e.", ""},
           {"ALARM_CODE", "alarm_selection_code_1",
            "AO Alrm typ|fr|Type al SA|de|An.ausg.Alarmtyp|kt|.b.AO .e.ara-mutaipu", ""},
           {"TRANSFER_FUNCTION", "output_transfer_function",
            "Xfer fnctn|fr|Fonct tr|de|Uebertr.funkt.|kt|dennsou taipu", ""},
           {"RANGE_UNITS", "pressure_unit", "Rnge unit|fr|Unité échelle|de|Einheit|kt|rennzi tanni", ""},
           {"UPPER_RANGE_VALUE", "upper_range_value", "URV|fr|VHE|de|Meßende|kt|.b.URV.e.", ""},
           {"LOWER_RANGE_VALUE", "lower_range_value", "LRV|fr|VBE|de|Meßanfang|kt|.b.LRV.e.", ""},
           {"DAMPING_VALUE", "pressure_damping", "Damp|fr|Amort|de|Dämpfung|kt|dannpinngu", ""},
       }},
      {"temperature",
       "Snsr temp|fr|Temp capt|de|Sensortemperatur|kt|sennsa- onndo",
       {
           {"DIGITAL_UNITS", "temperature_units_edit", "Unit|fr|Unité phys|de|Phys.Einheit|kt|tanni",
            "temperature_digital_units_help"},
           {"DIGITAL_VALUE", "temperature_value", "SENSOR TEMPERAT.|049SENSOR TEMPERAT.",
            "temperature_digital_value_help"},
       }},
      {"DTMData", std::nullopt, {{"TAG", "tag", "", ""}, {"ADDRESSNr", "polling_address", "", ""}}},
  };
}

// Flattens a completed collection. An unset field reads as "<unset>", so it cannot pass for empty
// text, and each member's ref kind is checked to be a variable as it is read. A collection with no
// member list gives an empty vector.
std::vector<ExpectedMember> MembersOf(const ref::CollectionDef& collection) {
  std::vector<ExpectedMember> out;
  auto* list = dynamic_cast<ref::CollectionMemberList*>(collection.members.get());
  if (list == nullptr) return out;
  for (const auto& m : list->members) {
    auto* member = dynamic_cast<ref::CollectionMemberDef*>(m.get());
    EXPECT_EQ(ref::RefKind(member->ref), kVariableItem) << member->name.value_or("?");
    out.push_back({member->name.value_or("<unset>"), ref::RefName(member->ref), member->description.value_or("<unset>"),
                   member->help.value_or("<unset>")});
  }
  return out;
}

class CollectionTest : public gnx::testing::ModuleTest {};

TEST_F(CollectionTest, RegistersTheThreeCollectionsInCatalogueOrder) {
  // Registration runs again under trace: seven host calls per collection, in catalogue order, 21
  // lines in all.
  auto lines = Traced([&] { dm().InitCollections(host().model(), host().command_list(), host().relation_list()); });
  std::vector<std::string> expected;
  for (const ExpectedCollection& c : Catalogue()) {
    expected.insert(expected.end(),
                    {"new CollectionDef", "new ItemRef", "ItemRef.Set(\"" + c.name + "\", 9:i32)",
                     "CollectionDef.Define(ItemRef(" + c.name + ",9))", "CollectionDef.AsItem -> ItemInstance",
                     "ComponentModel.Items -> ItemTable", "ItemTable.Add(ItemInstance(" + c.name + ",9))"});
  }
  EXPECT_THAT(lines, ElementsAreArray(expected));
}

TEST_F(CollectionTest, LabelComesFirstThenEachMemberIsWrittenAndAppended) {
  // Pins the order: the label, then the list attached, then for each member its name, ref,
  // description and help before the Add. The two members appear in table order.
  auto lines = Traced([&] { host().Collection("temperature"); });
  EXPECT_THAT(
      lines,
      ElementsAre("CollectionDef.Label(\"Snsr temp|fr|Temp capt|de|Sensortemperatur|kt|sennsa- onndo\")",
                  "new CollectionMemberList", "CollectionDef.Members(CollectionMemberList)", "new CollectionMemberDef",
                  "CollectionMemberDef.Name(\"DIGITAL_UNITS\")", "new ItemRef",
                  "ItemRef.Set(\"temperature_units_edit\", 0:i32)",
                  "CollectionMemberDef.Ref(ItemRef(temperature_units_edit,0))",
                  "CollectionMemberDef.Description(\"Unit|fr|Unité phys|de|Phys.Einheit|kt|tanni\")",
                  "CollectionMemberDef.Help(\"temperature_digital_units_help\")",
                  "CollectionDef.Members -> CollectionMemberList", "CollectionMemberList.Add(CollectionMemberDef)",
                  "new CollectionMemberDef", "CollectionMemberDef.Name(\"DIGITAL_VALUE\")", "new ItemRef",
                  "ItemRef.Set(\"temperature_value\", 0:i32)", "CollectionMemberDef.Ref(ItemRef(temperature_value,0))",
                  "CollectionMemberDef.Description(\"SENSOR TEMPERAT.|049SENSOR TEMPERAT.\")",
                  "CollectionMemberDef.Help(\"temperature_digital_value_help\")",
                  "CollectionDef.Members -> CollectionMemberList", "CollectionMemberList.Add(CollectionMemberDef)"));
}

TEST_F(CollectionTest, DtmDataLeavesTheHostLabelAlone) {
  // DTMData has no label, so the trace must start with the member list and contain no Label call
  // at all. The label is still unset when the collection is fetched again.
  auto lines = Traced([&] { host().Collection("DTMData"); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "new CollectionMemberList");
  for (const std::string& line : lines) EXPECT_EQ(line.find("Label"), std::string::npos) << line;
  EXPECT_FALSE(host().Collection("DTMData")->label.has_value());
}

TEST_F(CollectionTest, UnknownNameLeavesTheObjectUntouched) {
  // Every name here must miss: two differ by case, one has a trailing space, one is empty and one
  // is an array name. So lookup is exact and limited to collections.
  for (const char* name : {"dtmdata", "DTMData ", "", "Temperature", "dynamic_variables"}) {
    SCOPED_TRACE(name);
    auto collection = std::make_shared<ref::CollectionDef>(host().env());
    CollectionDefPtr obj = collection;
    CollectionDefPtr returned;
    // On a miss there must be no host call, the same object must come back, and neither members
    // nor label may be written.
    auto lines = Traced([&] { returned = dm().ComputeCollectionAttrs(host().kernel(), host().model(), name, obj); });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(obj, collection);
    EXPECT_EQ(returned, collection);
    EXPECT_EQ(collection->members, nullptr);
    EXPECT_FALSE(collection->label.has_value());
  }
}

TEST_F(CollectionTest, CompletingTwiceGivesTwoCompleteIndependentLists) {
  auto collection = host().Collection("var_collection_level_1");
  ASSERT_NE(collection, nullptr);
  // Keeps the first completion's list to show that a second completion attaches a new list while
  // the old one still holds its 15 members.
  auto first = collection->members;
  CollectionDefPtr obj = collection;
  dm().ComputeCollectionAttrs(host().kernel(), host().model(), "var_collection_level_1", obj);
  EXPECT_NE(collection->members, first);
  EXPECT_EQ(dynamic_cast<ref::CollectionMemberList&>(*first).members.size(), 15u);
  EXPECT_EQ(MembersOf(*collection), Catalogue()[0].members);
}

// MemberOf matches names exactly, so the mixed case of ADDRESSNr must survive.
TEST_F(CollectionTest, KernelFindsMembersByExactName) {
  CollectionDefPtr dtm = host().Collection("DTMData");
  // ADDRESSNr is found and resolves to polling_address; the all-caps spelling is not found.
  ItemInstancePtr address = host().kernel().MemberOf(dtm, "ADDRESSNr");
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(ref::RefName(address->Ref()), "polling_address");
  EXPECT_EQ(host().kernel().MemberOf(dtm, "ADDRESSNR"), nullptr);
  // SENSOR_UNITS is a member of var_collection_level_1 only, so asking the temperature collection
  // for it finds nothing: lookup is per collection.
  EXPECT_EQ(host().kernel().MemberOf(host().Collection("temperature"), "SENSOR_UNITS"), nullptr);
}

TEST_F(CollectionTest, EveryMemberNamesARegisteredVariable) {
  // The tag variable is the probe for whether variables are registered at all; without them, every
  // lookup below would fail.
  if (host().items().Find("tag", kVariableItem) == nullptr)
    GTEST_SKIP() << "variables are not registered in this build";
  for (const ExpectedCollection& c : Catalogue()) {
    for (const ExpectedMember& m : MembersOf(*host().Collection(c.name))) {
      EXPECT_NE(host().items().Find(m.variable, kVariableItem), nullptr) << c.name << "." << m.name;
    }
  }
}

TEST_F(CollectionTest, DumpListsEveryCollectionComplete) {
  for (const ExpectedCollection& c : Catalogue()) {
    SCOPED_TRACE(c.name);
    // An "error" key stops the case, and the failure message prints the dump to show the cause.
    nlohmann::ordered_json json = dump::CollectionJson(host(), c.name);
    ASSERT_FALSE(json.contains("error")) << json.dump();
    EXPECT_EQ(json["name"], c.name);
    // DTMData must dump a null label; the other collections must dump their label text.
    if (c.label) {
      EXPECT_EQ(json["label"], *c.label);
    } else {
      EXPECT_TRUE(json["label"].is_null());
    }
    // The member count and the last member's name catch a truncated list; the parameterised suite
    // compares the full contents.
    ASSERT_EQ(json["members"].size(), c.members.size());
    EXPECT_EQ(json["members"].back()["name"], c.members.back().name);
  }
}

// ---- The whole catalogue, one case per collection ----

class CollectionCatalogueTest : public gnx::testing::ModuleTest,
                                public ::testing::WithParamInterface<ExpectedCollection> {};

TEST_P(CollectionCatalogueTest, HasItsLabelAndMembersInOrder) {
  auto collection = host().Collection(GetParam().name);
  ASSERT_NE(collection, nullptr) << "not registered";
  // Comparing the optionals checks both whether the label was written or left unset and, when
  // written, its text.
  EXPECT_EQ(collection->label, GetParam().label);
  EXPECT_THAT(MembersOf(*collection), ElementsAreArray(GetParam().members));
}

// Each collection name becomes its case name.
INSTANTIATE_TEST_SUITE_P(Collections, CollectionCatalogueTest, ::testing::ValuesIn(Catalogue()),
                         [](const ::testing::TestParamInfo<ExpectedCollection>& info) { return info.param.name; });

}  // namespace
}  // namespace gnx::module
