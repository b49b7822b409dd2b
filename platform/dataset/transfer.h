// Upload and download: a whole configuration between a device and a data set.
//
//   dataset::UploadResult up = dataset::Upload(session, facts, {.from = "sim"});
//   dataset::WriteDatasetFile("plant.json", up.dataset);       // only once the upload is whole
//   dataset::DownloadResult down = dataset::Download(session, facts, plant, {});
//
// Upload reads every variable of the upload list (the menu of standard entry 1) and the
// variables that give their units, with the fewest transactions and none twice, runs the
// variables' post-read actions and then `__GNX__post_upload`, and returns the data set.
// Nothing is returned when the device stops answering; the error says how far it got.
//
// Download runs the transfer hooks around the writes: `__GNX__init_download`, then a look
// at `__GNX__abort_process`, `__GNX__pre_download`, another look, the writes, and
// `__GNX__post_download`, which puts the device's software locking back. A non-zero
// `__GNX__abort_process` stops the download before anything is written, with its text. A
// write that fails stops the writes; `__GNX__post_download` still runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hart/clock.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/offline.h"
#include "platform/session/session.h"

namespace gnx::dataset {

struct Progress {
  const char* phase = "";  // "reading", "writing"
  int items_done = 0;
  int items_total = 0;
  int transactions_done = 0;
  int transactions_total = 0;
  double seconds = 0;  // since the transfer began
};
using ProgressFn = std::function<void(const Progress&)>;

struct TransferOptions {
  std::string from;     // the device's address, for the data set's "taken.from"
  bool force = false;   // go on with a device of another kind
  ProgressFn progress;  // told after each transaction
  // Polled before each transaction of an upload and each write of a download (Ctrl-C): an
  // upload stops, a download stops writing and puts the locking back.
  hart::AbortCheck stop;
  hart::Clock* clock = nullptr;          // the progress's seconds, the data set's time; the session's when null
  methods::UserInterface* ui = nullptr;  // for hooks that ask; none of this device's do
  std::string language = "en";           // of the enumeration texts the data set keeps
};

struct UploadResult {
  Dataset dataset;
  int items = 0;                     // variables of the upload list
  int transactions = 0;              // sent, command 0 included
  std::vector<std::string> missing;  // items no command reads and no action set
  double seconds = 0;
};

UploadResult Upload(session::Session& session, const ModuleFacts& facts, const TransferOptions& options);

// Upload, then WriteDatasetFile: the file is written only when the upload is whole, so an
// upload that stops leaves the file at `path` as it was.
UploadResult UploadToFile(session::Session& session, const ModuleFacts& facts, const TransferOptions& options,
                          const std::string& path);

struct DownloadResult {
  bool complete = false;
  // Why it stopped: the abort text of `__GNX__abort_process`, a failed write or hook.
  std::string stopped;
  std::int32_t abort_value = 0;
  std::vector<std::string> written;      // items the device took, in order
  std::vector<std::string> not_written;  // items meant to be written that were not
  std::vector<std::string> skipped;      // items of the list the file holds that are not written
  std::vector<std::string> warnings;     // "item: response text" for writes taken with a warning
  int transactions = 0;                  // writes sent
  // The device-status bytes of the replies to the writes the device took, OR-ed: what the
  // writes raised (0x40 configuration changed, 0x80 malfunction, ...). A refused write adds
  // nothing, its reply is not kept.
  std::uint8_t device_status = 0;
  double seconds = 0;
};

// `dataset` must have passed ValidateDataset. Throws gnx::Error before anything is sent
// to the device for a device of another kind (unless `force`) and when the device does not
// answer command 0.
DownloadResult Download(session::Session& session, const ModuleFacts& facts, const Dataset& dataset,
                        const TransferOptions& options);

// The device the data set was taken from against the device connected: "" when they are
// the same kind (manufacturer, device type, device revision), else what differs.
std::string KindMismatch(const DeviceIdentity& dataset, const DeviceIdentity& device);

// The identity of the connected device from the host's current values (after command 0
// and command 13).
DeviceIdentity DeviceOf(ref::Host& host, const ModuleFacts& facts);

// UTC time as "2026-12-13T06:40:00Z", or with `milliseconds` "2026-12-13T06:40:00.250Z".
std::string UtcText(std::chrono::system_clock::time_point t, bool milliseconds = false);

}  // namespace gnx::dataset
