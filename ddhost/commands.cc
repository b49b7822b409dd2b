#include "ddhost/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "ddhost/failure.h"
#include "ddhost/output.h"
#include "gnx/abi_support.h"
#include "gnx/error.h"
#include "platform/dump/dump.h"
#include "platform/files/atomic_file.h"
#include "platform/loader/discovery.h"
#include "platform/reference/operations.h"
#include "platform/text/multilang.h"
#include "platform/text/printable.h"
#include "platform/values/value_text.h"

namespace gnx::ddhost {
namespace {

void WritePpm(const Picture& p, const std::filesystem::path& path) try {
  files::AtomicFile file(path.string());
  std::ostream& out = file.stream();
  out << "P6\n" << p.width << " " << p.height << "\n255\n";
  for (std::size_t i = 0; i + 2 < p.pixels.size(); i += 3) {
    out.put(p.pixels[i + 2]).put(p.pixels[i + 1]).put(p.pixels[i]);  // stored B, G, R
  }
  file.Commit();
} catch (const Error& e) {
  throw std::runtime_error(e.description());  // the file's own words, as before
}

}  // namespace

std::string Language(const Options& options) {
  return options.language.empty() ? text::LanguageFromEnvironment() : options.language;
}

std::unique_ptr<host::LoadedModule> LoadModule(const Options& options) { return host::OpenModule(options.module_path); }

void ApplySets(ref::Host& host, const std::vector<std::string>& sets) {
  for (const std::string& s : sets) {
    auto set = values::ParseAssignment(s);
    if (!set) throw VerbError("--set wants NAME=VALUE, not '" + text::Printable(s) + "'");
    if (!host.items().Find(set->name, kVariableItem)) {
      throw VerbError("--set: the device has no variable '" + text::Printable(set->name) + "'");
    }
    host.values().Set(set->name, set->value);
  }
}

std::vector<std::pair<std::string, std::string>> SplitAssignments(const std::string& verb,
                                                                  const std::vector<std::string>& items) {
  std::vector<std::pair<std::string, std::string>> assignments;
  for (const auto& item : items) {
    const auto eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
      throw UsageError(verb + " wants VAR=VALUE, not '" + text::Printable(item) + "'");
    }
    assignments.emplace_back(item.substr(0, eq), item.substr(eq + 1));
  }
  return assignments;
}

int FinishOutput(int code, std::ostream& out, std::ostream& err) {
  out.flush();
  // A verb that failed has said why (the one JSON writer says so of a lost output itself).
  if (out || code != kExitOk) return code;
  err << "ddhost: cannot write the output\n";
  return kExitFailure;
}

int RunInfo(const Options& options, std::ostream& out) {
  auto module = LoadModule(options);
  IKernelInformation& info = module->kernel_information();
  std::string lang = Language(options);
  out << "Manufacturer:  " << text::Select(info.ManufacturerName(), lang) << "\n"
      << "Device:        " << text::Select(info.DeviceName(), lang) << "\n"
      << "Description:   " << text::Select(info.DeviceDescription(), lang) << "\n"
      << "Version:      " << info.GetLocalVersion() << "\n"
      << "Server:        " << info.ServerName() << "\n"
      << "Server path:   " << info.ServerPath() << "\n"
      << "Help file:     " << (info.ExternalHelpFile().empty() ? "(none)" : info.ExternalHelpFile()) << "\n";
  if (IModuleResources* res = module->resources()) {
    const VersionInfo& v = res->Version();
    out << "File version:  " << v.file_version[0] << "." << v.file_version[1] << "." << v.file_version[2] << "."
        << v.file_version[3] << " (" << v.file_version_text << ")\n";
  }
  out << "Standard menu entries:\n";
  for (int id = 1; id <= 12; ++id) {
    std::string menu = info.StdMenuEntry(id);
    out << "  " << (id < 10 ? " " : "") << id << "  " << (menu.empty() ? "-" : menu) << "\n";
  }
  auto m = info.ManufacturerIcon();
  auto d = info.DeviceIcon();
  out << "Icons:         manufacturer " << m->width << "x" << m->height << "x" << m->bits_per_pixel << ", device "
      << d->width << "x" << d->height << "x" << d->bits_per_pixel << "\n";
  if (!options.icon_dir.empty()) {
    std::filesystem::create_directories(options.icon_dir);
    WritePpm(*m, std::filesystem::path(options.icon_dir) / "manufacturer.ppm");
    WritePpm(*d, std::filesystem::path(options.icon_dir) / "device.ppm");
  }
  return kExitOk;
}

