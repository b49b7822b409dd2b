// The model's JSON form and its readable summary, over a small stand-in module whose items
// of every kind are registered out of kind order, plus the identity of the real module.
#include "platform/dump/dump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gnx/error.h"
#include "testing/module_fixture.h"
#include "testing/stub_data_model.h"

namespace gnx::dump {
namespace {

using json = nlohmann::ordered_json;

// Registers one item definition under a name and kind. The reference is named first, then passed
// to the definition's Define, and only then is the definition's item added to the component
// model's item list, so registration order is call order. The requires-expression picks the
// three-argument Define at compile time when the definition type has one, and the one-argument
// form otherwise.
template <class Def>
void Register(IComponentModel& cm, const std::shared_ptr<Def>& def, const char* name, std::int32_t kind) {
  ItemRefPtr ref = cm.Factory().NewItemRef();
  ref->Set(name, kind);
  if constexpr (requires { def->Define(ref, 0, 0); }) {
    def->Define(ref, 0, 0);
  } else {
    def->Define(ref);
  }
  cm.Items()->Add(def->AsItem());
}

// Builds a named, kinded item reference without registering anything; it is used for the command
// and relation lists and for references held inside menus and relations.
ItemRefPtr Ref(IComponentModel& cm, const char* name, std::int32_t kind) {
  ItemRefPtr ref = cm.Factory().NewItemRef();
  ref->Set(name, kind);
  return ref;
}

// Items of every kind, registered with the kinds interleaved; "broken" fails to complete,
// "blank" writes an empty label, "bare" writes nothing at all.
class MixedModel final : public gnx::testing::StubDataModel {
 public:
  // Variables, a menu and a collection are all added from this one hook. The per-kind lists in the
  // dump come out right only if the dump groups items by kind while keeping registration order
  // within each kind.
  void InitVariables(IComponentModel& cm, IItemRefList&, IItemRefList&) override {
    Register(cm, cm.Factory().NewVariableDef(), "level", kVariableItem);
    Register(cm, cm.Factory().NewMenuDef(), "root", kMenuItem);
    Register(cm, cm.Factory().NewVariableDef(), "broken", kVariableItem);
    Register(cm, cm.Factory().NewCollectionDef(), "group", kCollectionItem);
    Register(cm, cm.Factory().NewVariableDef(), "blank", kVariableItem);
    Register(cm, cm.Factory().NewVariableDef(), "bare", kVariableItem);
  }
  // The command is both registered as an item and added to the command list, which the dump
  // reports separately as registration's commandList.
  void InitCommands(IComponentModel& cm, IItemRefList& commands, IItemRefList&) override {
    Register(cm, cm.Factory().NewCommandDef(), "read_level", kCommandItem);
    commands.Add(Ref(cm, "read_level", kCommandItem));
  }
  void InitMethods(IComponentModel& cm, IItemRefList&, IItemRefList&) override {
    Register(cm, cm.Factory().NewMethodDef(), "zero", kMethodItem);
  }
  // Only the unit relation goes into the relation list. The refresh relation is registered but not
  // listed, so relationList holds a single entry.
  void InitRelations(IComponentModel& cm, IItemRefList&, IItemRefList& relations) override {
    Register(cm, cm.Factory().NewUnitRelationDef(), "unit_of_level", kUnitRelationItem);
    Register(cm, cm.Factory().NewRefreshRelationDef(), "refresh_level", kRefreshRelationItem);
    relations.Add(Ref(cm, "unit_of_level", kUnitRelationItem));
  }
  void InitArrays(IComponentModel& cm, IItemRefList&, IItemRefList&) override {
    Register(cm, cm.Factory().NewArrayDef(), "table", kArrayItem);
  }
  // "broken" throws instead of returning, and the dump must turn that into an "error" entry.
  // "bare" falls through untouched, so none of its attributes are ever written.
  VariableDefPtr ComputeVarAttrs(IKernel&, IComponentModel&, Str name, VariableDefPtr& obj) override {
    if (name == "broken") throw Error(kErrFail, "MixedModel", "broken on purpose");
    // A label in the pipe-separated multilingual form; the summary for language "de" shows only
    // "Pegel".
    if (name == "level") obj->Label("Level|de|Pegel");
    if (name == "blank") obj->Label("");
    return obj;
  }
  // Only the number is set; the operation is left unwritten and must come out as null in the dump.
  std::shared_ptr<ICommandDef> ComputeCmdAttrs(IKernel&, IComponentModel&, Str,
                                               std::shared_ptr<ICommandDef>& obj) override {
    obj->Number(3);
    return obj;
  }
  // The menu gets one item pointing at "level" with qualifier 1 set. The dump renders it as a ref
  // object (name and kind) plus a qualifiers array holding 1.
  std::shared_ptr<IMenuDef> ComputeMenuAttrs(IKernel&, IComponentModel& cm, Str,
                                             std::shared_ptr<IMenuDef>& obj) override {
    obj->Items(cm.Factory().NewMenuItemList());
    auto item = cm.Factory().NewMenuItemDef();
    item->Ref(Ref(cm, "level", kVariableItem));
    item->SetQualifier(1, kTrue);
    obj->Items()->Add(item, 0, 0);
    return obj;
  }
  // The unit is "bare" and the only dependent is "level". The dump shows these references by name
  // only: unit "bare", dependents ["level"].
  std::shared_ptr<IUnitRelationDef> ComputeUnitSpecifier(IKernel&, IComponentModel& cm, Str,
                                                         std::shared_ptr<IUnitRelationDef>& obj) override {
    obj->Unit(Ref(cm, "bare", kVariableItem));
    obj->Dependents(cm.Factory().NewRelationItemList());
    obj->Dependents()->Add(Ref(cm, "level", kVariableItem));
    return obj;
  }
};

// Members initialize in declaration order, so model_ exists before host_ takes its address.
// InitAll runs in the constructor, which meets Model's precondition before every test.
class DumpTest : public ::testing::Test {
 protected:
  DumpTest() : module_(gnx::testing::LinkedModule()), host_(&model_) { host_.InitAll(); }

