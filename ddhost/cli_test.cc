/*
 * Runs ddhost end to end, mostly through RunDdhost and a few times as the built program, and
 * checks what it prints and how it exits. The tests cover the identity from info, the dump's JSON
 * key order and key sets, the readable summary against a golden file and trace's exact host calls.
 * They also cover input and usage errors with their exit codes, output lost to a full stream, a
 * cut-short module file, and registration through a registry folder. Most tests loop over case
 * tables under SCOPED_TRACE, so a failure names its case.
 */
#include "ddhost/cli.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ddhost/commands.h"
#include "platform/loader/module_loader.h"
#include "testing/ddhost_runner.h"
#include "testing/dev_full.h"

namespace gnx::ddhost {
namespace {

// The unit relation whose ComputeUnitSpecifier trace is compared line by line with the golden text
// below; the full-output tests use it too.
constexpr const char* kTraceUnitName = "temperature_units_relation";
// What ComputeUnitSpecifier of it asks of the host, line for line.
constexpr const char* kTraceUnitGolden = R"(new ItemRef)"
                                         "\n"
                                         R"(ItemRef.Set("temperature_units_edit", 0:i32))"
                                         "\n"
                                         R"(UnitRelationDef.Unit(ItemRef(temperature_units_edit,0)))"
                                         "\n"
                                         R"(new RelationItemList)"
                                         "\n"
                                         R"(UnitRelationDef.Dependents(RelationItemList))"
                                         "\n"
                                         R"(new ItemRef)"
                                         "\n"
                                         R"(ItemRef.Set("temperature_value", 0:i32))"
                                         "\n"
                                         R"(UnitRelationDef.Dependents -> RelationItemList)"
                                         "\n"
                                         R"(RelationItemList.Add(ItemRef(temperature_value,0)))"
                                         "\n"
                                         R"(new ItemRef)"
                                         "\n"
                                         R"(ItemRef.Set("temperature_value_min", 0:i32))"
                                         "\n"
                                         R"(UnitRelationDef.Dependents -> RelationItemList)"
                                         "\n"
                                         R"(RelationItemList.Add(ItemRef(temperature_value_min,0)))"
                                         "\n"
                                         R"(new ItemRef)"
                                         "\n"
                                         R"(ItemRef.Set("temperature_value_max", 0:i32))"
                                         "\n"
                                         R"(UnitRelationDef.Dependents -> RelationItemList)"
                                         "\n"
                                         R"(RelationItemList.Add(ItemRef(temperature_value_max,0)))"
                                         "\n";

TEST(DdhostTest, InfoShowsTheIdentity) {
  // A fixed --lang en, so the texts searched for are the English ones whatever the environment
  // says.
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
  // ordered_json keeps the printed order, so this list checks the order of the keys as well as
  // their names.
  for (auto it = model.begin(); it != model.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"schema", "identity", "registration", "variables", "commands", "menus", "methods",
                                      "refreshRelations", "unitRelations", "arrays", "collections", "diagnostics"}));
  EXPECT_EQ(model["schema"], "ddhost-dump/1");
  EXPECT_EQ(model["identity"]["localVersion"], " 1.4.188.39");
  // Fifteen entries keyed by numbers written as text; the entry "-1" holds an empty string.
  EXPECT_EQ(model["identity"]["stdMenuEntries"].size(), 15u);
  EXPECT_EQ(model["identity"]["stdMenuEntries"]["-1"], "");
  EXPECT_EQ(model["identity"]["icons"]["device"]["width"], 48);
  // Every registered item appears once, completed, in its kind's list.
  std::map<int, std::string> list_of = {{0, "variables"}, {1, "commands"},         {2, "menus"},
                                        {4, "methods"},   {5, "refreshRelations"}, {6, "unitRelations"},
                                        {8, "arrays"},    {9, "collections"}};
  std::map<std::string, std::size_t> counted;
  // list_of.at throws for a kind outside the map, so an unexpected kind fails the test.
  for (const auto& item : model["registration"]["items"]) ++counted[list_of.at(item["kind"].get<int>())];
  // Each kind's list must hold as many entries as items of that kind were registered.
  for (const auto& [kind, key] : list_of) EXPECT_EQ(model[key].size(), counted[key]) << key;
}