int RunRegister(const Options& options, bool add, std::ostream& out) {
  auto module = LoadModule(options);
  const auto& entry = module->entry();
  Result r = add ? entry.register_server() : entry.unregister_server();
  if (r != kOk) {
    // The module reports only a code; the folder is the usual cause, and ddhost can say why.
    const std::filesystem::path dir = RegistryDirectory();
    std::error_code ec;
    std::string why;
    if (add && !std::filesystem::create_directories(dir, ec) && ec) {
      why = ": cannot create the folder: " + ec.message();
    } else if (std::filesystem::exists(dir, ec) && ::access(dir.c_str(), W_OK) != 0) {
      why = std::string(": the folder is not writable: ") + std::strerror(errno);
    }
    throw VerbError(std::string(add ? "registering" : "unregistering") + " failed in " + dir.string() +
                    (why.empty() ? ": the module refused it" : why));
  }
  out << (add ? "registered " : "unregistered ") << module->path() << (add ? " in " : " from ")
      << RegistryDirectory().string() << "\n";
  return kExitOk;
}

int RunDump(const Options& options, std::ostream& out) {
  auto module = LoadModule(options);
  ref::Host host(&module->data_model());
  host.InitAll();
  ApplySets(host, options.sets);
  nlohmann::ordered_json model = dump::Model(host, module->kernel_information());
  if (options.json) {
    WriteJson(out, model);
  } else {
    out << dump::Summary(model, Language(options));
  }
  return kExitOk;
}

int RunTrace(const Options& options, std::ostream& out) {
  const std::string& op = options.operation;
  const ref::InitOperation* init = ref::FindInitOperation(op);
  const ref::ComputeOperation* compute = init ? nullptr : ref::FindComputeOperation(op);
  if (!init && !compute) {
    throw VerbError("unknown operation '" + text::Printable(op) + "' (the operations are " + ref::OperationNames() +
                    ")");
  }
  if (init && !options.item.empty()) {
    throw VerbError(op + " registers every item of its kind and takes no NAME ('" + text::Printable(options.item) +
                    "' given)");
  }
  if (init && !options.sets.empty()) {
    throw VerbError(op + " runs before any value is stored and takes no --set");
  }
  if (compute && options.item.empty()) throw VerbError(op + " needs the NAME of an item");

  auto module = LoadModule(options);
  ref::Host host(&module->data_model());
  if (init) {
    host.trace().Start();
    (module->data_model().*init->call)(host.model(), host.command_list(), host.relation_list());
    host.trace().Stop();
    for (const auto& line : host.trace().lines()) out << line << "\n";
    return kExitOk;
  }
  host.InitAll();
  ApplySets(host, options.sets);
  const std::string& name = options.item;
  if (!host.items().Find(name, compute->kind)) {
    std::string registered_as;
    for (const auto& item : host.items().items) {
      if (ref::RefName(item->ref) == name) {
        registered_as = ItemKindName(ref::RefKind(item->ref));
        break;
      }
    }
    throw VerbError(registered_as.empty() ? "the device has no item '" + text::Printable(name) + "'"
                                          : "'" + name + "' is a " + registered_as + "; " + op + " completes a " +
                                                ItemKindName(compute->kind));
  }
  // The host builds a fresh record for the item outside the module, so the trace holds only
  // what the module asked of the host.
  host.trace().Start();
  compute->call(host, name);
  host.trace().Stop();
  for (const auto& line : host.trace().lines()) out << line << "\n";
  return kExitOk;
}

}  // namespace gnx::ddhost