  json Dump() { return Model(host_, module_->kernel_information()); }

  // Collects item names in list order. An entry without a name shows as "?", so a mismatch stays
  // readable in the failure message.
  static std::vector<std::string> Names(const json& list) {
    std::vector<std::string> out;
    for (const json& item : list) out.push_back(item.value("name", std::string("?")));
    return out;
  }

  MixedModel model_;
  std::unique_ptr<host::LoadedModule> module_;
  ref::Host host_;
};

TEST_F(DumpTest, KeysComeInTheirOrderAndEachKindListsItsItemsInRegistrationOrder) {
  json model = Dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : model.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"schema", "identity", "registration", "variables", "commands", "menus", "methods",
                                      "refreshRelations", "unitRelations", "arrays", "collections", "diagnostics"}));
  EXPECT_EQ(model["schema"], "ddhost-dump/1");

  struct Case {
    const char* key;
    std::vector<std::string> names;
  };
  // Within each kind the expected names follow registration order. For example, variables read
  // level, broken, blank, bare, even though root and group were registered between them.
  const Case cases[] = {
      {"variables", {"level", "broken", "blank", "bare"}},
      {"commands", {"read_level"}},
      {"menus", {"root"}},
      {"methods", {"zero"}},
      {"refreshRelations", {"refresh_level"}},
      {"unitRelations", {"unit_of_level"}},
      {"arrays", {"table"}},
      {"collections", {"group"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Names(model[c.key]), c.names);
  }
}

TEST_F(DumpTest, RegistrationKeepsEveryAddInOrderWithItsKind) {
  json registration = Dump()["registration"];
  // There are eleven adds: six from the variables hook, one command, one method, two relations and
  // one array. Index 1 is root, the second add, and index 6 is read_level, the first add after the
  // variables hook's six.
  ASSERT_EQ(registration["items"].size(), 11u);
  EXPECT_EQ(registration["items"][1], (json{{"name", "root"}, {"kind", kMenuItem}}));
  EXPECT_EQ(registration["items"][6], (json{{"name", "read_level"}, {"kind", kCommandItem}}));
  EXPECT_EQ(registration["commandList"], (json::array({{{"name", "read_level"}, {"kind", kCommandItem}}})));
  EXPECT_EQ(registration["relationList"], (json::array({{{"name", "unit_of_level"}, {"kind", kUnitRelationItem}}})));
}

