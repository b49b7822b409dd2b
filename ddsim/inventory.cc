/*
 * Builds the inventory JSON and saves it. InventoryText walks the multiplexer's devices in order
 * and writes, for each one, its HART-IP address with the device's unique id as ?id= and the tag
 * its configuration has now. ordered_json keeps "uri" before "tag". The text is indented by two
 * spaces and ends with a newline. WriteInventory hands that text to the atomic file save.
 */
#include "ddsim/inventory.h"

#include <nlohmann/json.hpp>

#include "sim/state_file.h"
#include "transport/device_uri.h"

namespace ddsim {

std::string InventoryText(sim::Multiplexer& devices, const std::string& at) {
  // One parsed address is reused, and only its unique id changes for each device.
  transport::DeviceUri uri = transport::ParseDeviceUri("hartip://" + at);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    sim::Device& device = devices.device(i);
    uri.unique_id = device.identity().LongAddress().UniqueId();
    list.push_back({{"uri", transport::FormatDeviceUri(uri)}, {"tag", device.configuration().tag}});
  }
  return nlohmann::ordered_json{{"devices", std::move(list)}}.dump(2) + "\n";
}

void WriteInventory(const std::string& path, sim::Multiplexer& devices, const std::string& at) {
  sim::SaveFileAtomically(path, InventoryText(devices, at), "inventory");
}

}  // namespace ddsim
