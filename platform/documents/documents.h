// The JSON documents a host gives of what it did with a device or a data set: the same for
// ddhost's --json output and the web view's API. Each takes what the session or the data set
// routines returned and gives the document whole (schema first), so both print it alike.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/dataset/diff.h"
#include "platform/dataset/offline.h"
#include "platform/dataset/report.h"
#include "platform/dataset/transfer.h"
#include "platform/history/history.h"
#include "platform/session/session.h"

namespace gnx::documents {

using Json = nlohmann::ordered_json;

// A value as people read it: "0.0 s", "8 (mbar)", "1000.0000 mbar", "(none)". The number
// first, then its unit, then an enumeration's text in brackets.
std::string ValueText(const std::string& display, const std::string& text, const std::string& unit);
inline std::string ValueText(const session::Shown& s) { return ValueText(s.display, s.text, s.unit); }

// A moment as every document shows it: UTC to the millisecond, "2026-12-13T08:15:02.250Z".
std::string TimeText(std::chrono::system_clock::time_point t);

// A shown value in JSON: {name, label, value, display, text, unit, state, raw}.
Json ShownJson(const session::Shown& s);

// Where a menu tree's values come from. On a device every variable shows its value, state and
// read-only flag; in a data set (kDataset) a value says whether the file holds it.
enum class MenuSource { kDevice, kDataset };
// {kind, name, label}, a menu with items (null below the depth asked), a variable with
// readOnly and value.
Json MenuJson(const session::MenuNode& node, MenuSource source);

// ddhost-identify/1 of the device at `device`.
Json IdentifyDocument(const std::string& device, const session::IdentifyResult& id);
// ddhost-read/1.
Json ReadDocument(const std::vector<session::Shown>& shown);
// ddhost-write/1.
Json WriteDocument(const std::vector<session::WriteResult>& results);
// ddhost-menu/1 of a tree read from the device.
Json MenuDocument(const session::MenuNode& node);
// ddhost-status/1.
Json StatusDocument(const session::StatusResult& status);

// ddhost-upload/1: the upload from `device` into `file`.
Json UploadDocument(const std::string& file, const std::string& device, const dataset::UploadResult& r);
// ddhost-download/1: `file` downloaded to `device`.
Json DownloadDocument(const std::string& file, const std::string& device, const dataset::DownloadResult& r);
// ddhost-diff/1: what differs between the sides named `a` and `b`.
Json DiffDocument(const std::string& a, const std::string& b, const std::vector<dataset::Difference>& differences);
// ddhost-dataset-show/1: the offline tree of the data set `file`.
Json DatasetShowDocument(const std::string& file, const session::MenuNode& tree);

// The common text of a change's response code ("success", "busy"), "" for one without.
std::string ResponseCodeText(std::int32_t code);
// ddhost-history/1: the changes `store` (its address for people) gave for `query`, oldest
// first.
Json HistoryDocument(const std::string& store, const history::Query& query,
                     const std::vector<history::Change>& changes);

// What the printable report shows of the device at `address`: its identity (read now; another
// device only with `force`) and the module's online print menu with values read from it.
// `generated` is left to the caller.
dataset::ReportInput DeviceReport(session::Session& session, const dataset::ModuleFacts& facts,
                                  const std::string& address, bool force);
// What the report shows of the data set `file` (`d`, shown offline by `view`).
dataset::ReportInput DatasetReport(dataset::OfflineView& view, const dataset::Dataset& d,
                                   const dataset::ModuleFacts& facts, const std::string& file);

}  // namespace gnx::documents
