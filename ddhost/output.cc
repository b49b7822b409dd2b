/*
 * Turns values, menu trees, JSON documents and progress into the text ddhost prints. WriteJson
 * dumps a document indented or on one line, flushes it, and turns a failed stream into a
 * VerbError. PrintMenu walks a node tree depth-first, indenting two spaces a level, and picks each
 * variable's value text and each method's hint by the menu's source. ProgressLine keeps the latest
 * summary and whether a redraw reached the terminal, so End can close the redrawn line or print
 * the summary once. Its destructor calls End, so a line is finished even when a verb leaves early.
 */
#include "ddhost/output.h"

#include <unistd.h>

#include <iostream>
#include <ostream>

#include "ddhost/failure.h"

namespace gnx::ddhost {
namespace {

// "  [name]" or "  [name, read-only]" after a variable: the name read and write take.
std::string VariableTags(const session::MenuNode& n) { return "  [" + n.name + (n.read_only ? ", read-only]" : "]"); }

}  // namespace

void WriteJson(std::ostream& out, const Json& doc, JsonForm form) {
  // The flush comes before the check so that a write error still held in the buffer, such as on
  // /dev/full, sets the stream's state here rather than going unseen until exit.
  out << (form == JsonForm::kDocument ? doc.dump(2) : doc.dump()) << "\n" << std::flush;
  if (!out) throw VerbError("cannot write the output");
}

std::string ShownLine(const session::Shown& s) { return s.label + ": " + ValueText(s); }

void PrintMenu(const session::MenuNode& n, MenuSource source, std::ostream& out, int level) {
  // Level 2 gives four spaces; children are printed at level + 1.
  const std::string indent(static_cast<std::size_t>(level) * 2, ' ');
  switch (n.kind) {
    case session::MenuNode::Kind::kMenu:
      out << indent << n.label << (n.truncated ? " ..." : "") << "\n";
      for (const auto& c : n.items) PrintMenu(c, source, out, level + 1);
      break;
    case session::MenuNode::Kind::kVariable: {
      std::string value = n.value ? ValueText(*n.value) : std::string("(none)");
      // In a data set, a missing value and an empty value string both read "(not in the data set)"
      // in place of what ValueText would print.
      if (source == MenuSource::kDataset && (!n.value || n.value->value.empty())) value = "(not in the data set)";
      out << indent << n.label << ": " << value << VariableTags(n) << "\n";
      break;
    }
    case session::MenuNode::Kind::kMethod:
      // Only a device menu shows how to run the method; any other source says it runs on the
      // device only.
      out << indent << n.label
          << (source == MenuSource::kDevice ? "  [method: ddhost run " + n.name + "]"
                                            : "  [method " + n.name + ", on the device only]")
          << "\n";
      break;
  }
}

// Only this process's own cout and cerr can count as terminals; any other stream, such as an
// ostringstream, is never one.
bool IsTerminal(const std::ostream& stream) {
  if (&stream == &std::cerr) return isatty(STDERR_FILENO) != 0;
  if (&stream == &std::cout) return isatty(STDOUT_FILENO) != 0;
  return false;
}

void ProgressLine::Show(const std::string& redraw, const std::string& summary) {
  // The summary is kept even on a terminal, but only End off a terminal prints it.
  summary_ = summary;
  if (!terminal_) return;
  shown_ = true;
  out_ << "\r" << redraw << std::flush;
}

// End can run twice, once by the verb and again from the destructor; clearing both fields makes
// the second call print nothing.
void ProgressLine::End() {
  if (terminal_ && shown_) out_ << "\n" << std::flush;
  if (!terminal_ && !summary_.empty()) out_ << summary_ << "\n" << std::flush;
  shown_ = false;
  summary_.clear();
}

}  // namespace gnx::ddhost
