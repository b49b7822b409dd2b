#include "ddhost/sim_scheme.h"

#include "hart/frame.h"
#include "sim/in_process.h"

namespace gnx::ddhost {
namespace {

std::unique_ptr<hart::Transport> Open(const transport::DeviceUri& uri, const transport::OpenOptions& options) {
  // The embedded device answers at the polling address the master looks for, or has the
  // device id of the long address asked (its maker and device type stay its own).
  sim::Config config;
  config.polling_address = static_cast<std::uint8_t>(uri.poll);
  if (uri.unique_id) config.device_id = hart::Address::FromUniqueId(*uri.unique_id).device_id;
  try {
    return transport::TapTransfers(std::make_unique<sim::InProcessTransport>(std::move(config)), options.tap);
  } catch (const std::exception& e) {
    throw transport::Error(transport::ErrorCode::kCannotOpen, std::string("sim: ") + e.what());
  }
}

}  // namespace

constexpr transport::SchemeRow kSimScheme{.prefix = "sim", .open = Open};

void RegisterSimScheme() { transport::RegisterScheme(kSimScheme); }

}  // namespace gnx::ddhost
