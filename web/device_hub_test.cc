// The device API against a real ddsim over HART-IP: each route called as the server calls it
// (a Request in, a Response out), and what the device holds checked through a second,
// independent session on the same simulator.
#include "web/device_hub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gnx/error.h"
#include "platform/dataset/dataset.h"
#include "platform/documents/documents.h"
#include "testing/child_process.h"
#include "testing/ddsim_process.h"
#include "testing/module_fixture.h"
#include "transport/device_uri.h"

namespace gnx::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A program's worth of host: the module, a host of it, a session on the address.
struct Client {
  // Builds a host and session separate from the hub's own, so a check made through it never sees
  // what the hub has cached. The host is initialised before the session is built on it, the same
  // order the fixture's another_host uses. The language becomes the session's, so a Client made
  // with "de" shows German labels.
  explicit Client(const std::string& uri, const std::string& language = "en")
      : module(gnx::testing::LinkedModule()), host(&module->data_model()) {
    host.InitAll();
    transport = transport::OpenTransport(transport::ParseDeviceUri(uri), {});
    session = std::make_unique<session::Session>(host, *transport, session::SessionOptions{.language = language});
  }
  // Reads one variable and returns its value alone. at(0) throws if the session answers with no
  // result.
  Value Read(const std::string& name) { return session->Read({name}).at(0).value; }

  // The order of these members matters. The host takes a pointer into the module's data model, and
  // the session binds to the host and the transport, so each must be built after what it uses.
  // Destruction runs in reverse, so the session goes before the transport and the host before the
  // module.
  std::unique_ptr<host::LoadedModule> module;
  ref::Host host;
  std::unique_ptr<hart::Transport> transport;
  std::unique_ptr<session::Session> session;
};

// Each test starts its own simulator, so values written by one test never reach another.
class DeviceHubTest : public ::testing::Test {
 protected:
  DeviceHubTest() : ddsim_({"--listen", "127.0.0.1:0"}) {
    const std::string at = gnx::testing::DdsimProcess::HartIpAt(ddsim_.ReadyLine());
    uri_ = "hartip://" + at;
    // server_ is the program the hub serves from. Tests check the device through other Client
    // objects made on the same URI.
    server_ = std::make_unique<Client>(uri_);
    HubOptions o;
    o.address = uri_;
    // A refresh of 100ms, against the default of a second, lets the refresher tests see a change
    // well within their deadlines.
    o.refresh = 100ms;
    o.facts = dataset::ReadModuleFacts(server_->module->kernel_information());
    // Each call gives a fresh, initialised host of the same module, so the data set routes
    // (upload, show, diff, download) work instead of answering 503. The lambda captures this, so
    // it is only valid while server_ exists.
    o.another_host = [this] {
      auto h = std::make_unique<ref::Host>(&server_->module->data_model());
      h->InitAll();
      return h;
    };
    hub_ = std::make_unique<DeviceHub>(server_->host, *server_->session, events_, o);
  }
  // Resetting the hub first makes it go while the session, the event hub and the simulator it
  // refers to still exist.
  ~DeviceHubTest() override { hub_.reset(); }