// Every object of one path ("*" stands for each entry of a list; null objects are skipped).
void CollectObjects(const nlohmann::ordered_json& node, const std::vector<std::string>& path, std::size_t at,
                    std::vector<const nlohmann::ordered_json*>& out) {
  // A null ends the walk, so null objects never reach the key check.
  if (node.is_null()) return;
  // All steps are used up, so this node is one of the objects sought.
  if (at == path.size()) {
    out.push_back(&node);
    return;
  }
  if (path[at] == "*") {
    // "*" fans out over each entry, so one path can collect many objects.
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
  // Each pair is a path into the dump and the exact keys, in order, that every object there must
  // have.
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
    // A path that matches nothing fails, so a shape cannot pass just by being absent.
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
  // Each bad input must end with exit 1 and a message that names what was wrong.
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
  // An empty command line only needs a non-zero code here; the exact code 2 is checked by the next
  // test.
  r = RunDdhost({});
  EXPECT_NE(r.code, 0);
}

// Usage errors: exit 2 and a message that names what would have been right.
TEST(DdhostTest, UsageErrorsNameWhatIsAccepted) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // each must appear on standard error
  };
  // The first case expects the message to list commands from several groups, host verbs and device
  // verbs alike.
  const Case cases[] = {
      {{}, {"a command is needed", "info", "dump", "trace", "register", "run", "identify", "watch"}},
      {{"--lang", "de"}, {"a command is needed", "info"}},
      {{"--lang", "xx", "info"}, {"unknown language 'xx'", "en, de, fr, it, kt"}},
      {{"info", "--lang", "EN"}, {"unknown language 'EN'", "en, de, fr, it, kt"}},
      {{"--lang", "", "info"}, {"unknown language ''"}},
      // One value per --set: the second word is an argument of its own, and dump takes none.
      {{"dump", "--set", "pressure_unit=7", "temperature_unit=32"}, {"temperature_unit=32"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Output r = RunDdhost(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    for (const auto& e : c.expected) EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
  }
}

TEST(DdhostTest, EveryKnownLanguageIsAccepted) {
  // Every language the error message lists; each must still show the manufacturer's name.
  for (const char* lang : {"en", "de", "fr", "it", "kt"}) {
    SCOPED_TRACE(lang);
    Output r = RunDdhost({"--lang", lang, "info"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Torvik+Almsted"), std::string::npos);
  }
}

TEST(DdhostTest, EachSetTakesOneValueSoTheMethodNameAfterItStaysTheMethod) {
  // An empty script, so the method runs with no answers at all.
  const auto script = std::filesystem::path(::testing::TempDir()) / "cli_empty_script.txt";
  std::ofstream(script) << "";
  struct Case {
    std::vector<std::string> args;
  };
  // The --set comes before, between two --sets, and after the method name; each time the method's
  // name must stay METHOD.
  const Case cases[] = {
      {{"run", "--set", "linearisation_mode=240", "post_edit_linearisation_mode", "--script", script.string()}},
      {{"run", "--set", "linearisation_mode=240", "--set", "pressure_unit=7", "post_edit_linearisation_mode",
        "--script", script.string()}},
      {{"run", "post_edit_linearisation_mode", "--set", "linearisation_mode=240", "--script", script.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    Output r = RunDdhost(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    // The "ended" message shows that the method named on the line is the one that ran.
    EXPECT_NE(r.err.find("post_edit_linearisation_mode ended"), std::string::npos) << r.err;
  }
}

TEST(DdhostTest, TraceOfAnInitOperationListsItsHostCalls) {
  Output r = RunDdhost({"trace", "InitEditDisplays"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Empty output: for this device InitEditDisplays makes no host calls.
  EXPECT_EQ(r.out, "") << "the device has no edit displays";
}

TEST(DdhostTest, TraceOfAComputeOperationListsExactlyItsHostCalls) {
  Output r = RunDdhost({"trace", "ComputeUnitSpecifier", kTraceUnitName});
  ASSERT_EQ(r.code, 0) << r.err;
  // Compared whole, so an added, missing or reordered call fails.
  EXPECT_EQ(r.out, kTraceUnitGolden);
}

TEST(DdhostTest, TraceRefusesWhatItCannotTrace) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each refusal must give exit 1, nothing on standard output and a message saying why.
  const Case cases[] = {
      {{"trace", "NoSuchOperation", "x"}, "unknown operation 'NoSuchOperation' (the operations are InitVariables, "},
      {{"trace", "ComputeVarAttrs", "Tag"}, "the device has no item 'Tag'"},
      {{"trace", "ComputeVarAttrs", "root_menu"}, "'root_menu' is a menu; ComputeVarAttrs completes a variable"},
      {{"trace", "ComputeMethodValidity", "pressure_unit"},
       "'pressure_unit' is a variable; ComputeMethodValidity completes a method"},
      {{"trace", "ComputeCmdAttrs"}, "ComputeCmdAttrs needs the NAME of an item"},
      {{"trace", "InitVariables", "pressure_unit"}, "InitVariables registers every item of its kind and takes no NAME"},
      {{"trace", "InitMenus", "--set", "pressure_unit=7"},
       "InitMenus runs before any value is stored and takes no --set"},
      {{"trace", "ComputeVarAttrs", "pressure_unit", "--set", "nothing=1"}, "no variable 'nothing'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Output r = RunDdhost(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// The summary a user sees first, in full.
TEST(DdhostTest, DumpSummaryIsTheDocumentedReadableForm) {
  Output r = RunDdhost({"dump", "--lang", "en"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Read in binary, so line ends are compared exactly as stored.
  std::ifstream golden(std::string(GNX_SOURCE_DIR) + "/ddhost/testdata/dump_summary_en.txt", std::ios::binary);
  ASSERT_TRUE(golden) << "golden file missing";
  std::stringstream text;
  text << golden.rdbuf();
  EXPECT_EQ(r.out, text.str());
}

// A stream that takes nothing, as a full disk does.
class FullBuffer final : public std::streambuf {
 protected:
  // Returning eof from overflow reports each single character as lost.
  int overflow(int) override { return traits_type::eof(); }
  // Reporting 0 characters written for a bulk write sets the stream's failure state.
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(DdhostTest, OutputThatCannotBeWrittenIsAFailure) {
  constexpr const char* kLine = "ddhost: cannot write the output";
  // With --json the failure is a JSON line too.
  constexpr const char* kJsonLine = R"("exitCode":1,"message":"cannot write the output")";
  const std::pair<std::vector<std::string>, const char*> commands[] = {
      {{"info"}, kLine},
      {{"dump"}, kLine},
      {{"dump", "--json"}, kJsonLine},
      {{"trace", "ComputeUnitSpecifier", kTraceUnitName}, kLine}};
  for (const auto& [args, message] : commands) {
    SCOPED_TRACE(args.back());
    std::vector<std::string> argv{"ddhost"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    raw.reserve(argv.size());
    for (auto& a : argv) raw.push_back(a.data());
    FullBuffer full;
    std::ostream out(&full);
    std::ostringstream err;
    // The code checked is the one FinishOutput returns after Run has written into the full stream.
    int code = FinishOutput(gnx::ddhost::Run(static_cast<int>(raw.size()), raw.data(), out, err), out, err);
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.str().find(message), std::string::npos) << err.str();
  }
}

// The program itself, its standard output on a full device.
TEST(DdhostTest, TheProgramExitsOneWhenItsOutputIsLost) {
  // /dev/full fails every write with "no space", the real case that FullBuffer imitates.
  if (!gnx::testing::HaveDevFull()) GTEST_SKIP() << "no /dev/full here";
  const std::string ddhost = GNX_DDHOST_FILE;
  const std::string err_file = (std::filesystem::path(::testing::TempDir()) / "ddhost-full.err").string();
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"dump --json > /dev/full", R"("exitCode":1,"message":"cannot write the output")"},
      {"info > /dev/full", "ddhost: cannot write the output"},
      {"trace ComputeUnitSpecifier " + std::string(kTraceUnitName) + " > /dev/full", "ddhost: cannot write the output"},
      {"run __GNX__ResetCCFMethod --script /dev/null --transcript /dev/full", "cannot write the file '/dev/full'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Run through the shell, so the redirection to /dev/full takes effect and standard error goes
    // to a file read afterwards.
    std::string command = "'" + ddhost + "' ";
    command += c.args;
    command += " 2> '" + err_file + "'";
    int status = std::system(command.c_str());
    // WIFEXITED comes first, since WEXITSTATUS means nothing for a process ended by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream in(err_file);
    std::string err((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(DdhostTest, ADamagedModuleFileIsRefusedWithoutACrash) {
  std::ifstream in(GNX_MODULE_FILE, std::ios::binary);
  std::string whole((std::istreambuf_iterator<char>(in)), {});
  auto path = (std::filesystem::path(::testing::TempDir()) / "cut.so").string();
  // Keeps only the first 8192 bytes, so the copy is a cut-short module that loading must refuse.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, 8192);
  Output r = RunDdhost({"--module", path, "info"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(path + " is cut short"), std::string::npos) << r.err;
  std::filesystem::remove(path);
}

TEST(DdhostTest, RegisterThenLoadThroughTheRegistry) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(::testing::TempDir()) / "gnx-ddhost-registry";
  fs::remove_all(dir);
  const char* old = std::getenv("GNX_REGISTRY_DIR");
  // Saved so the user's own GNX_REGISTRY_DIR is put back after the test.
  std::string saved = old ? old : "";
  ::setenv("GNX_REGISTRY_DIR", dir.c_str(), 1);
  Output r = RunDdhost({"--module", GNX_MODULE_FILE, "register"});
  EXPECT_EQ(r.code, 0) << r.err;
  // register writes its entry file into the folder named by the variable.
  EXPECT_TRUE(fs::exists(dir / "GNXTAS_H5A090702.reg"));
  // FindRegistered must resolve the class ID to the module file just registered.
  EXPECT_EQ(host::LoadedModule::FindRegistered(kClsidKernelInformation), GNX_MODULE_FILE);
  r = RunDdhost({"--module", GNX_MODULE_FILE, "unregister"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "GNXTAS_H5A090702.reg"));
  // Restored as it was: set again if it had a value, otherwise removed.
  if (old) {
    ::setenv("GNX_REGISTRY_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("GNX_REGISTRY_DIR");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace gnx::ddhost
