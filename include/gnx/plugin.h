// The plug-in boundary: what a device-description module exports and what a host asks of it.
//
// A module is one shared library with exactly four C entry points:
//
//   DllGetClassObject(clsid, iid, &out)  a class factory for one of the module's classes
//   DllCanUnloadNow()                    kOk when no object of the module is alive, else kSFalse
//   DllRegisterServer()                  writes the module's registry entry (see below)
//   DllUnregisterServer()                removes it again
//
// A host loads the library, resolves the four symbols, asks DllGetClassObject for the
// class factory (iid kIidClassFactory), checks IClassFactory::AbiVersion against
// kAbiVersion and creates the object with CreateInstance (iid kIidDataModel or
// kIidKernelInformation). A factory or object pointer that comes back null with a success
// code is an empty slot. Objects are reference counted: the creator holds one reference
// and calls Release when done.
//
// Registry. Registration writes one file, "<library name>.reg", into the registry
// directory: the setting GNX_REGISTRY_DIR, or else $XDG_CONFIG_HOME/gnx/registry, or
// else $HOME/.config/gnx/registry. Its lines are "library <absolute path>",
// "threading apartment" and one "class <name> <clsid>" per creatable class. A host finds a
// class by scanning the directory for its clsid. The module never takes a path from
// anywhere but the place it was loaded from.
//
// Bump kAbiVersion whenever an interface in this header or in host.h changes its layout, and
// whenever include/gnx/value.h changes what crosses the boundary in a Value: the
// alternatives of Value::Storage or their order (a tag is the variant's index), the Tag
// values, or the size and alignment of a Value. abi/value_test.cc pins these for the
// current version, so such a change does not build until kAbiVersion moves and the pins
// with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gnx/host.h"

namespace gnx {

inline constexpr std::uint32_t kAbiVersion = 1;

using Result = std::int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kSFalse = 1;
inline constexpr Result kNoInterface = static_cast<Result>(0x80004002u);
inline constexpr Result kPointer = static_cast<Result>(0x80004003u);
inline constexpr Result kClassNotAvailable = static_cast<Result>(0x80040111u);
inline constexpr Result kRegistryError = static_cast<Result>(0x80040151u);

// A 128-bit identifier, written in the usual 8-4-4-4-12 hex form.
struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  friend bool operator==(const Guid&, const Guid&) = default;
};
std::string ToString(const Guid& guid);              // "{xxxxxxxx-xxxx-...}"
bool ParseGuid(const std::string& text, Guid* out);  // accepts the form ToString writes

// Class identifiers of the module's two creatable classes.
inline constexpr Guid kClsidDDDataModel{0x6b1f3c20, 0x5a09, 0x4702, {0x9d, 0x1e, 0x47, 0x4e, 0x58, 0x54, 0x41, 0x53}};
inline constexpr Guid kClsidKernelInformation{
    0x6b1f3c21, 0x5a09, 0x4702, {0x9d, 0x1e, 0x47, 0x4e, 0x58, 0x54, 0x41, 0x53}};

