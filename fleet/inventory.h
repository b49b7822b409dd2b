// The inventory: the devices a fleet verb looks after, read from a JSON file.
//
//   {"devices": [
//     {"uri": "hartip://10.0.0.7:5094?id=0x1AB20A1B2C", "tag": "PT-0001", "golden": "approved/pt-0001.json"},
//     {"uri": "hartip://10.0.0.8?poll=3"}
//   ]}
//
// `uri` is a device address (any form transport::ParseDeviceUri reads); `tag` the tag the
// device must answer with; `golden` the approved data set, relative to the inventory's
// folder. Every entry is checked when the file is read, and the first wrong one is refused by
// its position and address: a missing or bad address, an address or tag listed twice, a
// golden file that does not exist, a field the format does not know.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "transport/device_uri.h"

namespace gnx::fleet {

struct InventoryDevice {
  std::size_t index = 0;  // position in the file, from 0
  std::string uri;        // the canonical address (FormatDeviceUri)
  transport::DeviceUri address;
  std::string tag;     // "" when the inventory does not name one
  std::string golden;  // the approved data set's path, "" when none

  // "device 3 (hartip://10.0.0.7:5094?poll=3)": how messages name it.
  std::string Describe() const;
};

struct Inventory {
  std::string source;  // the file read, for messages
  std::vector<InventoryDevice> devices;
};

// Reads and checks the inventory file `path`. Throws gnx::Error (source "fleet") naming the
// file and, for a wrong entry, the entry.
Inventory ReadInventory(const std::string& path);
// The same from `text`; `golden` paths are resolved against `folder`, `source` names the text.
Inventory ParseInventory(std::string_view text, const std::filesystem::path& folder, const std::string& source);

// One share of several pollers: "I/N", 1 <= I <= N.
struct ShardSpec {
  int index = 1;
  int count = 1;
};
// Reads "I/N". Throws gnx::Error saying what is wrong.
ShardSpec ParseShard(std::string_view text);

// The devices of share `shard`: a device belongs to the share its canonical address hashes to,
// so it keeps its share when the inventory is reordered or grows, and every device is in
// exactly one share. Order kept.
std::vector<InventoryDevice> Shard(const std::vector<InventoryDevice>& devices, const ShardSpec& shard);
// The share (0 .. count-1) of one address.
int ShareOf(std::string_view uri, int count);

}  // namespace gnx::fleet
