#include "ddhost/commands.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "gnx/abi_support.h"
#include "platform/dump/dump.h"
#include "platform/text/multilang.h"

namespace gnx::ddhost {
namespace {

constexpr const char* kModuleFileName = "GNXTAS_H5A090702.so";

std::filesystem::path SelfDirectory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

void WritePpm(const Picture& p, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << p.width << " " << p.height << "\n255\n";
  for (std::size_t i = 0; i + 2 < p.pixels.size(); i += 3) {
    out.put(p.pixels[i + 2]).put(p.pixels[i + 1]).put(p.pixels[i]);  // stored B, G, R
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

std::string Language(const Options& options) {
  return options.language.empty() ? text::LanguageFromEnvironment() : options.language;
}

// The module beside ddhost (build tree layout), else the registered one, else the one
// this ddhost was built with.
std::unique_ptr<host::LoadedModule> LoadModule(const Options& options) {
  if (!options.module_path.empty()) return host::LoadedModule::Open(options.module_path);
  auto beside = SelfDirectory() / "module" / kModuleFileName;
  if (std::filesystem::exists(beside)) return host::LoadedModule::Open(beside.string());
  try {
    return host::LoadedModule::Open(host::LoadedModule::FindRegistered(kClsidDDDataModel));
  } catch (const host::LoadFailure& e) {
    if (e.error() != host::LoadError::kNotRegistered) throw;
  }
  return host::LoadedModule::Open(GNX_MODULE_FILE);
}

std::pair<std::string, Value> ParseSet(const std::string& text) {
  auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) throw std::runtime_error("--set wants NAME=VALUE, not '" + text + "'");
  std::string name = text.substr(0, eq);
  std::string v = text.substr(eq + 1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return {name, Value(v.substr(1, v.size() - 2))};
  long long i = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), i);
  if (!v.empty() && ec == std::errc() && p == v.data() + v.size()) {
    if (i >= std::numeric_limits<std::int16_t>::min() && i <= std::numeric_limits<std::int16_t>::max()) {
      return {name, Value(static_cast<std::int16_t>(i))};
    }
    if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()) {
      return {name, Value(static_cast<std::int32_t>(i))};
    }
  }
  double d = 0;
  auto [pd, ecd] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (!v.empty() && ecd == std::errc() && pd == v.data() + v.size()) return {name, Value(d)};
  return {name, Value(v)};
}

void ApplySets(ref::Host& host, const std::vector<std::string>& sets) {
  for (const std::string& s : sets) {
    auto [name, value] = ParseSet(s);
    if (!host.items().Find(name, kVariableItem))
      throw std::runtime_error("--set: the device has no variable '" + name + "'");
    host.values().Set(name, value);
  }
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
  return 0;
}

int RunRegister(const Options& options, bool add, std::ostream& out) {
  auto module = LoadModule(options);
  const auto& entry = module->entry();
  Result r = add ? entry.register_server() : entry.unregister_server();
  if (r != kOk)
    throw std::runtime_error(std::string(add ? "registering" : "unregistering") + " failed in " +
                             RegistryDirectory().string());
  out << (add ? "registered " : "unregistered ") << module->path() << (add ? " in " : " from ")
      << RegistryDirectory().string() << "\n";
  return 0;
}

int RunDump(const Options& options, std::ostream& out) {
  auto module = LoadModule(options);
  ref::Host host(&module->data_model());
  host.InitAll();
  ApplySets(host, options.sets);
  nlohmann::ordered_json model = dump::Model(host, module->kernel_information());
  if (options.json) {
    out << model.dump(2) << "\n";
  } else {
    out << dump::Summary(model, Language(options));
  }
  return 0;
}

int RunTrace(const Options& options, std::ostream& out) {
  auto module = LoadModule(options);
  ref::Host host(&module->data_model());
  IDDDataModel& dm = module->data_model();
  const std::string& op = options.operation;
  auto& cm = host.model();
  using Init = void (IDDDataModel::*)(IComponentModel&, IItemRefList&, IItemRefList&);
  static const std::pair<const char*, Init> kInits[] = {
      {"InitVariables", &IDDDataModel::InitVariables},       {"InitCommands", &IDDDataModel::InitCommands},
      {"InitCollections", &IDDDataModel::InitCollections},   {"InitMenus", &IDDDataModel::InitMenus},
      {"InitEditDisplays", &IDDDataModel::InitEditDisplays}, {"InitMethods", &IDDDataModel::InitMethods},
      {"InitRelations", &IDDDataModel::InitRelations},       {"InitArrays", &IDDDataModel::InitArrays},
  };
  for (const auto& [name, init] : kInits) {
    if (op == name) {
      host.trace().Start();
      (dm.*init)(cm, host.command_list(), host.relation_list());
      for (const auto& line : host.trace().lines()) out << line << "\n";
      return 0;
    }
  }
  host.InitAll();
  ApplySets(host, options.sets);
  const std::string& name = options.item;
  if (name.empty()) throw std::runtime_error(op + " needs the NAME of an item");
  // The host builds a fresh record for the item outside the module, so the trace holds only
  // what the module asked of the host.
  using Compute = void (*)(ref::Host&, const std::string&);
  static const std::pair<const char*, Compute> kComputes[] = {
#define GNX_ITEM_KIND(Name, code, text, list, Compute) \
  {#Compute, [](ref::Host& h, const std::string& n) { h.Name(n); }},
#include "gnx/item_kinds.def"
      {"ComputeVarType",
       [](ref::Host& h, const std::string& n) {
         VariableDefPtr obj = std::make_shared<ref::VariableDef>(h.env());
         h.module().ComputeVarType(h.kernel(), h.model(), n, obj);
       }},
      {"ComputeVarValidity",
       [](ref::Host& h, const std::string& n) {
         VariableDefPtr obj = std::make_shared<ref::VariableDef>(h.env());
         h.module().ComputeVarValidity(h.kernel(), h.model(), n, obj);
       }},
      {"ComputeMethodValidity",
       [](ref::Host& h, const std::string& n) {
         MethodDefPtr obj = std::make_shared<ref::MethodDef>(h.env());
         h.module().ComputeMethodValidity(h.kernel(), h.model(), n, obj);
       }},
  };
  auto compute = std::find_if(std::begin(kComputes), std::end(kComputes), [&](const auto& c) { return op == c.first; });
  if (compute == std::end(kComputes)) throw std::runtime_error("unknown operation '" + op + "'");
  host.trace().Start();
  compute->second(host, name);
  host.trace().Stop();
  for (const auto& line : host.trace().lines()) out << line << "\n";
  return 0;
}

}  // namespace gnx::ddhost
