// Drift: every device of an inventory uploaded and compared with its approved data set.
//
//   fleet::DriftReport r = fleet::CheckDrift(inventory.devices, new_host, facts, {.concurrency = 4});
//   std::cout << fleet::DriftText(r);
//
// Each device is uploaded as `ddhost upload` does (its own session, command 0 and the check
// that it is the module's kind of device, then the upload list), at most `concurrency` at
// once, and diffed against its approved data set: the inventory's `golden`, else the common
// one. A device with neither is an error of that device.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fleet/inventory.h"
#include "hart/clock.h"
#include "platform/dataset/diff.h"
#include "platform/dataset/offline.h"
#include "platform/reference/host.h"

namespace gnx::fleet {

struct DriftOptions {
  int concurrency = 4;
  std::string golden;  // the approved data set for devices the inventory gives none
  std::string language = "en";
  std::chrono::milliseconds timeout{2000};  // per attempt of one transaction
  hart::AbortCheck aborted;
};

struct DeviceDrift {
  InventoryDevice device;
  std::string golden;  // the data set compared with
  std::vector<dataset::Difference> differences;
  std::string error;  // why the device could not be compared, "" when it was
};

struct DriftReport {
  std::vector<DeviceDrift> devices;  // in the inventory's order
  int drifted = 0;
  int failed = 0;
};

// A fresh host of the module (InitAll run): each upload and each approved data set gets one.
using HostFactory = std::function<std::unique_ptr<ref::Host>()>;

DriftReport CheckDrift(const std::vector<InventoryDevice>& devices, const HostFactory& new_host,
                       const dataset::ModuleFacts& facts, const DriftOptions& options);

// For people: device by device, what differs; then one line of totals.
std::string DriftText(const DriftReport& report);
// {"schema": "ddhost-fleet-drift/1", "devices": [{uri, tag, golden, drifted, error, differences}], ...}.
nlohmann::ordered_json DriftDocument(const DriftReport& report);
// A page for a browser, every text escaped.
std::string DriftHtml(const DriftReport& report, const std::string& generated);

}  // namespace gnx::fleet
