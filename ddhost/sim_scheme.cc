#include "ddhost/sim_scheme.h"

#include "sim/in_process.h"

namespace gnx::ddhost {
namespace {

std::unique_ptr<hart::Transport> Open(const transport::DeviceUri& uri, const transport::OpenOptions& options) {
  // The embedded device answers at the polling address the master looks for.
  sim::Config config;
  config.polling_address = static_cast<std::uint8_t>(uri.poll);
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
