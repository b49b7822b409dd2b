#include "platform/dataset/report.h"

#include <algorithm>

namespace gnx::dataset {
namespace {

constexpr const char* kStyle = R"(@page { size: A4; margin: 15mm; }
body { font-family: sans-serif; font-size: 10pt; color: #000; background: #fff; margin: 0 auto; max-width: 190mm; }
h1 { font-size: 16pt; margin: 0 0 4mm 0; }
h2, h3, h4 { margin: 5mm 0 2mm 0; page-break-after: avoid; break-after: avoid; }
h2 { font-size: 13pt; border-bottom: 1px solid #000; }
h3 { font-size: 11pt; }
h4 { font-size: 10pt; }
table { border-collapse: collapse; width: 100%; margin-bottom: 3mm; }
thead { display: table-header-group; }
tr { page-break-inside: avoid; break-inside: avoid; }
th, td { border: 1px solid #999; padding: 1mm 2mm; text-align: left; vertical-align: top; }
th { background: #eee; }
td.value { font-family: monospace; white-space: pre-wrap; }
table.identity th { width: 35%; }
tr.read-only td { color: #444; }
p.source { font-size: 9pt; color: #444; }
@media print { body { max-width: none; } th { background: #eee !important; } }
)";

std::string Status(const session::MenuNode& node, bool offline) {
  std::string s;
  const session::Shown* v = node.value ? &*node.value : nullptr;
  if (offline) {
    s = v && !v->value.empty() ? "data set" : "not in data set";
  } else {
    s = v ? v->state : "never read";
  }
  if (node.read_only) s += ", read-only";
  return s;
}

void Section(const session::MenuNode& menu, int level, bool offline, std::string& out) {
  const int h = std::min(level + 2, 4);
  out += "<section>\n<h" + std::to_string(h) + ">" + HtmlEscape(menu.label) + "</h" + std::to_string(h) + ">\n";
  bool any = false;
  for (const auto& item : menu.items) {
    if (item.kind != session::MenuNode::Kind::kVariable) continue;
    if (!any) {
      out += "<table>\n<thead><tr><th>Parameter</th><th>Value</th><th>Unit</th><th>Status</th></tr></thead>\n<tbody>\n";
      any = true;
    }
    std::string value;
    std::string unit;
    if (item.value) {
      value = item.value->text.empty() ? item.value->display : item.value->text;
      if (!item.value->text.empty() && !item.value->display.empty()) value += " (" + item.value->display + ")";
      unit = item.value->unit;
    }
    out += std::string("<tr") + (item.read_only ? " class=\"read-only\"" : "") + "><td>" + HtmlEscape(item.label) +
           "</td><td class=\"value\">" + HtmlEscape(value) + "</td><td>" + HtmlEscape(unit) + "</td><td>" +
           HtmlEscape(Status(item, offline)) + "</td></tr>\n";
  }
  if (any) out += "</tbody>\n</table>\n";
  for (const auto& item : menu.items) {
    if (item.kind == session::MenuNode::Kind::kMenu) Section(item, level + 1, offline, out);
  }
  out += "</section>\n";
}

}  // namespace

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string HtmlReport(const ReportInput& in) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    HtmlEscape(in.title) + "</title>\n<style>\n" + kStyle +
                    "</style>\n</head>\n<body>\n<header>\n<h1>" + HtmlEscape(in.title) +
                    "</h1>\n<table class=\"identity\">\n<tbody>\n";
  for (const auto& [label, value] : in.identity) {
    out += "<tr><th>" + HtmlEscape(label) + "</th><td>" + HtmlEscape(value) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n<p class=\"source\">" + HtmlEscape(in.source) + " &middot; " + HtmlEscape(in.generated) +
         "</p>\n</header>\n<main>\n";
  Section(in.menu, 0, in.offline, out);
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace gnx::dataset
