/*
 * Serves the device's HTTP API on one shared session. A route gets the session through Take or
 * Acquire, which hold use_ for a bounded time and set the request's language, talks to the device
 * through Talk, and keeps what it read in Known, so that a later request finding the session held
 * gets that copy marked cached instead of waiting. Pages name the variables they show per event
 * stream through View; a refresher thread, started by Start and ended by Stop or the destructor,
 * samples them and the status and publishes to the EventHub. Long operations announce themselves
 * with BusyScope, which also cuts ReadWait to zero for everyone else.
 */
#include "web/device_hub.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "gnx/error.h"
#include "gnx/host.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/diff.h"
#include "platform/dataset/report.h"
#include "platform/dataset/transfer.h"
#include "platform/documents/documents.h"
#include "platform/reference/records.h"
#include "platform/text/multilang.h"
#include "platform/values/value_json.h"
#include "web/variable_form.h"

namespace gnx::web {

// Everything read from the device that a busy session can still answer with; each access in this
// file holds known_mutex_.
struct DeviceHub::Known {
  struct Value {
    session::Shown shown;
    std::string at;
  };
  // Each variable's last shown value with the time text it was read.
  std::map<std::string, Value> values;
  // Documents as read, with when: "status|de", "menu|root_menu|0|en", ...
  std::map<std::string, std::pair<Json, std::string>> documents;
  // The trend menu's variable names, built at the first call with the session and reused after.
  std::optional<Json> trend;
};

// Each page's list of what it shows, by stream; a closed stream's list is dropped.
struct DeviceHub::Views {
  // Shared by a weak_ptr with the OnClosed callback, so it carries its own mutex instead of one of
  // the hub's.
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> lists;
};

namespace {

using documents::ShownJson;
using Ms = std::chrono::milliseconds;

// Cuts spaces, tabs, CR and LF from both ends; a text of only those gives "".
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// null both when there is no text and when the chosen language's text is blank after trimming.
Json TextOrNull(const std::optional<std::string>& text, const std::string& language) {
  if (!text) return nullptr;
  std::string t = Trim(text::Select(*text, language));
  return t.empty() ? Json(nullptr) : Json(t);
}

std::string Text(const std::optional<std::string>& text, const std::string& language) {
  return text ? Trim(text::Select(*text, language)) : std::string();
}

// A device that does not answer is 503; anything else the session throws stays as it is.
template <class F>
auto Talk(F&& f) -> decltype(f()) {
  // Only an Error whose description contains "no reply" becomes 503; any other Error is rethrown
  // unchanged, and other exception types pass through untouched.
  try {
    return f();
  } catch (const Error& e) {
    if (e.description().find("no reply") != std::string::npos) throw HttpError(503, e.description());
    throw;
  }
}

std::vector<std::string> Names(const Json& body, const char* key) {
  const auto it = body.find(key);
  // A missing key or a non-array is 400; an empty array is accepted and gives no names.
  if (it == body.end() || !it->is_array()) throw HttpError(400, std::string("the body needs \"") + key + "\": [...]");
  std::vector<std::string> names;
  for (const auto& n : *it) {
    // One element that is not a non-empty string refuses the whole body.
    if (!n.is_string() || n.get<std::string>().empty()) throw HttpError(400, std::string(key) + " are names");
    names.push_back(n.get<std::string>());
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> Assignments(const Json& body) {
  const auto it = body.find("assignments");
  // Unlike Names, an empty list is refused too.
  if (it == body.end() || !it->is_array() || it->empty()) {
    throw HttpError(400, "the body needs \"assignments\": [{\"name\": ..., \"value\": ...}]");
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& a : *it) {
    if (!a.is_object() || !a.contains("name") || !a["name"].is_string() || !a.contains("value")) {
      throw HttpError(400, "each assignment is {\"name\": VAR, \"value\": TEXT}");
    }
    const Json& v = a["value"];
    // A string value is passed without its quotes; any other JSON is passed as its text: 5 gives
    // "5", true gives "true".
    out.emplace_back(a["name"].get<std::string>(), v.is_string() ? v.get<std::string>() : v.dump());
  }
  return out;
}

// The variable a failed write names ("`pressure_damping` ..."), "" when none of them.
std::string NamedIn(const std::string& message, const std::vector<std::pair<std::string, std::string>>& assignments) {
  // The first assignment whose name appears in backquotes in the message wins; failing that, a
  // single assignment is named anyway, and with several nothing is.
  for (const auto& [name, value] : assignments) {
    if (message.find("`" + name + "`") != std::string::npos) return name;
  }
  return assignments.size() == 1 ? assignments[0].first : std::string();
}

// "TAG-YYYYMMDD.json": the tag with only what a file name safely holds, the day it was taken.
std::string UploadFileName(const dataset::Dataset& d) {
  std::string tag;
  // Any character other than a letter, digit, '-', '_' or '.' becomes '_': "PT 101/A" gives
  // "PT_101_A".
  for (char c : Trim(d.device.tag)) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
    tag += plain ? c : '_';
  }
  if (tag.empty()) tag = "device";
  std::string day;
  // Only the digits of the first ten characters are kept, so a time text starting YYYY-MM-DD gives
  // YYYYMMDD.
  for (char c : d.taken.at.substr(0, 10)) {
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) day += c;
  }
  return tag + "-" + day + ".json";
}

std::string Query(const Request& r, const std::string& key, const std::string& otherwise = "") {
  const auto it = r.query.find(key);
  return it == r.query.end() ? otherwise : it->second;
}

Json FileIdentity(const dataset::Dataset& d) {
  return {{"manufacturerId", d.device.manufacturer_id},
          {"manufacturer", d.device.manufacturer},
          {"deviceType", d.device.device_type},
          {"deviceName", d.device.device_name},
          {"deviceRevision", d.device.device_revision},
          {"deviceId", d.device.device_id},
          {"tag", d.device.tag},
          {"module", d.module.name + " " + d.module.version},
          {"taken", d.taken.at},
          {"from", d.taken.from}};
}

// A menu document's nodes with the module's help texts beside their labels.
void AddHelp(Json& node, ref::Host& host, const std::string& language) {
  const std::string kind = node["kind"];
  const std::string name = node["name"];
  Json help = nullptr;
  if (kind == "variable") {
    if (auto v = host.Variable(name)) help = TextOrNull(v->help, language);
  } else if (kind == "method") {
    if (auto m = host.Method(name)) help = TextOrNull(m->help, language);
  }
  // Every node gets a help field, null for kinds other than variable and method or when the module
  // has no text.
  node["help"] = help;
  if (node.contains("items") && node["items"].is_array()) {
    // Recurses into each node's items so submenus get help at every depth.
    for (auto& child : node["items"]) AddHelp(child, host, language);
  }
}

Json EntryList(const ref::TypeSpec& type, const std::string& language, bool bits) {
  Json list = Json::array();
  auto row = [&](const Value& value, const std::optional<std::string>& text, const std::optional<std::string>& help) {
    list.push_back(
        {{"value", values::ValueJson(value)}, {"text", Text(text, language)}, {"help", TextOrNull(help, language)}});
  };
  if (bits) {
    for (const auto& [mask, entry] : type.bit_enum_values) {
      // An entry that is not a BitEnumValue is listed with empty text and null help instead of
      // failing.
      auto* e = dynamic_cast<ref::BitEnumValue*>(entry.get());
      row(mask, e ? e->description : std::nullopt, e ? e->help : std::nullopt);
    }
  } else {
    for (const auto& [value, entry] : type.enum_values) {
      auto* e = dynamic_cast<ref::EnumValue*>(entry.get());
      row(value, e ? e->description : std::nullopt, e ? e->help : std::nullopt);
    }
  }
  return list;
}

// Everything a form needs to edit `name`: its type, limits, lists and formats, and its value.
Json VariableDocument(session::Session& s, const std::string& name) {
  ref::Host& host = s.host();
  const std::string& language = s.language();
  if (!host.Variable(name)) throw HttpError(404, "the device has no variable `" + name + "`");
  // A readable variable never read before is read once here, so the form opens with a device value
  // rather than none.
  if (s.plans().Readable(name) && s.Show(name).state == "never read") s.Read({name});
  const session::Shown shown = s.Show(name);  // fails for a name the device does not have
  ref::HostLookup quiet(host);
  auto def = host.Variable(name);
  VariableDefPtr obj = def;
  // Validity is computed before def->valid is read below, so "valid" reflects the current values.
  host.module().ComputeVarValidity(host.kernel(), host.model(), name, obj);
  auto* type = dynamic_cast<ref::TypeSpec*>(def->Type().get());
  // -1 when the type is no TypeSpec or has no code; that code matches no kind below.
  const std::int32_t code = type && type->type_code ? *type->type_code : -1;
  Json doc = {{"schema", "ddhost-serve-variable/1"},
              {"name", name},
              {"label", shown.label},
              {"help", TextOrNull(def->help, language)},
              {"readOnly", def->handling_write && !*def->handling_write},
              {"valid", def->valid != kFalse},
              // An index takes its array's index values, which no plain number field offers.
              {"kind", code == kIndex ? "other" : FormKind(code)},
              {"unit", shown.unit.empty() ? Json(nullptr) : Json(shown.unit)},
              {"ranges", type ? FormRanges(*type) : Json::array()},
              {"options", type && code == kEnumerated ? EntryList(*type, language, false) : Json::array()},
              {"bits", type && code == kBitEnumerated ? EntryList(*type, language, true) : Json::array()},
              {"size", type && type->size ? Json(*type->size) : Json(nullptr)},
              {"editFormat", type && type->edit_format ? Json(Trim(*type->edit_format)) : Json(nullptr)},
              {"displayFormat", type && type->display_format ? Json(Trim(*type->display_format)) : Json(nullptr)},
              {"value", ShownJson(shown)}};
  return doc;
}

// An upload of everything the device holds now: what the session read before is read again.
dataset::Dataset FreshUpload(session::Session& s, const dataset::ModuleFacts& facts, dataset::TransferOptions t) {
  ref::ValueStore& values = s.host().values();
  std::vector<std::string> names;
  // Every value the store holds is marked stale, so Upload reads it from the device again instead
  // of taking the session's copy.
  for (const auto& [name, value] : values.all()) names.push_back(name);
  for (const auto& name : names) values.MarkStale(name);
  t.language = s.language();
  return Talk([&] { return dataset::Upload(s, facts, t).dataset; });
}

// While it lives, pages see what holds the session.
class BusyScope {
 public:
  // The message is published on construction and cleared to "" when the scope ends, whichever way
  // it ends.
  BusyScope(DeviceHub& hub, const std::string& what) : hub_(hub) { hub_.BusyWith(what); }
  ~BusyScope() { hub_.BusyWith(""); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  DeviceHub& hub_;
};

}  // namespace

DeviceHub::DeviceHub(ref::Host& host, session::Session& session, EventHub& events, HubOptions options)
    : host_(host),
      session_(session),
      events_(events),
      options_(std::move(options)),
      known_(std::make_unique<Known>()),
      views_(std::make_shared<Views>()) {
  // With no clock given, the system clock is used for every time text.
  if (!options_.clock) options_.clock = &hart::SystemTime();
  // The callback holds only a weak_ptr, so a stream closing after the hub is gone finds nothing
  // and does nothing.
  std::weak_ptr<Views> views = views_;
  events_.OnClosed([views](const std::string& stream) {
    if (auto v = views.lock()) {
      std::lock_guard lock(v->mutex);
      v->lists.erase(stream);
    }
  });
}

DeviceHub::~DeviceHub() { Stop(); }

DeviceHub::Use DeviceHub::Take(const std::string& language, std::chrono::milliseconds wait) {
  Use use;
  use.lock_ = std::unique_lock(use_, std::defer_lock);
  // When the lock does not come within `wait`, the empty Use tests false and the session's
  // language is left as it was.
  if (!use.lock_.try_lock_for(wait)) return use;
  // A language that is not known falls back to the configured one.
  session_.set_language(text::IsLanguage(language) ? language : options_.language);
  use.session_ = &session_;
  return use;
}

DeviceHub::Use DeviceHub::Acquire(const std::string& language, std::chrono::milliseconds wait) {
  Use use = Take(language, wait);
  // Busy always throws 409, so Acquire only ever returns a Use that holds the session.
  if (!use) Busy();
  return use;
}

void DeviceHub::Busy() const {
  const std::string what = busy();
  // The 409 names the running operation in its text and in a "busy" field; "" when nothing
  // announced itself.
  throw HttpError(409, "the device is busy" + (what.empty() ? std::string() : ": " + what + " is running"),
                  {{"busy", what}});
}

void DeviceHub::BusyWith(const std::string& what) {
  {
    std::lock_guard lock(busy_mutex_);
    // An unchanged value publishes nothing; a change is published after busy_mutex_ is released.
    if (busy_ == what) return;
    busy_ = what;
  }
  events_.Publish("device", {{"busy", what}});
}

std::string DeviceHub::busy() const {
  std::lock_guard lock(busy_mutex_);
  return busy_;
}

std::string DeviceHub::LanguageOf(const Request& request) const {
  return text::IsLanguage(request.language) ? request.language : options_.language;
}

// Two seconds while nothing announced itself; zero during a long operation, so reads go straight
// to the kept copy instead of waiting it out.
std::chrono::milliseconds DeviceHub::ReadWait() const { return busy().empty() ? Ms(2000) : Ms(0); }

std::string DeviceHub::Now() { return documents::TimeText(options_.clock->WallNow()); }

Response DeviceHub::Fresh(const std::string& key, const Request& request, const std::function<Json(Use&)>& read) {
  // Copies are kept per language: "status" read in German is kept as "status|de".
  const std::string kept = key + "|" + LanguageOf(request);
  {
    // The Use lives only in this block, so the session is released before the fallback takes
    // known_mutex_.
    Use use = Take(LanguageOf(request), ReadWait());
    if (use) {
      Json doc = Talk([&] { return read(use); });
      std::lock_guard lock(known_mutex_);
      known_->documents[kept] = {doc, Now()};
      return JsonResponse(doc);
    }
  }
  std::lock_guard lock(known_mutex_);
  const auto it = known_->documents.find(kept);
  // With no kept copy either, the answer is 409.
  if (it == known_->documents.end()) Busy();
  Json doc = it->second.first;
  // Only the returned copy is marked cached with its read time; the kept document stays as read.
  doc["cached"] = true;
  doc["readAt"] = it->second.second;
  return JsonResponse(doc);
}

void DeviceHub::Remember(const std::vector<session::Shown>& shown, const std::string& at) {
  std::lock_guard lock(known_mutex_);
  // A later value for the same name replaces the earlier one.
  for (const auto& s : shown) known_->values[s.name] = {s, at};
}

Json DeviceHub::TrendVariables(Use& use) {
  {
    std::lock_guard lock(known_mutex_);
    // Only a Use holder gets past here, and only one Use exists at a time, so the list is built
    // once.
    if (known_->trend) return *known_->trend;
  }
  Json names = Json::array();
  // With no trend menu an empty list is kept, so later calls do not look again.
  if (!options_.facts.trend_menu.empty()) {
    for (const auto& v : dataset::MenuVariables(use.session().host(), options_.facts.trend_menu))
      names.push_back(v.name);
  }
  std::lock_guard lock(known_mutex_);
  known_->trend = names;
  return names;
}

Response DeviceHub::Device(const Request& request) {
  Json identify = nullptr;
  Json status = nullptr;
  Json trend = Json::array();
  const std::string lang = "|" + LanguageOf(request);
  Use use = Take(LanguageOf(request), ReadWait());
  if (use) {
    trend = TrendVariables(use);
    // Read once, then kept: what the device is does not change while it is served.
    for (const char* what : {"identify", "status"}) {
      {
        std::lock_guard lock(known_mutex_);
        if (known_->documents.contains(what + lang)) continue;
      }
      Json doc = Talk([&] {
        session::Session& s = use.session();
        // Identify is passed whether a mismatch was configured.
        return std::string(what) == "identify"
                   ? documents::IdentifyDocument(options_.address, s.Identify(!options_.mismatch.empty()))
                   : documents::StatusDocument(s.Status());
      });
      std::lock_guard lock(known_mutex_);
      known_->documents[what + lang] = {doc, Now()};
    }
  }
  {
    std::lock_guard lock(known_mutex_);
    // When the session was busy these are the kept copies, or null when none was ever read.
    if (auto it = known_->documents.find("identify" + lang); it != known_->documents.end()) identify = it->second.first;
    if (auto it = known_->documents.find("status" + lang); it != known_->documents.end()) status = it->second.first;
    if (known_->trend) trend = *known_->trend;
  }
  Json languages = Json::array();
  for (std::string_view l : text::kLanguages) languages.push_back(l);
  return JsonResponse({{"schema", "ddhost-serve-device/1"},
                       {"device", options_.address},
                       {"simulator", options_.simulator},
                       {"language", LanguageOf(request)},
                       {"languages", languages},
                       {"mismatch", options_.mismatch.empty() ? Json(nullptr) : Json(options_.mismatch)},
                       {"busy", busy()},
                       {"identify", identify},
                       {"status", status},
                       {"roots", {{"online", session::kOnlineRoot}, {"offline", session::kOfflineRoot}}},
                       {"trend", trend}});
}

Response DeviceHub::Menu(const Request& request) {
  // Without ?name= the online root menu is shown.
  const std::string name = Query(request, "name", session::kOnlineRoot);
  int depth = 0;
  try {
    // std::stoi takes a leading number ("3x" gives 3) and throws on no digits or an out-of-range
    // value, both caught as 400.
    depth = std::stoi(Query(request, "depth", "0"));
  } catch (const std::exception&) {
    throw HttpError(400, "depth is a number: 0 for all levels");
  }
  if (depth < 0) throw HttpError(400, "depth is 0 or more");
  // The kept copy is per menu, depth and language.
  return Fresh("menu|" + name + "|" + std::to_string(depth), request, [&](Use& use) {
    session::Session& s = use.session();
    if (!s.host().Menu(name)) throw HttpError(404, "the module has no menu `" + name + "`");
    session::MenuNode node;
    bool read = false;
    {
      std::lock_guard lock(known_mutex_);
      // The device is read only the first time a menu is shown at this depth; later builds use
      // what the session holds.
      read = !known_->documents.contains("menu-read|" + name + "|" + std::to_string(depth));
    }
    node = s.Menu(name, depth, read);
    if (read) {
      std::lock_guard lock(known_mutex_);
      // A marker with the time: its presence is all that the check above looks at.
      known_->documents["menu-read|" + name + "|" + std::to_string(depth)] = {true, Now()};
    }
    Json doc = documents::MenuDocument(node);
    ref::HostLookup quiet(s.host());
    AddHelp(doc["menu"], s.host(), s.language());
    return doc;
  });
}

Response DeviceHub::Variable(const Request& request) {
  const std::string name = Query(request, "name");
  if (name.empty()) throw HttpError(400, "which variable? ?name=VAR");
  // Kept per variable and language, so a busy session still answers with the last form.
  return Fresh("variable|" + name, request, [&](Use& use) { return VariableDocument(use.session(), name); });
}

Response DeviceHub::Read(const Request& request) {
  const std::vector<std::string> names = Names(ParseBody(request), "variables");
  {
    Use use = Take(LanguageOf(request), ReadWait());
    if (use) {
      auto shown = Talk([&] { return use.session().Read(names); });
      Remember(shown, Now());
      return JsonResponse(documents::ReadDocument(shown));
    }
  }
  // Busy: what is known of each, when all of them are.
  std::vector<session::Shown> shown;
  std::string oldest;
  std::lock_guard lock(known_mutex_);
  for (const auto& n : names) {
    const auto it = known_->values.find(n);
    // A name never read makes the whole answer 409; a partial answer is never given.
    if (it == known_->values.end()) Busy();
    shown.push_back(it->second.shown);
    // readAt is the earliest of the kept times, compared as text.
    if (oldest.empty() || it->second.at < oldest) oldest = it->second.at;
  }
  Json doc = documents::ReadDocument(shown);
  doc["cached"] = true;
  doc["readAt"] = oldest;
  return JsonResponse(doc);
}

Response DeviceHub::Write(const Request& request) {
  const auto assignments = Assignments(ParseBody(request));
  // Acquire, not Take: a write never falls back to a kept copy and answers 409 when the session
  // stays held.
  Use use = Acquire(LanguageOf(request), ReadWait());
  std::vector<session::WriteResult> results;
  std::optional<Dialogs::Owner> owner;
  if (options_.dialogs != nullptr) {
    std::vector<std::string> names;
    names.reserve(assignments.size());
    for (const auto& [name, value] : assignments) names.push_back(name);
    // The owner stays in place while the write runs; it gets the variables' actions and the stream
    // that asked.
    owner.emplace(*options_.dialogs, request.stream, Dialogs::ActionsOf(use.session(), names), LanguageOf(request));
  }
  try {
    results = Talk([&] { return use.session().Write(assignments); });
  } catch (const Error& e) {
    // The owner hears of the failure before the 422 goes out, which names the variable when
    // NamedIn finds one.
    if (owner) owner->Failed(e.description());
    const std::string variable = NamedIn(e.description(), assignments);
    throw HttpError(422, e.description(), variable.empty() ? Json::object() : Json{{"variable", variable}});
  }
  // After a successful write the owner is released before the changes are published.
  owner.reset();
  std::vector<session::Shown> changed;
  for (const auto& r : results) {
    changed.push_back(r.after);
    // Besides each written value, every variable the write refreshed is shown again and sent.
    for (const auto& v : r.refreshed) changed.push_back(use.session().Show(v));
  }
  const std::string at = Now();
  Remember(changed, at);
  // Dropping the Use releases the session lock, so a page reacting to the event can take it at
  // once.
  use = Use();  // the session is free before pages hear of it
  Json values = Json::array();
  for (const auto& s : changed) values.push_back(ShownJson(s));
  events_.Publish("values", {{"time", at}, {"values", values}});
  return JsonResponse(documents::WriteDocument(results));
}

Response DeviceHub::View(const Request& request) {
  const std::vector<std::string> names = Names(ParseBody(request), "variables");
  // A view needs an open stream named in the request; it dies with that stream.
  if (request.stream.empty() || !events_.IsOpen(request.stream)) {
    throw HttpError(400, "a view belongs to an open event stream: header X-Ddhost-Stream");
  }
  std::vector<std::string> unique;
  for (const auto& n : names) {
    // Duplicates are dropped, keeping first order: ["a", "b", "a"] gives ["a", "b"].
    if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(n);
  }
  {
    std::lock_guard lock(views_->mutex);
    // Replaces the stream's earlier list rather than adding to it.
    views_->lists[request.stream] = unique;
  }
  {
    std::lock_guard lock(refresh_mutex_);
    // poke_ is set under refresh_mutex_ so the refresher's wait predicate sees it; the notify then
    // runs a round at once instead of at the next interval.
    poke_ = true;
  }
  refresh_wake_.notify_all();
  return JsonResponse({{"watching", unique}});
}

std::unique_ptr<ref::Host> DeviceHub::AnotherHost() {
  // 503 when no second host was configured, so data set routes are not offered.
  if (!options_.another_host) throw HttpError(503, "data sets are not available on this server");
  return options_.another_host();
}

Response DeviceHub::Upload(const Request& request) {
  Use use = Acquire(LanguageOf(request), ReadWait());
  // Declared after the Use, it is destroyed first: busy is cleared before the session is released.
  BusyScope busy(*this, "data set upload");
  const dataset::Dataset d =
      FreshUpload(use.session(), options_.facts, {.from = options_.address, .force = !options_.mismatch.empty()});
  Response out;
  out.body = dataset::FormatDataset(d);
  // The browser saves the body under the tag-and-day name.
  out.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + UploadFileName(d) + "\"");
  return out;
}

Response DeviceHub::ShowFile(const Request& request) {
  const std::string file = Query(request, "name", "file");
  const std::string language = LanguageOf(request);
  auto host = AnotherHost();
  // The file name given in ?name= appears in parse and validation messages.
  dataset::Dataset d = dataset::ParseDataset(request.body, file);
  dataset::ValidateDataset(d, *host, file, language);
  dataset::OfflineView view(*host, d, language);
  session::MenuNode tree = view.Menu(Query(request, "menu", options_.facts.offline_menu));
  return JsonResponse(documents::DatasetShowDocument(file, tree));
}

Response DeviceHub::DiffFile(const Request& request) {
  const std::string language = LanguageOf(request);
  auto host_a = AnotherHost();
  // Each side of the diff gets a host of its own.
  auto host_b = AnotherHost();
  dataset::Dataset b = dataset::ParseDataset(request.body, "file");
  dataset::ValidateDataset(b, *host_b, "file", language);
  dataset::Dataset a;
  {
    // The session is held only for the upload; the diff runs after it is released.
    Use use = Acquire(LanguageOf(request), ReadWait());
    BusyScope busy(*this, "data set upload");
    a = FreshUpload(use.session(), options_.facts, {.from = options_.address, .force = !options_.mismatch.empty()});
  }
  return JsonResponse(documents::DiffDocument("device", "file", dataset::Diff(a, *host_a, b, *host_b, language)));
}

Response DeviceHub::DownloadFile(const Request& request) {
  const std::string language = LanguageOf(request);
  const std::string confirm = Query(request, "confirm", "0");
  // Anything other than exactly "0" or "1" is refused before any work.
  if (confirm != "0" && confirm != "1") throw HttpError(400, "confirm is 0 (check only) or 1 (download)");
  auto host = AnotherHost();
  Json problems = Json::array();
  std::optional<dataset::Dataset> d;
  try {
    d = dataset::ParseDataset(request.body, "file");
    dataset::ValidateDataset(*d, *host, "file", language);
  } catch (const Error& e) {
    // A download aborts on the first parse or validation error; a check collects it among the
    // problems and goes on.
    if (confirm == "1") throw;
    problems.push_back(e.description());
  }
  Use use = Acquire(LanguageOf(request), ReadWait());
  if (confirm == "1") {
    BusyScope busy(*this, "data set download");
    dataset::TransferOptions t{.from = options_.address, .force = !options_.mismatch.empty()};
    t.language = language;
    // d is set here, since with confirm 1 a failed parse or validation was rethrown above.
    auto r = Talk([&] { return dataset::Download(use.session(), options_.facts, *d, t); });
    return JsonResponse(documents::DownloadDocument("file", options_.address, r));
  }
  // The check identifies the device so its kind can be compared with the file's.
  Talk([&] { use.session().Identify(!options_.mismatch.empty()); });
  if (d) {
    const std::string kind = dataset::KindMismatch(d->device, dataset::DeviceOf(use.session().host(), options_.facts));
    if (!kind.empty()) problems.push_back("the file is of another device: " + kind);
  }
  return JsonResponse({{"schema", "ddhost-serve-download-check/1"},
                       {"ok", problems.empty()},
                       {"values", d ? Json(d->values.size()) : Json(0)},
                       {"device", options_.address},
                       {"file", d ? FileIdentity(*d) : Json(nullptr)},
                       {"problems", problems}});
}

Response DeviceHub::Report(const Request& request) {
  const std::string language = LanguageOf(request);
  dataset::ReportInput in;
  std::unique_ptr<ref::Host> host;
  std::optional<dataset::Dataset> d;
  std::unique_ptr<dataset::OfflineView> view;
  // A POST reports a file sent in the body; a GET reports the device itself.
  if (request.method == "POST") {
    const std::string file = Query(request, "name", "file");
    host = AnotherHost();
    d = dataset::ParseDataset(request.body, file);
    dataset::ValidateDataset(*d, *host, file, language);
    // Host, data set and view are declared at function scope, so they live until HtmlReport below
    // has run.
    view = std::make_unique<dataset::OfflineView>(*host, *d, language);
    in = documents::DatasetReport(*view, *d, options_.facts, file);
  } else {
    Use use = Acquire(LanguageOf(request), ReadWait());
    in = Talk([&] {
      return documents::DeviceReport(use.session(), options_.facts, options_.address, !options_.mismatch.empty());
    });
  }
  // The report is stamped with the wall clock at the end, whichever source it came from.
  in.generated = dataset::UtcText(options_.clock->WallNow());
  Response out;
  out.type = "text/html; charset=utf-8";
  out.body = dataset::HtmlReport(in);
  return out;
}

std::vector<Route> DeviceHub::Routes() {
  // Adapts a member function to a route handler that calls it on this hub.
  auto on = [this](Response (DeviceHub::*f)(const Request&)) {
    return [this, f](const Request& r) { return (this->*f)(r); };
  };
  auto status = [this](const Request& r) {
    // Status and identify go through Fresh, so a busy session answers with the kept copy.
    return Fresh("status", r, [](Use& use) { return documents::StatusDocument(use.session().Status()); });
  };
  auto identify = [this](const Request& r) {
    return Fresh("identify", r, [this](Use& use) {
      return documents::IdentifyDocument(options_.address, use.session().Identify(!options_.mismatch.empty()));
    });
  };
  return {{"GET", "/api/device", on(&DeviceHub::Device)},
          {"GET", "/api/menu", on(&DeviceHub::Menu)},
          {"GET", "/api/variable", on(&DeviceHub::Variable)},
          {"POST", "/api/read", on(&DeviceHub::Read)},
          {"POST", "/api/write", on(&DeviceHub::Write)},
          {"POST", "/api/view", on(&DeviceHub::View)},
          {"GET", "/api/status", status},
          {"GET", "/api/identify", identify},
          {"GET", "/api/dataset/upload", on(&DeviceHub::Upload)},
          {"POST", "/api/dataset/show", on(&DeviceHub::ShowFile)},
          {"POST", "/api/dataset/diff", on(&DeviceHub::DiffFile)},
          {"POST", "/api/dataset/download", on(&DeviceHub::DownloadFile)},
          {"GET", "/api/report", on(&DeviceHub::Report)},
          {"POST", "/api/report", on(&DeviceHub::Report)}};
}

void DeviceHub::Start() {
  std::lock_guard lock(refresh_mutex_);
  // A running refresher is kept; a second Start starts nothing.
  if (refresher_.joinable()) return;
  // stopping_ is cleared so a Start after Stop runs again.
  stopping_ = false;
  refresher_ = std::thread([this] { Refresher(); });
}

void DeviceHub::Stop() {
  {
    std::lock_guard lock(refresh_mutex_);
    // Set under the lock so the refresher cannot check the predicate, miss the flag and then sleep
    // through the notify.
    stopping_ = true;
  }
  refresh_wake_.notify_all();
  // Waits for a round in progress to end; Stop with no thread running only sets the flag.
  if (refresher_.joinable()) refresher_.join();
}

void DeviceHub::Refresher() {
  std::unique_lock lock(refresh_mutex_);
  while (!stopping_) {
    // Wakes after options_.refresh, or earlier when poked or stopping.
    refresh_wake_.wait_for(lock, options_.refresh, [&] { return stopping_ || poke_; });
    if (stopping_) break;
    // Cleared before the round, so a View arriving during it pokes again and gets a round of its
    // own.
    poke_ = false;
    // The lock is released for the round, so View and Stop never wait on the device.
    lock.unlock();
    RefreshOnce();
    lock.lock();
  }
}

void DeviceHub::RefreshOnce() {
  std::vector<std::string> watched;
  {
    std::lock_guard lock(views_->mutex);
    for (auto it = views_->lists.begin(); it != views_->lists.end();) {
      // Lists of streams found closed are dropped here too.
      if (!events_.IsOpen(it->first)) {
        it = views_->lists.erase(it);
        continue;
      }
      for (const auto& n : it->second) {
        if (std::find(watched.begin(), watched.end(), n) == watched.end()) watched.push_back(n);
      }
      ++it;
    }
    // With no open view the round stops before touching the session.
    if (views_->lists.empty()) return;  // no page open
  }
  std::vector<session::Shown> shown;
  std::optional<Json> status;
  {
    // Never waits: a held session skips this round instead of delaying a page's request.
    Use use = Take(options_.language, Ms(0));
    if (!use) return;  // a page's request or a method has it: next time
    std::vector<std::string> readable;
    for (const auto& n : watched) {
      // Only variables the session can read are sampled.
      if (use.session().plans().Readable(n)) readable.push_back(n);
    }
    try {
      // A failure leaves shown or status empty; what did arrive is still published below.
      if (!readable.empty()) shown = use.session().Sample(readable);
      status = documents::StatusDocument(use.session().Status());
    } catch (const Error&) {
      // A device that did not answer this time; the next round tries again.
    }
  }
  const std::string at = Now();
  if (!shown.empty()) {
    Remember(shown, at);
    Json values = Json::array();
    for (const auto& s : shown) values.push_back(ShownJson(s));
    events_.Publish("values", {{"time", at}, {"values", values}});
  }
  if (!status) return;
  bool changed = false;
  {
    std::lock_guard lock(known_mutex_);
    // Kept under the configured language's key, the one Fresh uses for "status" in that language.
    auto& last = known_->documents["status|" + options_.language];
    changed = last.first != *status;
    last = {*status, at};
  }
  // Status is published only when it differs from the last kept one; values are published every
  // round.
  if (changed) events_.Publish("status", *status);
}

}  // namespace gnx::web
