// The configuration as one self-contained, printable HTML page: the identity at the top,
// then every menu of the tree with its variables' labels, values, units and status. No
// scripts and no external resources: the page prints as it is.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/session/session.h"

namespace gnx::dataset {

struct ReportInput {
  std::string title;
  std::string source;                                         // "device hartip://127.0.0.1:5094", "data set plant.json"
  std::string generated;                                      // when, UTC
  std::vector<std::pair<std::string, std::string>> identity;  // label, value
  session::MenuNode menu;
  bool offline = false;  // values from a data set: the status says whether the file holds one
};

std::string HtmlReport(const ReportInput& input);

// `text` with &, <, >, " and ' escaped.
std::string HtmlEscape(const std::string& text);

}  // namespace gnx::dataset