// Interface identifiers.
inline constexpr Guid kIidUnknown{0x00000000, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidClassFactory{0x00000001, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kIidDataModel{0x4d1a0001, 0x6e78, 0x4864, {0x84, 0x44, 0x44, 0x61, 0x74, 0x61, 0x4d, 0x01}};
inline constexpr Guid kIidKernelInformation{
    0x4d1a0002, 0x6e78, 0x4864, {0x84, 0x4b, 0x49, 0x6e, 0x66, 0x6f, 0x00, 0x01}};
inline constexpr Guid kIidModuleResources{0x4d1a0003, 0x6e78, 0x4864, {0x84, 0x52, 0x65, 0x73, 0x00, 0x00, 0x00, 0x01}};

class GNX_INTERFACE IUnknown {
 public:
  virtual Result QueryInterface(const Guid& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class GNX_INTERFACE IClassFactory : public IUnknown {
 public:
  virtual std::uint32_t AbiVersion() = 0;
  virtual Result CreateInstance(const Guid& iid, void** out) = 0;

 protected:
  ~IClassFactory() = default;
};

// The data model: registers the device's items and completes one named item at a time.
// Operations in slot order. Each Compute... hands Obj back completed (the same object); an
// unknown name leaves Obj as it was. Validity operations return the flag of Obj.
class GNX_INTERFACE IDDDataModel : public IUnknown {
 public:
  using Str = const std::string&;
  virtual KeyedCollectionPtr GetCompilerAttrs() = 0;
  virtual void InitVariables(IComponentModel& ComponentModel, IItemRefList& CommandList,
                             IItemRefList& RelationList) = 0;
  virtual void InitCommands(IComponentModel& ComponentModel, IItemRefList& CommandList, IItemRefList& RelationList) = 0;
  virtual void InitCollections(IComponentModel& ComponentModel, IItemRefList& CommandList,
                               IItemRefList& RelationList) = 0;
  virtual void InitMenus(IComponentModel& ComponentModel, IItemRefList& CommandList, IItemRefList& RelationList) = 0;
  virtual void InitEditDisplays(IComponentModel& ComponentModel, IItemRefList& CommandList,
                                IItemRefList& RelationList) = 0;
  virtual void InitMethods(IComponentModel& ComponentModel, IItemRefList& CommandList, IItemRefList& RelationList) = 0;
  virtual void InitRelations(IComponentModel& ComponentModel, IItemRefList& CommandList,
                             IItemRefList& RelationList) = 0;
  virtual void InitArrays(IComponentModel& ComponentModel, IItemRefList& CommandList, IItemRefList& RelationList) = 0;
  virtual ArrayDefPtr ComputeArrayAttrs(IKernel& Kernel, IComponentModel& ComponentModel, Str Name,
                                        ArrayDefPtr& Obj) = 0;
  virtual std::shared_ptr<ICommandDef> ComputeCmdAttrs(IKernel& Kernel, IComponentModel& ComponentModel, Str Name,
                                                       std::shared_ptr<ICommandDef>& Obj) = 0;
  virtual CollectionDefPtr ComputeCollectionAttrs(IKernel& Kernel, IComponentModel& ComponentModel, Str Name,
                                                  CollectionDefPtr& Obj) = 0;
  virtual HostObjectPtr ComputeEditDisplayAttrs(IKernel& Kernel, IComponentModel& ComponentModel, Str Name,
                                                HostObjectPtr& Obj) = 0;
  virtual std::shared_ptr<IMenuDef> ComputeMenuAttrs(IKernel& Kernel, IComponentModel& ComponentModel, Str Name,
                                                     std::shared_ptr<IMenuDef>& Obj) = 0;
  virtual MethodDefPtr ComputeMethodAttrs(IKernel& Kernel, IComponentModel& ComponentModel, Str Name,
                                          MethodDefPtr& Obj) = 0;
  virtual std::shared_ptr<IRefreshRelationDef> ComputeRefreshSpecifier(IKernel& Kernel, IComponentModel& ComponentModel,
                                                                       Str Name,
                                                                       std::shared_ptr<IRefreshRelationDef>& Obj) = 0;
  virtual std::shared_ptr<IUnitRelationDef> ComputeUnitSpecifier(IKernel& Kernel, IComponentModel& ComponentModel,
                                                                 Str Name, std::shared_ptr<IUnitRelationDef>& Obj) = 0;
  virtual VariableDefPtr ComputeVarAttrs(IKernel& Kernel, IComponentModel& ComponentModel, Str Name,
                                         VariableDefPtr& Obj) = 0;
  virtual HostObjectPtr ComputeWriteAsOneSpecifier(IKernel& Kernel, IComponentModel& ComponentModel, Str Name,
                                                   HostObjectPtr& Obj) = 0;
  virtual void ExecuteMethodBody(IKernel& Kernel, IComponentModel& ComponentModel, Str Name, HostObjectPtr& Obj,
                                 Flag& InAbort) = 0;
  virtual Flag ComputeMethodValidity(IKernel& Kernel, IComponentModel& ComponentModel, Str Name, MethodDefPtr& Obj) = 0;
  virtual VariableDefPtr ComputeVarType(IKernel& Kernel, IComponentModel& ComponentModel, Str Name,
                                        VariableDefPtr& Obj) = 0;
  virtual Flag ComputeVarValidity(IKernel& Kernel, IComponentModel& ComponentModel, Str Name, VariableDefPtr& Obj) = 0;

 protected:
  ~IDDDataModel() = default;
};

// An image as the host receives it: rows top to bottom, 3 bytes (B, G, R) per pixel.
struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits_per_pixel = 0;
  std::string pixels;
};

// The device's identity and the menus bound to the host's standard entries. Slot order.
class GNX_INTERFACE IKernelInformation : public IUnknown {
 public:
  virtual std::shared_ptr<Picture> ManufacturerIcon() = 0;
  virtual std::string ManufacturerName() = 0;
  virtual std::shared_ptr<Picture> DeviceIcon() = 0;
  virtual std::string DeviceName() = 0;
  virtual std::string DeviceDescription() = 0;
  virtual std::string ExternalHelpFile() = 0;
  virtual std::string StdMenuEntry(std::int32_t MenuId) = 0;
  virtual std::string ExtMenuEntry(std::int32_t Index) = 0;
  virtual void GetExtMenuDescription(std::int32_t Index, std::int32_t& ApplicationID, std::string& Name,
                                     std::string& Description) = 0;
  virtual std::string ServerPath() = 0;
  virtual std::string ServerName() = 0;
  virtual std::string GetLocalVersion() = 0;

 protected:
  ~IKernelInformation() = default;
};

// The library's resources (version information, string table, icons by resource number),
// offered by the KernelInformation object through QueryInterface(kIidModuleResources).
struct VersionInfo {
  std::uint16_t file_version[4];
  std::uint16_t product_version[4];
  std::uint16_t language;   // 0x0409
  std::uint16_t code_page;  // 1200, Unicode
  const char* company_name;
  const char* product_name;
  const char* file_version_text;
  const char* product_version_text;
  const char* internal_name;
  const char* original_filename;
  const char* ole_self_register;  // present and empty: the module registers itself
};

class GNX_INTERFACE IModuleResources : public IUnknown {
 public:
  virtual const VersionInfo& Version() = 0;
  virtual std::string String(std::int32_t id) = 0;             // "" when the table has no such entry
  virtual std::shared_ptr<Picture> Icon(std::int32_t id) = 0;  // null when there is no such icon

 protected:
  ~IModuleResources() = default;
};

}  // namespace gnx

extern "C" {
gnx::Result DllCanUnloadNow();
gnx::Result DllGetClassObject(const gnx::Guid* clsid, const gnx::Guid* iid, void** out);
gnx::Result DllRegisterServer();
gnx::Result DllUnregisterServer();
}
