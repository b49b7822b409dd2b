#include "web/device_hub.h"

namespace gnx::web {

DeviceHub::DeviceHub(ref::Host& host, session::Session& session, EventHub& events, HubOptions options)
    : host_(host), session_(session), events_(events), options_(std::move(options)) {}

DeviceHub::~DeviceHub() { Stop(); }

DeviceHub::Use DeviceHub::Acquire(const std::string& language, std::chrono::milliseconds wait) {
  Use use;
  use.lock_ = std::unique_lock(use_, wait);
  if (!use.lock_.owns_lock()) {
    std::lock_guard lock(busy_mutex_);
    throw HttpError(409, "the device is busy" + (busy_.empty() ? std::string() : ": " + busy_ + " is running"),
                    {{"busy", busy_}});
  }
  (void)language;
  use.session_ = &session_;
  return use;
}

void DeviceHub::BusyWith(const std::string& what) {
  std::lock_guard lock(busy_mutex_);
  busy_ = what;
}

std::vector<Route> DeviceHub::Routes() {
  return {{"GET", "/api/device", [this](const Request&) {
             return JsonResponse({{"schema", "ddhost-serve-device/1"},
                                  {"device", options_.address},
                                  {"simulator", options_.simulator}});
           }}};
}

void DeviceHub::Start() {}
void DeviceHub::Stop() {}

}  // namespace gnx::web