TEST_F(DumpTest, AFailedCompletionIsTheItemsErrorAndTheDumpGoesOn) {
  json variables = Dump()["variables"];
  ASSERT_EQ(variables.size(), 4u);
  // The error entry keeps only the name and the error text, which is the thrower's source and
  // message followed by the code in hex.
  EXPECT_EQ(variables[1], (json{{"name", "broken"}, {"error", "MixedModel: broken on purpose (0x80004005)"}}));
  EXPECT_EQ(variables[2]["name"], "blank");
}

TEST_F(DumpTest, WhatTheModuleNeverWroteIsNullAndAnEmptyTextStaysEmpty) {
  json model = Dump();
  const json& level = model["variables"][0];
  const json& blank = model["variables"][2];
  const json& bare = model["variables"][3];
  EXPECT_EQ(level["label"], "Level|de|Pegel");
  EXPECT_EQ(blank["label"], "");
  // Attributes the module never wrote are JSON null, while blank's explicitly empty label stays ""
  // rather than becoming null.
  for (const char* key : {"label", "help", "constantUnit", "handling", "classes"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(bare[key].is_null());
  }
  for (const char* key : {"code", "size", "scalingFactor", "displayFormat", "rangeCount", "indexedArray"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(bare["type"][key].is_null());
  }
  // The actions object always carries its four keys, each null when unset, instead of being null
  // itself.
  EXPECT_EQ(bare["actions"],
            (json{{"preEdit", nullptr}, {"postEdit", nullptr}, {"postRead", nullptr}, {"postWrite", nullptr}}));
  EXPECT_TRUE(model["arrays"][0]["elements"].is_null());
  EXPECT_TRUE(model["refreshRelations"][0]["triggers"].is_null());
  EXPECT_EQ(model["unitRelations"][0], (json{{"name", "unit_of_level"}, {"unit", "bare"}, {"dependents", {"level"}}}));
  EXPECT_EQ(model["menus"][0]["items"],
            (json::array({{{"ref", {{"name", "level"}, {"kind", kVariableItem}}}, {"qualifiers", {1}}}})));
  EXPECT_EQ(model["commands"][0]["number"], 3);
  EXPECT_TRUE(model["commands"][0]["operation"].is_null());
}

TEST_F(DumpTest, IdentityIsWhatKernelInformationAnswers) {
  IKernelInformation& info = module_->kernel_information();
  json identity = Identity(info);
  EXPECT_EQ(identity["deviceName"], info.DeviceName());
  EXPECT_EQ(identity["localVersion"], info.GetLocalVersion());
  ASSERT_EQ(identity["stdMenuEntries"].size(), 15u);  // MenuId -1 to 13
  EXPECT_EQ(identity["stdMenuEntries"]["1"], info.StdMenuEntry(1));
  EXPECT_EQ(identity["stdMenuEntries"]["0"], "");
  EXPECT_EQ(identity["icons"]["device"]["width"], info.DeviceIcon()->width);
}

TEST_F(DumpTest, SummaryCountsEachKindAndShowsLabelNumberOrError) {
  std::string summary = Summary(Dump(), "de");
  // A variable without a label prints only its name, an empty label prints as "", a failed item
  // prints its error in brackets, and a command prints its number after "#".
  for (const char* line :
       {"variables: 4\n", "  level  \"Pegel\"\n", "  broken  [error: MixedModel: broken on purpose (0x80004005)]\n",
        "  blank  \"\"\n", "  bare\n", "commands: 1\n  read_level  #3\n", "menus: 1\n  root\n", "collections: 1\n",
        "diagnostics: 0\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(summary.find(line), std::string::npos) << summary;
  }
  // Kinds appear in the summary in the same order as the JSON keys.
  EXPECT_LT(summary.find("variables:"), summary.find("commands:"));
  EXPECT_LT(summary.find("arrays:"), summary.find("collections:"));
}

}  // namespace
}  // namespace gnx::dump
