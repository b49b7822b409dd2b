/*
 * Implements MethodServices, which ties a method run's user interface, device link, clock, abort
 * source and transcript to one reference host. After Install, the host's model calls CreateContext
 * for each method invocation. Each context is kept in open_ until Closed removes it, and the first
 * context of a run is recorded in first_. Contexts call back into the value helpers here.
 * StoreDeviceValues and Saved make every other open context forget its prior value for a variable,
 * so no running method puts that value back. A separate helper reads the release code from the
 * environment.
 */
#include "platform/methods/services.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "gnx/error.h"
#include "platform/methods/method_context.h"
#include "platform/methods/transcript.h"
#include "platform/reference/host.h"

namespace gnx::methods {

std::int32_t ReleaseCodeFromEnvironment() {
  constexpr std::int32_t kDefault = kDefaultReleaseCode;
  const char* v = std::getenv("GNX_RELEASE_CODE");
  if (v == nullptr) return kDefault;
  std::int32_t code = 0;
  auto [end, ec] = std::from_chars(v, v + std::strlen(v), code);
  // The whole string must be a decimal number: an empty value, "12x" or an overflow all fall back
  // to the default.
  return *v != '\0' && ec == std::errc() && *end == '\0' ? code : kDefault;
}

MethodServices::MethodServices(ref::Host& host, ServiceParts parts)
    : host_(host), parts_(std::move(parts)), layouts_(host) {
  // Only the first missing part is named, checked in the order user interface, device link, abort
  // source.
  const char* missing = !parts_.ui      ? "user interface"
                        : !parts_.link  ? "device link"
                        : !parts_.abort ? "abort source"
                                        : nullptr;
  if (missing) throw Error(kErrInvalidArg, "MethodServices", std::string("no ") + missing + " given");
  if (!parts_.clock) parts_.clock = &hart::SystemTime();
}

MethodServices::~MethodServices() {
  // Contexts are ended before the factory is removed from the model.
  EndAll();
  Uninstall();
}

void MethodServices::Install() {
  host_.model().method_contexts = [this](const HostObjectPtr& obj, const std::string& name) {
    return CreateContext(obj, name);
  };
  installed_ = true;
}

void MethodServices::Uninstall() {
  // The factory is cleared only if this object installed it.
  if (installed_) host_.model().method_contexts = nullptr;
  installed_ = false;
}

MethodContextPtr MethodServices::CreateContext(const HostObjectPtr& obj, const std::string& method) {
  auto context = std::make_shared<MethodContext>(*this, obj, method);
  // open_ keeps the context alive while it is open, and the deleter's captured copy keeps it alive
  // while the module holds the handle.
  open_.push_back(context);
  // Only the first context after BeginRun is recorded; later ones, such as abort methods, leave
  // first_ alone.
  if (!first_.made) {
    first_.made = true;
    first_.obj = obj;
    first_open_ = context.get();
  }
  Emit({{"method", method}, {"op", "begin"}, {"args", nlohmann::ordered_json::object()}});
  // The module's handle: releasing its last copy ends the invocation.
  return MethodContextPtr(context.get(), [context](IMethodContext*) { context->End(); });
}

void MethodServices::EndAll() {
  // Iterating over a copy keeps the loop valid while ending contexts removes them from open_
  // through Closed. The reverse order ends the latest first.
  std::vector<std::shared_ptr<MethodContext>> open = open_;
  for (auto it = open.rbegin(); it != open.rend(); ++it) (*it)->End();
}

void MethodServices::Closed(const MethodContext& context) {
  // The first context's abort list is copied out before it leaves open_, so first() still reports
  // it after the context is gone.
  if (&context == first_open_) {
    first_open_ = nullptr;
    first_.ended = true;
    first_.abort_methods = context.AbortMethodNames();
    first_.abort_methods_asked = context.abort_methods_asked();
  }
  std::erase_if(open_, [&](const std::shared_ptr<MethodContext>& c) { return c.get() == &context; });
}

std::int16_t MethodServices::VarIdOf(const std::string& variable) const {
  std::int32_t id = 0;
  // Ids are 1-based positions among variable items only. For items [var a, method m, var b], b
  // gets id 2. A position past INT16_MAX gives 0, the same as not found.
  for (const auto& item : host_.items().items) {
    if (ref::RefKind(item->ref) != kVariableItem) continue;
    ++id;
    if (id > INT16_MAX) return 0;
    if (ref::RefName(item->ref) == variable) return static_cast<std::int16_t>(id);
  }
  return 0;
}

std::string MethodServices::VariableOfId(std::int32_t id) const {
  // Zero and negative ids give "", matching VarIdOf's 0 for "none".
  if (id <= 0) return {};
  std::int32_t n = 0;
  for (const auto& item : host_.items().items) {
    if (ref::RefKind(item->ref) == kVariableItem && ++n == id) return ref::RefName(item->ref);
  }
  return {};
}

bool MethodServices::HasVariable(const std::string& variable) const {
  return host_.items().Find(variable, kVariableItem) != nullptr;
}

bool MethodServices::HasMethod(const std::string& method) const {
  return host_.items().Find(method, kMethodItem) != nullptr;
}

std::string MethodServices::CommandName(std::int32_t number) { return layouts_.CommandName(number); }

void MethodServices::ForgetPriors(const MethodContext* except, const std::string& variable) {
  for (const auto& context : open_) {
    if (context.get() != except) context->ForgetPrior(variable);
  }
}

void MethodServices::StoreDeviceValues(const std::vector<std::pair<std::string, Value>>& values,
                                       std::optional<std::chrono::system_clock::time_point> at,
                                       const std::vector<std::string>& written) {
  const auto when = at.value_or(clock().WallNow());
  for (const auto& [name, value] : values) {
    // A null `except` reaches every open context, so no running method restores a value the device
    // sent.
    ForgetPriors(nullptr, name);
    host_.values().SetRead(name, value, when);
  }
  // Written names are marked only after all received values are stored.
  for (const auto& name : written) host_.values().MarkWritten(name);
}

void MethodServices::Saved(const MethodContext& by, const std::vector<std::string>& variables) {
  // The saving context is skipped; it keeps noting its own later assignments.
  for (const auto& name : variables) ForgetPriors(&by, name);
}

void MethodServices::Emit(const nlohmann::ordered_json& event) {
  // With no transcript the event is dropped.
  if (parts_.transcript) parts_.transcript->Write(event);
}

}  // namespace gnx::methods