  // The route's answer as the server gives it: an HttpError with its status, a gnx::Error 422.
  Response Call(const std::string& method, const std::string& path, std::map<std::string, std::string> query = {},
                const std::string& body = "", const std::string& language = "en", const std::string& stream = "") {
    // stream names the event stream that a /api/view registers its variables for. language is the
    // page's language, which the hub resolves against the module's languages.
    Request r{.method = method,
              .path = path,
              .query = std::move(query),
              .body = body,
              .stream = stream,
              .language = language};
    // Routes are matched on exact method and path, and the first match answers. No match records a
    // test failure and returns an empty Response.
    for (auto& route : hub_->Routes()) {
      if (route.method != method || route.path != path) continue;
      try {
        return route.handler(r);
      } catch (const HttpError& e) {
        return ErrorResponse(e.status(), e.what(), e.detail());
      } catch (const Error& e) {
        return ErrorResponse(422, e.description());
      }
    }
    ADD_FAILURE() << "no route " << method << " " << path;
    return {};
  }
  Json CallJson(const std::string& method, const std::string& path, std::map<std::string, std::string> query = {},
                const std::string& body = "", const std::string& language = "en") {
    // The body is parsed even when the status is not 200, so a failing call reports the status and
    // then throws on a body that is not JSON.
    Response r = Call(method, path, std::move(query), body, language);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body);
  }
  // Gives {"assignments":[{"name":…,"value":…}]} with a single assignment. The value stays a
  // string, as ddhost write takes it.
  static std::string WriteBody(const std::string& name, const std::string& value) {
    return Json{{"assignments", {{{"name", name}, {"value", value}}}}}.dump();
  }

  // What ddhost prints for `args` against the simulator.
  std::string Ddhost(std::vector<std::string> args) {
    // The ddhost binary goes in front and --device with the simulator's URI goes at the end, so
    // the command-line tool talks to the same device as the hub. Error output is dropped, so only
    // printed output is compared. The tool must exit with 0.
    args.insert(args.begin(), GNX_DDHOST_FILE);
    args.insert(args.end(), {"--device", uri_});
    gnx::testing::ChildProcess p(args, gnx::testing::ChildProcess::Errors::kDropped);
    p.ReadToEnd(20s);
    EXPECT_EQ(p.Wait(5s), 0);
    return p.output();
  }

  gnx::testing::DdsimProcess ddsim_;
  std::string uri_;
  std::unique_ptr<Client> server_;
  EventHub events_;
  std::unique_ptr<DeviceHub> hub_;
};

// A menu document with the value of each variable reduced to its keys (live values move) and
// without the help texts ddhost leaves out.
Json Shape(Json node) {
  // Help is removed at every level, and a value object is replaced by the list of its keys. For
  // example, a value with keys "a" and "b" becomes ["a","b"], so live readings that move between
  // the two reads don't make the documents differ.
  node.erase("help");
  if (node.contains("value") && node["value"].is_object()) {
    Json keys = Json::array();
    for (const auto& [k, v] : node["value"].items()) keys.push_back(k);
    node["value"] = keys;
  }
  if (node.contains("items") && node["items"].is_array()) {
    for (auto& child : node["items"]) child = Shape(child);
  }
  return node;
}

// Both documents are taken at depth 3 from the same device, and after Shape they must match node
// for node. The hub's document must also carry help on every node.
TEST_F(DeviceHubTest, MenuIsDdhostsDocumentWithHelp) {
  Json doc = CallJson("GET", "/api/menu", {{"name", "root_menu"}, {"depth", "3"}});
  Json cli = Json::parse(Ddhost({"menu", "root_menu", "--depth", "3", "--json"}));
  EXPECT_EQ(doc["schema"], "ddhost-menu/1");
  Json hub_menu = Shape(doc["menu"]);
  EXPECT_EQ(hub_menu, Shape(cli["menu"]));
  // Help beside every node: a text where the module gives one.
  int helped = 0;
  std::function<void(const Json&)> walk = [&](const Json& n) {
    EXPECT_TRUE(n.contains("help")) << n["name"];
    helped += n["help"].is_string() ? 1 : 0;
    if (n.contains("items") && n["items"].is_array()) {
      for (const auto& c : n["items"]) walk(c);
    }
  };
  walk(doc["menu"]);
  EXPECT_GT(helped, 0);
}

// Each case is written through the route and then read through another session. Writing the entry
// text "MAX. ALARM" reads back as "0", so the route turns an entry's text into its value before
// sending.
TEST_F(DeviceHubTest, AWriteReachesTheDevice) {
  struct Case {
    const char* name;
    const char* value;  // as ddhost write takes it
    const char* read;   // what another session then reads
  } cases[] = {
      {"pressure_damping", "2.5", "2.5"},
      {"alarm_selection_code_1", "MAX. ALARM", "0"},  // an entry by its text
      {"alarm_selection_code_1", "1", "1"},
      {"date", "2026-12-13", "2026-12-13"},
  };
  // A second session reads the device itself, not anything the hub has kept.
  Client other(uri_);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Response r = Call("POST", "/api/write", {}, WriteBody(c.name, c.value));
    ASSERT_EQ(r.status, 200) << r.body;
    Json doc = Json::parse(r.body);
    EXPECT_EQ(doc["schema"], "ddhost-write/1");
    EXPECT_EQ(doc["writes"][0]["variable"], c.name);
    EXPECT_EQ(doc["writes"][0]["after"]["state"], "written");
    EXPECT_EQ(other.Read(c.name).AsString(), c.read);
  }
}

