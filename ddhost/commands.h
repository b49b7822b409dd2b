// The ddhost commands.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "gnx/value.h"
#include "platform/loader/module_loader.h"
#include "platform/reference/host.h"

namespace gnx::ddhost {

class ChangeLog;

struct Options {
  std::string module_path;
  std::string language;
  std::string icon_dir;
  std::vector<std::string> sets;
  bool json = false;
  std::string operation;
  std::string item;
  std::string script;            // run: answers and replies
  std::string transcript;        // run: where the transcript goes
  bool as_action = false;        // run: as an action of an edit or read, whose assignments stay
  std::string history_url;       // --history; "": history::DefaultStoreUrl()
  std::string verb;              // the verb as the history names it: "write", "run zero_trim"
  ChangeLog* history = nullptr;  // the run's change history, where every change goes
};

int RunInfo(const Options& options, std::ostream& out);
int RunDump(const Options& options, std::ostream& out);
int RunTrace(const Options& options, std::ostream& out);
// Calls the module's DllRegisterServer (or DllUnregisterServer).
int RunRegister(const Options& options, bool add, std::ostream& out);

// Shared by the commands.
std::unique_ptr<host::LoadedModule> LoadModule(const Options& options);
std::string Language(const Options& options);
// Stores every --set (NAME=VALUE, read by values::ParseAssignment) in the host's current
// values; a bad form or an unknown variable name is an error.
void ApplySets(ref::Host& host, const std::vector<std::string>& sets);
// VAR=VALUE arguments of `verb` split at the first '='; one without a name is a usage error.
std::vector<std::pair<std::string, std::string>> SplitAssignments(const std::string& verb,
                                                                  const std::vector<std::string>& items);

// What main does with the exit code once a command has run: the output must have reached
// its file. A stream that failed (a full disk, /dev/full) makes a run that went well a
// failure, exit 1; one that failed keeps its code and its own line.
int FinishOutput(int code, std::ostream& out, std::ostream& err);

}  // namespace gnx::ddhost
