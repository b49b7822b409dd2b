#include "platform/documents/documents.h"

#include <cmath>

#include "hart/status.h"
#include "platform/values/value_json.h"

namespace gnx::documents {

std::string TimeText(std::chrono::system_clock::time_point t) { return dataset::UtcText(t, /*milliseconds=*/true); }
namespace {

using values::ValueJson;

Json TextOrNull(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

// What every shown value carries in JSON.
Json ShownCore(const session::Shown& s) {
  return {{"name", s.name},       {"label", s.label},           {"value", ValueJson(s.value)},
          {"display", s.display}, {"text", TextOrNull(s.text)}, {"unit", TextOrNull(s.unit)}};
}

// Seconds to the millisecond, as every transfer document gives them.
double Seconds(double s) { return std::round(s * 1000) / 1000; }

Json SideJson(const std::optional<dataset::ShownValue>& v) {
  if (!v) return nullptr;
  return {{"value", ValueJson(v->value)},
          {"display", v->display},
          {"text", TextOrNull(v->text)},
          {"unit", TextOrNull(v->unit)}};
}

}  // namespace

std::string ValueText(const std::string& display, const std::string& text, const std::string& unit) {
  if (display.empty() && text.empty()) return "(none)";
  std::string s = display.empty() ? text : display;
  if (!unit.empty()) s += " " + unit;
  if (!display.empty() && !text.empty()) s += " (" + text + ")";
  return s;
}

Json ShownJson(const session::Shown& s) {
  Json j = ShownCore(s);
  j["state"] = s.state;
  j["raw"] = TextOrNull(s.raw);
  return j;
}

Json MenuJson(const session::MenuNode& n, MenuSource source) {
  static constexpr const char* kKinds[] = {"menu", "variable", "method"};
  Json j = {{"kind", kKinds[static_cast<int>(n.kind)]}, {"name", n.name}, {"label", n.label}};
  if (n.kind == session::MenuNode::Kind::kVariable) {
    j["readOnly"] = n.read_only;
    Json value = nullptr;
    if (n.value && source == MenuSource::kDevice) value = ShownJson(*n.value);
    if (n.value && source == MenuSource::kDataset) {
      value = ShownCore(*n.value);
      value["inDataset"] = !n.value->value.empty();
    }
    j["value"] = value;
  }
  if (n.kind == session::MenuNode::Kind::kMenu) {
    Json items = Json::array();
    for (const auto& c : n.items) items.push_back(MenuJson(c, source));
    j["items"] = n.truncated ? Json(nullptr) : items;
  }
  return j;
}

Json IdentifyDocument(const std::string& device, const session::IdentifyResult& id) {
  Json fields = Json::array();
  for (const auto& f : id.fields) fields.push_back(ShownJson(f));
  return {{"schema", "ddhost-identify/1"},
          {"device", device},
          {"identity",
           {{"manufacturerId", id.identity.manufacturer_id},
            {"deviceType", id.identity.device_type},
            {"deviceId", id.identity.device_id},
            {"universalRevision", id.identity.universal_revision},
            {"requestPreambles", id.identity.request_preambles}}},
          {"fields", fields},
          {"matches", id.matches},
          {"mismatch", id.matches ? Json(nullptr) : Json(id.mismatch)},
          {"missing", id.missing}};
}

Json ReadDocument(const std::vector<session::Shown>& shown) {
  Json values = Json::array();
  for (const auto& s : shown) values.push_back(ShownJson(s));
  return {{"schema", "ddhost-read/1"}, {"values", values}};
}

Json WriteDocument(const std::vector<session::WriteResult>& results) {
  Json writes = Json::array();
  for (const auto& r : results) {
    writes.push_back({{"variable", r.variable},
                      {"before", ShownJson(r.before)},
                      {"after", ShownJson(r.after)},
                      {"command", r.plan.number},
                      {"transaction", r.plan.transaction},
                      {"responseCode", r.response_code},
                      {"responseText", r.response_text},
                      {"warning", r.warning},
                      {"deviceStatus", r.device_status},
                      {"actions", r.actions},
                      {"refreshed", r.refreshed}});
  }
  return {{"schema", "ddhost-write/1"}, {"writes", writes}};
}

Json MenuDocument(const session::MenuNode& node) {
  return {{"schema", "ddhost-menu/1"}, {"menu", MenuJson(node, MenuSource::kDevice)}};
}

Json StatusDocument(const session::StatusResult& s) {
  Json bits = Json::array();
  for (const auto& b : s.bits) {
    bits.push_back({{"variable", b.variable}, {"mask", b.mask}, {"text", b.text}, {"classes", b.classes}});
  }
  return {{"schema", "ddhost-status/1"},
          {"deviceStatus", s.device_status},
          {"command48", s.command48},
          {"malfunction", s.malfunction},
          {"bits", bits}};
}

Json UploadDocument(const std::string& file, const std::string& device, const dataset::UploadResult& r) {
  return {{"schema", "ddhost-upload/1"},
          {"file", file},
          {"device", device},
          {"items", r.items},
          {"values", r.dataset.values.size()},
          {"missing", r.missing},
          {"transactions", r.transactions},
          {"seconds", Seconds(r.seconds)}};
}

Json DownloadDocument(const std::string& file, const std::string& device, const dataset::DownloadResult& r) {
  return {{"schema", "ddhost-download/1"},
          {"file", file},
          {"device", device},
          {"complete", r.complete},
          {"stopped", TextOrNull(r.stopped)},
          {"abortValue", r.abort_value},
          {"written", r.written},
          {"notWritten", r.not_written},
          {"skipped", r.skipped},
          {"warnings", r.warnings},
          {"transactions", r.transactions},
          {"deviceStatus", r.device_status},
          {"seconds", Seconds(r.seconds)}};
}

Json DiffDocument(const std::string& a, const std::string& b, const std::vector<dataset::Difference>& differences) {
  Json list = Json::array();
  for (const auto& d : differences) {
    list.push_back({{"name", d.name}, {"label", d.label}, {"a", SideJson(d.a)}, {"b", SideJson(d.b)}});
  }
  return {{"schema", "ddhost-diff/1"}, {"a", a}, {"b", b}, {"differences", list}};
}

Json DatasetShowDocument(const std::string& file, const session::MenuNode& tree) {
  return {{"schema", "ddhost-dataset-show/1"}, {"file", file}, {"menu", MenuJson(tree, MenuSource::kDataset)}};
}

std::string ResponseCodeText(std::int32_t code) {
  if (code < 0 || code > 255) return "";
  const auto text = hart::CommonResponseCodeText(static_cast<std::uint8_t>(code));
  return text ? std::string(*text) : "";
}

Json HistoryDocument(const std::string& store, const history::Query& query,
                     const std::vector<history::Change>& changes) {
  Json list = Json::array();
  for (const history::Change& c : changes) {
    list.push_back({{"time", TimeText(c.at)},
                    {"deviceId", c.device_id},
                    {"tag", TextOrNull(c.tag)},
                    {"variable", c.variable},
                    {"oldValue", TextOrNull(c.old_value)},
                    {"newValue", c.new_value},
                    {"unit", TextOrNull(c.unit)},
                    {"verb", c.verb},
                    {"user", c.user},
                    {"responseCode", c.response_code},
                    {"responseText", TextOrNull(ResponseCodeText(c.response_code))}});
  }
  return {{"schema", "ddhost-history/1"},
          {"store", store},
          {"query",
           {{"device", TextOrNull(query.device)},
            {"variable", TextOrNull(query.variable)},
            {"since", query.since ? Json(TimeText(*query.since)) : Json(nullptr)},
            {"limit", query.limit ? Json(query.limit) : Json(nullptr)}}},
          {"changes", list}};
}

dataset::ReportInput DeviceReport(session::Session& session, const dataset::ModuleFacts& facts,
                                  const std::string& address, bool force) {
  dataset::ReportInput in;
  session::IdentifyResult id = session.Identify(force);
  in.source = "device " + address;
  for (const auto& f : id.fields) in.identity.emplace_back(f.label, ValueText(f));
  in.identity.emplace_back("Module", facts.server_name + " " + facts.version);
  in.title = session.host().values().Get("tag").AsString() + " - configuration";
  in.menu = session.Menu(facts.print_online, 0, true);
  return in;
}

dataset::ReportInput DatasetReport(dataset::OfflineView& view, const dataset::Dataset& d,
                                   const dataset::ModuleFacts& facts, const std::string& file) {
  dataset::ReportInput in;
  in.offline = true;
  in.source = "data set " + file + ", taken " + d.taken.at + " from " + d.taken.from;
  in.title = (d.device.tag.empty() ? facts.device_name : d.device.tag) + " - configuration (offline)";
  in.identity = {{"Manufacturer", d.device.manufacturer},
                 {"Device", d.device.device_name},
                 {"Device type", std::to_string(d.device.device_type)},
                 {"Device revision", std::to_string(d.device.device_revision)},
                 {"Device ID", session::DeviceIdText(static_cast<std::uint32_t>(d.device.device_id))},
                 {"Tag", d.device.tag},
                 {"Module", d.module.name + " " + d.module.version}};
  in.menu = view.Menu(facts.print_offline);
  return in;
}

}  // namespace gnx::documents
