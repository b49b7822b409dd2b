/*
 * Reads the JSON inventory of devices, checks every entry and splits the devices into stable
 * shares for several pollers. ParseInventory parses the text and passes each entry to ReadEntry.
 * ReadEntry checks the fields, puts the address into its canonical form and resolves the golden
 * path. ParseInventory then refuses a repeated address or tag, naming the earlier entry.
 * ParseShard reads "I/N", and Shard keeps the devices whose canonical address hashes to share I-1
 * through ShareOf.
 */
#include "fleet/inventory.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/error/fail.h"

namespace gnx::fleet {
namespace {

// Every refusal here is raised through this Failure under the source "fleet".
constexpr Failure Fail{"fleet"};
constexpr std::string_view kFields[] = {"uri", "tag", "golden"};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // errno goes with the message, so the reason the system gave for the failed open or read is
  // kept.
  if (!in) Fail("inventory " + path + ": cannot open", errno);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) Fail("inventory " + path + ": cannot read", errno);
  return text.str();
}

// "device 2 (hartip://...)" or "device 2" before the address is known.
std::string Entry(std::size_t index, const std::string& uri) {
  std::string text = "device " + std::to_string(index);
  return uri.empty() ? text : text + " (" + uri + ")";
}

// An absent field and an explicit "" both come back as "", so the callers treat them the same; any
// other JSON type is refused.
std::string TextField(const nlohmann::json& entry, const char* name, const std::string& where) {
  auto it = entry.find(name);
  if (it == entry.end()) return {};
  if (!it->is_string()) Fail(where + ": `" + name + "` must be a string");
  return it->get<std::string>();
}

InventoryDevice ReadEntry(const nlohmann::json& entry, std::size_t index, const std::filesystem::path& folder,
                          const std::string& source) {
  // The uri is read before the unknown-field check, so that message can already name the entry by
  // its address.
  const std::string at = source + ": " + Entry(index, "");
  if (!entry.is_object()) Fail(at + ": expected an object with `uri`");
  std::string written = TextField(entry, "uri", at);
  const std::string where = source + ": " + Entry(index, written);
  for (const auto& [key, value] : entry.items()) {
    if (std::find(std::begin(kFields), std::end(kFields), key) == std::end(kFields)) {
      std::string what = where;
      what += ": unknown field `" + key + "` (expected uri, tag, golden)";
      Fail(what);
    }
  }
  // Checked after the unknown fields, so a misspelled key such as "uril" is reported as unknown
  // rather than as a missing uri.
  if (written.empty()) Fail(where + ": `uri` is missing");
  InventoryDevice device;
  device.index = index;
  try {
    device.address = transport::ParseDeviceUri(written);
  } catch (const std::exception& e) {
    Fail(where + ": " + e.what());
  }
  device.uri = transport::FormatDeviceUri(device.address);
  device.tag = TextField(entry, "tag", where);
  const std::string golden = TextField(entry, "golden", where);
  if (!golden.empty()) {
    // Relative to the inventory's folder; with std::filesystem's operator/ an absolute golden path
    // replaces the folder.
    std::filesystem::path path = folder / golden;
    std::error_code error;
    // The error_code form keeps an unreadable path from throwing a filesystem error, so every case
    // ends in the same "not found" message.
    if (!std::filesystem::is_regular_file(path, error)) Fail(where + ": golden file " + path.string() + " not found");
    device.golden = path.lexically_normal().string();
  }
  return device;
}

}  // namespace

std::string InventoryDevice::Describe() const { return Entry(index, uri); }

Inventory ParseInventory(std::string_view text, const std::filesystem::path& folder, const std::string& source) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 3, column 7: ..." without the tag.
    if (auto end = what.find("] "); end != std::string::npos) what = what.substr(end + 2);
    Fail("inventory " + source + ": " + what);
  }
  const std::string where = "inventory " + source;
  if (!doc.is_object() || !doc.contains("devices") || !doc["devices"].is_array()) {
    Fail(where + ": expected {\"devices\": [...]}");
  }
  Inventory inventory{.source = source, .devices = {}};
  // Each canonical address and each non-empty tag maps to the first index that used it, so the
  // message names both entries; devices without a tag never clash.
  std::map<std::string, std::size_t> uris;
  std::map<std::string, std::size_t> tags;
  for (std::size_t i = 0; i < doc["devices"].size(); ++i) {
    InventoryDevice device = ReadEntry(doc["devices"][i], i, folder, where);
    if (auto [it, fresh] = uris.emplace(device.uri, i); !fresh) {
      Fail(where + ": " + device.Describe() + ": the same address as device " + std::to_string(it->second));
    }
    if (!device.tag.empty()) {
      if (auto [it, fresh] = tags.emplace(device.tag, i); !fresh) {
        Fail(where + ": " + device.Describe() + ": tag " + device.tag + " already names device " +
             std::to_string(it->second));
      }
    }
    inventory.devices.push_back(std::move(device));
  }
  return inventory;
}

Inventory ReadInventory(const std::string& path) {
  const std::filesystem::path file(path);
  // A bare file name has an empty parent path, so golden files are then resolved against the
  // current folder.
  return ParseInventory(ReadWhole(path), file.parent_path().empty() ? "." : file.parent_path(), path);
}

ShardSpec ParseShard(std::string_view text) {
  ShardSpec shard;
  const auto slash = text.find('/');
  auto number = [&](std::string_view part, int& out) {
    // The whole part must be digits: "1/2x" fails because `end` stops before 'x'; "-1/2" parses as
    // -1 and is then refused by the range check.
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
    return error == std::errc() && end == part.data() + part.size();
  };
  if (slash == std::string_view::npos || !number(text.substr(0, slash), shard.index) ||
      !number(text.substr(slash + 1), shard.count) || shard.count < 1 || shard.index < 1 || shard.index > shard.count) {
    Fail("--shard '" + std::string(text) + "': expected I/N with 1 <= I <= N");
  }
  return shard;
}

// `count` must be at least 1, or the modulo divides by zero; ParseShard guarantees this for shard
// counts.
int ShareOf(std::string_view uri, int count) {
  // Hashes the bytes of the address only, so a device's share depends on neither its position in
  // the file nor the machine.
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a: the same share on every machine
  for (char c : uri) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return static_cast<int>(hash % static_cast<std::uint64_t>(count));
}

std::vector<InventoryDevice> Shard(const std::vector<InventoryDevice>& devices, const ShardSpec& shard) {
  std::vector<InventoryDevice> share;
  for (const auto& device : devices) {
    // Shares are numbered from 1 on the command line but from 0 by ShareOf, so share "2/3" keeps
    // the devices that hash to 1.
    if (ShareOf(device.uri, shard.count) == shard.index - 1) share.push_back(device);
  }
  return share;
}

}  // namespace gnx::fleet
