// How ddhost prints, the same for every verb: the one JSON writer, a value as people read
// it, menu trees, and progress that only a terminal sees.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/documents/documents.h"
#include "platform/session/session.h"

namespace gnx::ddhost {

using Json = nlohmann::ordered_json;

// Every --json output goes through here: a document indented by 2, or (kLine) one line of
// a stream of them (watch, errors), each ended by a newline and flushed. Output that does
// not reach its stream is a VerbError, "cannot write the output".
enum class JsonForm { kDocument, kLine };
void WriteJson(std::ostream& out, const Json& doc, JsonForm form = JsonForm::kDocument);

// "LABEL: VALUE" as ValueText shows it.
std::string ShownLine(const session::Shown& s);

// The documents' pieces, shared with the web view (platform/documents).
using documents::MenuJson;
using documents::MenuSource;
using documents::ShownJson;
using documents::ValueText;

// A menu tree for people. On a device every variable shows its value and read-only flag; in
// a data set (kDataset) a value says whether the file holds it, and methods run only on the
// device.
// One line an item, indented by level: "LABEL: VALUE  [name]", "[name, read-only]", and a
// method's "[method: ddhost run NAME]".
void PrintMenu(const session::MenuNode& node, MenuSource source, std::ostream& out, int level = 0);

// Whether `stream` is this process's standard error (or output) and that is a terminal.
bool IsTerminal(const std::ostream& stream);

// Progress of a long verb on a stream for people. On a terminal each step redraws one line
// ("\r..."); elsewhere (a pipe, a file, a log) nothing shows while it runs and End prints the
// last step once, as a summary line.
class ProgressLine {
 public:
  ProgressLine(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
  ~ProgressLine() { End(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  bool terminal() const { return terminal_; }
  // `redraw`: the step as a terminal shows it (no "\r", no newline); `summary`: as a line
  // elsewhere, "" when the verb's own output says enough.
  void Show(const std::string& redraw, const std::string& summary);
  void End();

 private:
  std::ostream& out_;
  bool terminal_;
  bool shown_ = false;
  std::string summary_;
};

}  // namespace gnx::ddhost
