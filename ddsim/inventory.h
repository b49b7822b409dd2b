// The inventory ddsim writes for its devices: where a host finds each one, in the inventory
// format the fleet verbs read.
//
//   {"devices": [{"uri": "hartip://127.0.0.1:5094?id=0x1A090A1B2C", "tag": "PT-0001"}, ...]}
//
// In device order; each device by its long address and with the tag it has at start.
#pragma once

#include <string>

#include "sim/multiplexer.h"

namespace ddsim {

// The inventory of `devices` served at `at` (HOST:PORT as an address writes it).
std::string InventoryText(sim::Multiplexer& devices, const std::string& at);

// Writes it to `path` at once whole (a temporary file renamed over it). Throws sim::Error
// naming the file.
void WriteInventory(const std::string& path, sim::Multiplexer& devices, const std::string& at);

}  // namespace ddsim
