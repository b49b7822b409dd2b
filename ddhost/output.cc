#include "ddhost/output.h"

#include <unistd.h>

#include <iostream>
#include <ostream>

#include "ddhost/failure.h"
#include "platform/values/value_json.h"

namespace gnx::ddhost {
namespace {

Json TextOrNull(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

// What every shown value carries in JSON.
Json ShownCore(const session::Shown& s) {
  return {{"name", s.name},       {"label", s.label},           {"value", values::ValueJson(s.value)},
          {"display", s.display}, {"text", TextOrNull(s.text)}, {"unit", TextOrNull(s.unit)}};
}

// "  [name]" or "  [name, read-only]" after a variable: the name read and write take.
std::string VariableTags(const session::MenuNode& n) { return "  [" + n.name + (n.read_only ? ", read-only]" : "]"); }

}  // namespace

void WriteJson(std::ostream& out, const Json& doc, JsonForm form) {
  out << (form == JsonForm::kDocument ? doc.dump(2) : doc.dump()) << "\n" << std::flush;
  if (!out) throw VerbError("cannot write the output");
}

std::string ValueText(const std::string& display, const std::string& text, const std::string& unit) {
  if (display.empty() && text.empty()) return "(none)";
  std::string s = display.empty() ? text : display;
  if (!unit.empty()) s += " " + unit;
  if (!display.empty() && !text.empty()) s += " (" + text + ")";
  return s;
}

std::string ShownLine(const session::Shown& s) { return s.label + ": " + ValueText(s); }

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

void PrintMenu(const session::MenuNode& n, MenuSource source, std::ostream& out, int level) {
  const std::string indent(static_cast<std::size_t>(level) * 2, ' ');
  switch (n.kind) {
    case session::MenuNode::Kind::kMenu:
      out << indent << n.label << (n.truncated ? " ..." : "") << "\n";
      for (const auto& c : n.items) PrintMenu(c, source, out, level + 1);
      break;
    case session::MenuNode::Kind::kVariable: {
      std::string value = n.value ? ValueText(*n.value) : std::string("(none)");
      if (source == MenuSource::kDataset && (!n.value || n.value->value.empty())) value = "(not in the data set)";
      out << indent << n.label << ": " << value << VariableTags(n) << "\n";
      break;
    }
    case session::MenuNode::Kind::kMethod:
      out << indent << n.label
          << (source == MenuSource::kDevice ? "  [method: ddhost run " + n.name + "]"
                                            : "  [method " + n.name + ", on the device only]")
          << "\n";
      break;
  }
}

bool IsTerminal(const std::ostream& stream) {
  if (&stream == &std::cerr) return isatty(STDERR_FILENO) != 0;
  if (&stream == &std::cout) return isatty(STDOUT_FILENO) != 0;
  return false;
}

void ProgressLine::Show(const std::string& redraw, const std::string& summary) {
  summary_ = summary;
  if (!terminal_) return;
  shown_ = true;
  out_ << "\r" << redraw << std::flush;
}

void ProgressLine::End() {
  if (terminal_ && shown_) out_ << "\n" << std::flush;
  if (!terminal_ && !summary_.empty()) out_ << summary_ << "\n" << std::flush;
  shown_ = false;
  summary_.clear();
}

}  // namespace gnx::ddhost
