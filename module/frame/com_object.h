// Reference counting and the live-object count behind DllCanUnloadNow.
#pragma once

#include <atomic>
#include <cstdint>

#include "gnx/plugin.h"

namespace gnx::module {

// Objects and factory locks alive in this library.
std::atomic<std::int32_t>& LiveObjects();

// Implements IUnknown for a class with one interface I, plus optional extra interfaces
// answered by the class's own QueryExtra.
template <class Derived, class I>
class ComObject : public I {
 public:
  ComObject() { ++LiveObjects(); }
  virtual ~ComObject() { --LiveObjects(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  Result QueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr) return kPointer;
    *out = nullptr;
    if (iid == kIidUnknown || iid == Derived::kIid) {
      *out = static_cast<I*>(this);
    } else if (!static_cast<Derived*>(this)->QueryExtra(iid, out)) {
      return kNoInterface;
    }
    AddRef();
    return kOk;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    std::uint32_t left = --refs_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }
  bool QueryExtra(const Guid&, void**) { return false; }

 private:
  std::atomic<std::uint32_t> refs_{1};
};

IDDDataModel* NewDataModel();
IKernelInformation* NewKernelInformation();

}  // namespace gnx::module
