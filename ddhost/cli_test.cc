#include "ddhost/cli.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ddhost/commands.h"
#include "platform/loader/module_loader.h"
#include "testing/ddhost_runner.h"

namespace gnx::ddhost {
namespace {

TEST(ParseSetTest, ValuesTakeTheNarrowestFittingType) {
  struct Case {
    const char* text;
    const char* name;
    Value value;
  } cases[] = {
      {"format=5", "format", Value(std::int16_t{5})},
      {"x=-32768", "x", Value(std::int16_t{-32768})},
      {"x=40000", "x", Value(std::int32_t{40000})},
      {"x=3.6", "x", Value(3.6)},
      {"x=1e3", "x", Value(1000.0)},
      {"tag=PT-101", "tag", Value("PT-101")},
      {"tag=\"42\"", "tag", Value("42")},
      {"tag=", "tag", Value("")},
      {"a=b=c", "a", Value("b=c")},
      {"x=99999999999", "x", Value(99999999999.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [name, value] = ParseSet(c.text);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(value, c.value) << value.Describe();
  }
  EXPECT_THROW(ParseSet("novalue"), std::runtime_error);
  EXPECT_THROW(ParseSet("=5"), std::runtime_error);
}

TEST(DdhostTest, InfoShowsTheIdentity) {
  Output r = RunDdhost({"info", "--lang", "en"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Torvik+Almsted"), std::string::npos);
  EXPECT_NE(r.out.find("Vantoris S / xQV x3x / V7.1"), std::string::npos);
  EXPECT_NE(r.out.find("1.4.188.39"), std::string::npos);
  EXPECT_NE(r.out.find("menu_Simulation"), std::string::npos);
}

TEST(DdhostTest, DumpJsonFollowsTheDocumentedShape) {
  Output r = RunDdhost({"dump", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto model = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (auto it = model.begin(); it != model.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"schema", "identity", "registration", "variables", "commands", "menus", "methods",
                                      "refreshRelations", "unitRelations", "arrays", "collections", "diagnostics"}));
  EXPECT_EQ(model["schema"], "ddhost-dump/1");
  EXPECT_EQ(model["identity"]["localVersion"], " 1.4.188.39");
  EXPECT_EQ(model["identity"]["stdMenuEntries"].size(), 15u);
  EXPECT_EQ(model["identity"]["stdMenuEntries"]["-1"], "");
  EXPECT_EQ(model["identity"]["icons"]["device"]["width"], 48);
  // Every registered item appears once, completed, in its kind's list.
  std::map<int, std::string> list_of = {{0, "variables"}, {1, "commands"},         {2, "menus"},
                                        {4, "methods"},   {5, "refreshRelations"}, {6, "unitRelations"},
                                        {8, "arrays"},    {9, "collections"}};
  std::map<std::string, std::size_t> counted;
  for (const auto& item : model["registration"]["items"]) ++counted[list_of.at(item["kind"].get<int>())];
  for (const auto& [kind, key] : list_of) EXPECT_EQ(model[key].size(), counted[key]) << key;
}

// Every object of one path ("*" stands for each entry of a list; null objects are skipped).
void CollectObjects(const nlohmann::ordered_json& node, const std::vector<std::string>& path, std::size_t at,
                    std::vector<const nlohmann::ordered_json*>& out) {
  if (node.is_null()) return;
  if (at == path.size()) {
    out.push_back(&node);
    return;
  }
  if (path[at] == "*") {
    for (const auto& entry : node) CollectObjects(entry, path, at + 1, out);
  } else if (node.contains(path[at])) {
    CollectObjects(node[path[at]], path, at + 1, out);
  }
}

TEST(DdhostTest, DumpObjectsCarryExactlyTheDocumentedKeys) {
  Output r = RunDdhost({"dump", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto model = nlohmann::ordered_json::parse(r.out);
  using Keys = std::vector<std::string>;
  const std::pair<std::vector<std::string>, Keys> kShapes[] = {
      {{"identity"},
       {"manufacturerName", "deviceName", "deviceDescription", "externalHelpFile", "serverName", "serverPath",
        "localVersion", "stdMenuEntries", "icons"}},
      {{"identity", "icons", "*"}, {"width", "height", "bitsPerPixel"}},
      {{"registration"}, {"items", "commandList", "relationList"}},
      {{"registration", "items", "*"}, {"name", "kind"}},
      {{"registration", "commandList", "*"}, {"name", "kind"}},
      {{"registration", "relationList", "*"}, {"name", "kind"}},
      {{"variables", "*"},
       {"name", "label", "help", "constantUnit", "handling", "classes", "valid", "type", "actions"}},
      {{"variables", "*", "handling"}, {"read", "write"}},
      {{"variables", "*", "type"},
       {"code", "size", "scalingFactor", "displayFormat", "editFormat", "rangeCount", "ranges", "enumMaximum",
        "bitEnumMaximum", "enumValues", "bitEnumValues", "indexedArray", "indexValues"}},
      {{"variables", "*", "type", "ranges", "*"}, {"index", "min", "max"}},
      {{"variables", "*", "type", "enumValues", "*"}, {"value", "description", "help"}},
      {{"variables", "*", "type", "bitEnumValues", "*"},
       {"value", "description", "help", "statusClasses", "outputClasses"}},
      {{"variables", "*", "type", "bitEnumValues", "*", "outputClasses", "*"}, {"kind", "flags"}},
      {{"variables", "*", "actions"}, {"preEdit", "postEdit", "postRead", "postWrite"}},
      {{"commands", "*"}, {"name", "number", "operation", "transactions", "responseCodes"}},
      {{"commands", "*", "transactions", "*"}, {"number", "request", "reply"}},
      {{"commands", "*", "transactions", "*", "reply", "*"}, {"itemType", "constant", "ref", "mask", "info", "index"}},
      {{"commands", "*", "transactions", "*", "request", "*"},
       {"itemType", "constant", "ref", "mask", "info", "index"}},
      {{"commands", "*", "transactions", "*", "reply", "*", "ref"}, {"name", "kind"}},
      {{"commands", "*", "responseCodes", "*"}, {"code", "type", "description", "help"}},
      {{"menus", "*"}, {"name", "label", "items"}},
      {{"menus", "*", "items", "*"}, {"ref", "qualifiers"}},
      {{"methods", "*"}, {"name", "label", "help", "classes", "valid"}},
      {{"refreshRelations", "*"}, {"name", "triggers", "dependents"}},
      {{"unitRelations", "*"}, {"name", "unit", "dependents"}},
      {{"arrays", "*"}, {"name", "elements"}},
      {{"arrays", "*", "elements", "*"}, {"index", "ref", "description", "help"}},
      {{"collections", "*"}, {"name", "label", "members"}},
      {{"collections", "*", "members", "*"}, {"name", "ref", "description", "help"}},
  };
  for (const auto& [path, expected] : kShapes) {
    std::string where;
    for (const auto& step : path) where += "/" + step;
    SCOPED_TRACE(where);
    std::vector<const nlohmann::ordered_json*> objects;
    CollectObjects(model, path, 0, objects);
    ASSERT_FALSE(objects.empty()) << "the dump has no such object";
    for (const auto* object : objects) {
      Keys keys;
      for (auto it = object->begin(); it != object->end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(keys, expected) << object->dump().substr(0, 300);
      if (keys != expected) break;  // one example per shape is enough
    }
  }
}

TEST(DdhostTest, BadInputGivesAClearErrorAndNoCrash) {
  Output r = RunDdhost({"dump", "--set", "no_such_variable=1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no variable 'no_such_variable'"), std::string::npos) << r.err;
  r = RunDdhost({"dump", "--set", "garbage"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("NAME=VALUE"), std::string::npos) << r.err;
  r = RunDdhost({"trace", "NoSuchOperation", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("unknown operation"), std::string::npos) << r.err;
  r = RunDdhost({"--module", "/nonexistent.so", "info"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
  r = RunDdhost({});
  EXPECT_NE(r.code, 0);
}

TEST(DdhostTest, TraceOfAnInitOperationListsItsHostCalls) {
  Output r = RunDdhost({"trace", "InitEditDisplays"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "") << "the device has no edit displays";
  r = RunDdhost({"trace", "ComputeVarAttrs", "Tag"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "") << "an unknown name touches nothing";
}

TEST(DdhostTest, RegisterThenLoadThroughTheRegistry) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(::testing::TempDir()) / "gnx-ddhost-registry";
  fs::remove_all(dir);
  const char* old = std::getenv("GNX_REGISTRY_DIR");
  std::string saved = old ? old : "";
  ::setenv("GNX_REGISTRY_DIR", dir.c_str(), 1);
  Output r = RunDdhost({"--module", GNX_MODULE_FILE, "register"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "GNXTAS_H5A090702.reg"));
  EXPECT_EQ(host::LoadedModule::FindRegistered(kClsidKernelInformation), GNX_MODULE_FILE);
  r = RunDdhost({"--module", GNX_MODULE_FILE, "unregister"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "GNXTAS_H5A090702.reg"));
  if (old) {
    ::setenv("GNX_REGISTRY_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("GNX_REGISTRY_DIR");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace gnx::ddhost
