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

struct Options {
  std::string module_path;
  std::string language;
  std::string icon_dir;
  std::vector<std::string> sets;
  bool json = false;
  std::string operation;
  std::string item;
  std::string script;      // run: answers and replies
  std::string transcript;  // run: where the transcript goes
  bool as_action = false;  // run: as an action of an edit or read, whose assignments stay
};

int RunInfo(const Options& options, std::ostream& out);
int RunDump(const Options& options, std::ostream& out);
int RunTrace(const Options& options, std::ostream& out);
// Calls the module's DllRegisterServer (or DllUnregisterServer).
int RunRegister(const Options& options, bool add, std::ostream& out);

// Shared by the commands.
std::unique_ptr<host::LoadedModule> LoadModule(const Options& options);
std::string Language(const Options& options);
// "NAME=VALUE": integers become short (or long when they do not fit), numbers with a point
// or exponent double, anything else (or a quoted text) a string. Throws on a bad form.
std::pair<std::string, Value> ParseSet(const std::string& text);
// Stores every --set in the host's current values; an unknown variable name is an error.
void ApplySets(ref::Host& host, const std::vector<std::string>& sets);

}  // namespace gnx::ddhost