// Every bad value is refused with 422 and an error document naming the variable. The message must
// hint at the cause: a value that isn't a number, one out of range, or a read-only variable.
TEST_F(DeviceHubTest, AWriteThatFailsItsCheckSendsNothing) {
  Client other(uri_);
  // The values are taken before any write, so the end of the test can show that nothing reached
  // the device.
  const double damping = other.Read("pressure_damping").AsDouble();
  const double alarm = other.Read("max_alarm_current").AsDouble();
  struct Case {
    const char* name;
    const char* value;
    const char* says;
  } cases[] = {
      {"pressure_damping", "fast", "pressure_damping"},
      {"max_alarm_current", "30", "range"},
      {"xmtr_specific_status_2", "1", "read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Response r = Call("POST", "/api/write", {}, WriteBody(c.name, c.value));
    EXPECT_EQ(r.status, 422);
    Json doc = Json::parse(r.body);
    EXPECT_EQ(doc["schema"], "ddhost-error/1");
    EXPECT_EQ(doc["variable"], c.name);
    EXPECT_THAT(doc["message"].get<std::string>(), HasSubstr(c.says));
  }
  // Two assignments, the second bad: the first is not sent either.
  Response both =
      Call("POST", "/api/write", {},
           Json{{"assignments",
                 {{{"name", "pressure_damping"}, {"value", "7"}}, {{"name", "max_alarm_current"}, {"value", "99"}}}}}
               .dump());
  // The error names the second variable. Damping keeps its old value, not 7, so every assignment
  // is checked before any is sent.
  EXPECT_EQ(both.status, 422);
  EXPECT_EQ(Json::parse(both.body)["variable"], "max_alarm_current");
  EXPECT_DOUBLE_EQ(other.Read("pressure_damping").AsDouble(), damping);
  EXPECT_DOUBLE_EQ(other.Read("max_alarm_current").AsDouble(), alarm);
}

// These bodies can't be acted on at all: empty, not an object, no assignments, and an assignment
// with no name. Each is answered 400, not 422.
TEST_F(DeviceHubTest, ABodyTheApiCannotActOnIs400) {
  for (const char* body : {"", "[1]", "{\"assignments\": []}", "{\"assignments\": [{\"value\": 1}]}"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Call("POST", "/api/write", {}, body).status, 400);
  }
  // The remaining 400 cases are a variable list given as a string, a missing name, a depth that
  // isn't a number, and a view for a stream id that doesn't exist.
  EXPECT_EQ(Call("POST", "/api/read", {}, "{\"variables\": \"tag\"}").status, 400);
  EXPECT_EQ(Call("GET", "/api/variable").status, 400);
  EXPECT_EQ(Call("GET", "/api/menu", {{"depth", "x"}}).status, 400);
  EXPECT_EQ(Call("POST", "/api/view", {}, "{\"variables\": [\"tag\"]}", "en", "no-such-stream").status, 400);
}

// The cases go English, German, then English again, so a label must follow each request's language
// and not stay with the one asked before. Option text is only checked in English.
TEST_F(DeviceHubTest, LabelsFollowTheRequestsLanguage) {
  struct Case {
    const char* language;
    const char* label;
    const char* option;
  } cases[] = {{"en", "ALARM MODE", "MIN. ALARM"}, {"de", "ALARMVERHALTEN", nullptr}, {"en", "ALARM MODE", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    Json doc = CallJson("GET", "/api/variable", {{"name", "alarm_selection_code_1"}}, "", c.language);
    EXPECT_EQ(doc["label"], c.label);
    EXPECT_EQ(doc["value"]["label"], c.label);
    if (c.option) {
      EXPECT_EQ(doc["options"][0]["text"], c.option);
    }
  }
  // A menu in German: the labels a German session shows.
  Client german(uri_, "de");
  // The expected labels come straight from a German session's menu, not from fixed strings.
  Json expected = documents::MenuDocument(german.session->Menu("root_menu", 2, false));
  Json doc = CallJson("GET", "/api/menu", {{"name", "root_menu"}, {"depth", "2"}}, "", "de");
  EXPECT_EQ(doc["menu"]["label"], expected["menu"]["label"]);
  EXPECT_EQ(doc["menu"]["items"][0]["label"], expected["menu"]["items"][0]["label"]);
  // A German menu's first item must differ from the same menu asked in the default English, so the
  // German check above cannot pass by English labels.
  EXPECT_NE(doc["menu"]["items"][0]["label"],
            CallJson("GET", "/api/menu", {{"name", "root_menu"}, {"depth", "2"}})["menu"]["items"][0]["label"]);
}

// The 21.0 to 22.5 range shown here is why max_alarm_current values of 30 and 99 are refused in
// the write tests.
TEST_F(DeviceHubTest, AVariableTellsWhatAFormNeeds) {
  Json f = CallJson("GET", "/api/variable", {{"name", "max_alarm_current"}});
  EXPECT_EQ(f["schema"], "ddhost-serve-variable/1");
  EXPECT_EQ(f["kind"], "float");
  EXPECT_EQ(f["readOnly"], false);
  EXPECT_EQ(f["ranges"], Json::parse(R"([{"min": 21.0, "max": 22.5}])"));
  EXPECT_EQ(f["editFormat"], "5.2f");
  EXPECT_EQ(f["unit"], "mA");
  EXPECT_EQ(f["value"]["state"], "read");

  Json e = CallJson("GET", "/api/variable", {{"name", "alarm_selection_code_1"}});
  EXPECT_EQ(e["kind"], "enum");
  ASSERT_EQ(e["options"].size(), 3U);
  EXPECT_TRUE(e["options"][0]["value"].is_number());
  EXPECT_TRUE(e["bits"].empty());

  Json b = CallJson("GET", "/api/variable", {{"name", "xmtr_specific_status_2"}});
  EXPECT_EQ(b["kind"], "bitenum");
  EXPECT_EQ(b["readOnly"], true);
  EXPECT_THAT(b["help"].get<std::string>(), HasSubstr("Third group"));
  EXPECT_FALSE(b["bits"].empty());
  for (const auto& bit : b["bits"]) EXPECT_FALSE(bit["text"].get<std::string>().empty()) << bit;

  Json d = CallJson("GET", "/api/variable", {{"name", "date"}});
  EXPECT_EQ(d["kind"], "date");
  EXPECT_TRUE(d["ranges"].empty());

  // Unknown variable and menu names are answered 404, not 422.
  EXPECT_EQ(Call("GET", "/api/variable", {{"name", "no_such_variable"}}).status, 404);
  EXPECT_EQ(Call("GET", "/api/menu", {{"name", "no_such_menu"}}).status, 404);
}

// The read and the status are first done while the session is free, so the hub keeps them. Holding
// the session with Acquire and naming the holder with BusyWith then stands for a running method.
TEST_F(DeviceHubTest, WhileAnotherHolderHasTheSessionReadsComeFromWhatIsKnown) {
  CallJson("POST", "/api/read", {}, R"({"variables": ["pressure_damping"]})");
  CallJson("GET", "/api/status");
  DeviceHub::Use held = hub_->Acquire("en");
  hub_->BusyWith("method automatic_4mA");

  Response w = Call("POST", "/api/write", {}, WriteBody("pressure_damping", "3"));
  EXPECT_EQ(w.status, 409);
  EXPECT_EQ(Json::parse(w.body)["busy"], "method automatic_4mA");

  // A value read before is answered from what was kept, marked cached and carrying the time it was
  // read.
  Json r = CallJson("POST", "/api/read", {}, R"({"variables": ["pressure_damping"]})");
  EXPECT_EQ(r["cached"], true);
  EXPECT_TRUE(r["readAt"].is_string());
  EXPECT_EQ(r["values"][0]["name"], "pressure_damping");
  EXPECT_EQ(CallJson("GET", "/api/status")["cached"], true);
  // Nothing known of it: busy.
  EXPECT_EQ(Call("POST", "/api/read", {}, R"({"variables": ["tag"]})").status, 409);
  // The device document still answers 200 while the session is held, and it names the holder.
  EXPECT_EQ(Call("GET", "/api/device").status, 200);
  EXPECT_EQ(CallJson("GET", "/api/device")["busy"], "method automatic_4mA");

  // Assigning an empty Use releases the lock the old one held. Clearing the holder's name
  // afterward makes a fresh read go to the device again with no "cached" key.
  held = DeviceHub::Use();
  hub_->BusyWith("");
  EXPECT_FALSE(CallJson("POST", "/api/read", {}, R"({"variables": ["tag"]})").contains("cached"));
}

// BusyWith publishes a device event only when the holder changes, so the repeated call adds
// nothing. The loop drains events until 50ms pass with none.
TEST_F(DeviceHubTest, PagesHearWhoHoldsTheSession) {
  auto stream = events_.Open();
  hub_->BusyWith("method sim_current");
  hub_->BusyWith("method sim_current");  // no change, no event
  hub_->BusyWith("");
  std::vector<std::string> busy;
  while (auto e = stream->Next(std::chrono::steady_clock::now() + 50ms)) {
    if (e->name == "device") busy.push_back(e->data["busy"]);
  }
  EXPECT_EQ(busy, (std::vector<std::string>{"method sim_current", ""}));
}

TEST_F(DeviceHubTest, TheRefresherPublishesWhatChangesOnTheDevice) {
  auto stream = events_.Open();
  // The duplicate name is dropped, and the watched list keeps the order in which names first
  // appear.
  Response v = Call("POST", "/api/view", {}, R"({"variables": ["pressure_damping", "pressure_damping", "tag"]})", "en",
                    stream->id());
  ASSERT_EQ(v.status, 200) << v.body;
  EXPECT_EQ(Json::parse(v.body)["watching"], Json::parse(R"(["pressure_damping", "tag"])"));
  // The refresher is started after the view is registered. A change made by another session must
  // then go out as a values event showing 4.5, alongside a status event.
  hub_->Start();
  Client other(uri_);
  other.session->Write({{"pressure_damping", "4.5"}});
  bool seen = false;
  bool status = false;
  // One deadline covers the whole wait, so the loop ends by 10s even if an event never comes.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!seen || !status) {
    auto e = stream->Next(deadline);
    if (!e) break;
    if (e->name == "status") status = e->data["schema"] == "ddhost-status/1";
    if (e->name != "values") continue;
    EXPECT_TRUE(e->data["time"].is_string());
    for (const auto& value : e->data["values"])
      seen |= value["name"] == "pressure_damping" && value["display"] == "4.5";
  }
  EXPECT_TRUE(seen) << "no values event with the new damping";
  EXPECT_TRUE(status) << "no status event";
  // Stop must return soon (under 2s) once the reading under way has ended.
  const auto before = std::chrono::steady_clock::now();
  hub_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

// Closing the stream drops the view made for it. A new listener then sees no values event for
// 500ms, as nothing is shown.
TEST_F(DeviceHubTest, AClosedPageIsNoLongerRead) {
  auto stream = events_.Open();
  ASSERT_EQ(Call("POST", "/api/view", {}, R"({"variables": ["pressure_damping"]})", "en", stream->id()).status, 200);
  events_.Close(stream);
  auto listener = events_.Open();
  hub_->Start();
  // No page shows anything: no values go out.
  const auto deadline = std::chrono::steady_clock::now() + 500ms;
  while (auto e = listener->Next(deadline)) EXPECT_NE(e->name, "values") << e->data;
}

TEST_F(DeviceHubTest, ADataSetGoesUpAndComesBackDown) {
  // The upload comes back as a file to save. Its name must be a safe name, a dash, eight digits,
  // then .json.
  Response up = Call("GET", "/api/dataset/upload");
  ASSERT_EQ(up.status, 200) << up.body;
  ASSERT_EQ(up.headers.size(), 1U);
  EXPECT_EQ(up.headers[0].first, "Content-Disposition");
  EXPECT_THAT(up.headers[0].second,
              ::testing::MatchesRegex(R"(attachment; filename="[A-Za-z0-9_.-]+-[0-9]{8}\.json")"));
  const std::string file = up.body;
  EXPECT_NO_THROW(dataset::ParseDataset(file, "upload"));

  // A file just taken from the device has no differences with it, and it can be shown.
  EXPECT_EQ(CallJson("POST", "/api/dataset/diff", {}, file)["differences"], Json::array());
  Json shown = CallJson("POST", "/api/dataset/show", {}, file);
  EXPECT_EQ(shown["schema"], "ddhost-dataset-show/1");

  Client other(uri_);
  const double kept = other.Read("pressure_damping").AsDouble();
  // Changing damping by 1.5 behind the hub gives exactly one difference, device as side a and file
  // as side b.
  other.session->Write({{"pressure_damping", std::to_string(kept + 1.5)}});
  Json diff = CallJson("POST", "/api/dataset/diff", {}, file);
  EXPECT_EQ(diff["a"], "device");
  EXPECT_EQ(diff["b"], "file");
  ASSERT_EQ(diff["differences"].size(), 1U) << diff;
  EXPECT_EQ(diff["differences"][0]["name"], "pressure_damping");

  // confirm=0 only checks the file: it must be accepted, with more than 10 values, and nothing is
  // written. confirm=1 then writes the file back, restoring the kept damping.
  Json check = CallJson("POST", "/api/dataset/download", {{"confirm", "0"}}, file);
  EXPECT_EQ(check["schema"], "ddhost-serve-download-check/1");
  EXPECT_EQ(check["ok"], true) << check;
  EXPECT_GT(check["values"].get<int>(), 10);
  EXPECT_DOUBLE_EQ(other.Read("pressure_damping").AsDouble(), kept + 1.5) << "a check writes nothing";

  Json down = CallJson("POST", "/api/dataset/download", {{"confirm", "1"}}, file);
  EXPECT_EQ(down["schema"], "ddhost-download/1");
  EXPECT_EQ(down["complete"], true) << down;
  EXPECT_DOUBLE_EQ(other.Read("pressure_damping").AsDouble(), kept);
}

// Three broken files each fail the check with a first problem that says why. The out-of-range one
// sent with confirm=1 is refused with 422.
TEST_F(DeviceHubTest, ADownloadCheckListsWhatIsWrongWithAFile) {
  std::string file = Call("GET", "/api/dataset/upload").body;
  Json bad = Json::parse(file);
  bad["values"]["max_alarm_current"]["value"] = 99;
  Json other_kind = Json::parse(file);
  other_kind["device"]["deviceType"] = 77;
  struct Case {
    const char* what;
    std::string body;
    const char* says;
  } cases[] = {
      {"not a data set", "{\"schema\": \"something\"}", "schema"},
      {"a value out of range", bad.dump(), "max_alarm_current"},
      {"another kind of device", other_kind.dump(), "another device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json check = CallJson("POST", "/api/dataset/download", {{"confirm", "0"}}, c.body);
    EXPECT_EQ(check["ok"], false);
    ASSERT_FALSE(check["problems"].empty());
    EXPECT_THAT(check["problems"][0].get<std::string>(), HasSubstr(c.says));
  }
  EXPECT_EQ(Call("POST", "/api/dataset/download", {{"confirm", "1"}}, bad.dump()).status, 422);
}

// Without a body the report is made from the device and names its URI. Posting a data set file
// makes it from the file, marked (offline).
TEST_F(DeviceHubTest, TheReportIsAPrintablePage) {
  Response device = Call("GET", "/api/report");
  ASSERT_EQ(device.status, 200) << device.body;
  EXPECT_THAT(device.type, HasSubstr("text/html"));
  EXPECT_THAT(device.body, HasSubstr("device " + uri_));
  const std::string file = Call("GET", "/api/dataset/upload").body;
  Response offline = Call("POST", "/api/report", {}, file);
  ASSERT_EQ(offline.status, 200) << offline.body;
  EXPECT_THAT(offline.body, HasSubstr("(offline)"));
}

// The device document holds what a page needs at start: identity, status, menu roots and the
// trend's variables. Identification must match the module.
TEST_F(DeviceHubTest, TheDeviceDocumentSaysWhatThePageStartsWith) {
  Json d = CallJson("GET", "/api/device");
  EXPECT_EQ(d["schema"], "ddhost-serve-device/1");
  EXPECT_EQ(d["device"], uri_);
  EXPECT_EQ(d["identify"]["schema"], "ddhost-identify/1");
  EXPECT_EQ(d["identify"]["matches"], true);
  EXPECT_EQ(d["status"]["schema"], "ddhost-status/1");
  EXPECT_EQ(d["roots"]["online"], "root_menu");
  EXPECT_THAT(d["trend"].get<std::vector<std::string>>(), ::testing::Contains("measured_parameter"));
  EXPECT_EQ(CallJson("GET", "/api/identify")["identity"]["manufacturerId"], 0x5A);
}

}  // namespace
}  // namespace gnx::web
