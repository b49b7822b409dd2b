/*
 * Uploads every inventory device in parallel, compares it with its approved data set and renders
 * the outcome as text, JSON or HTML. CheckDrift fills one DeviceDrift per device on a thread pool,
 * calling Compare for each one. Compare throws on any problem, and CheckDrift turns that into the
 * device's error text. After the pool joins, CheckDrift counts the drifted and failed devices.
 * DriftText, DriftDocument and DriftHtml only read the finished report, so they must be called
 * after CheckDrift has returned.
 */
#include "fleet/drift.h"

#include <asio.hpp>
#include <atomic>
#include <sstream>

#include "gnx/error.h"
#include "platform/dataset/report.h"
#include "platform/dataset/transfer.h"
#include "platform/documents/documents.h"
#include "platform/error/fail.h"
#include "platform/session/session.h"
#include "transport/device_uri.h"

namespace gnx::fleet {
namespace {

// Renders one side of a difference; an empty optional means that side does not hold the item at
// all, which is shown as "(not held)" rather than as an empty value.
std::string Side(const std::optional<dataset::ShownValue>& v) {
  return v ? documents::ValueText(v->display, v->text, v->unit) : std::string("(not held)");
}

void Compare(DeviceDrift& drift, const HostFactory& new_host, const dataset::ModuleFacts& facts,
             const DriftOptions& options) {
  const InventoryDevice& device = drift.device;
  // The inventory entry's own golden file wins; options.golden is the fallback for entries that
  // name none, and with neither the device fails with this message instead of being compared.
  drift.golden = device.golden.empty() ? options.golden : device.golden;
  if (drift.golden.empty()) throw std::runtime_error("no approved data set (the inventory names none, nor --golden)");
  // The approved data set and the live device each get their own fresh host, and Diff below is
  // given both hosts, so each side is read through the host that loaded it.
  auto approved_host = new_host();
  const dataset::Dataset approved = dataset::LoadDataset(drift.golden, *approved_host, options.language);
  auto host = new_host();
  auto link = transport::OpenTransport(device.address, {.connect_timeout = options.timeout});
  session::Session session(*host, *link,
                           {.language = options.language,
                            .engine = {.polling_address = static_cast<std::uint8_t>(device.address.poll),
                                       .unique_id = device.address.unique_id,
                                       .timeout = options.timeout},
                            .aborted = options.aborted});
  session.CheckDevice(false);
  // An empty inventory tag skips the check; otherwise a device answering at the address with a
  // different tag is refused before anything is uploaded.
  if (!device.tag.empty()) {
    const std::string tag = session.Read({"tag"}).at(0).display;
    if (tag != device.tag) throw std::runtime_error("tag " + tag + ", the inventory names " + device.tag);
  }
  const dataset::UploadResult current =
      dataset::Upload(session, facts, {.from = device.uri, .stop = options.aborted, .language = options.language});
  // Differences are approved-versus-current, so in each Difference `a` is the approved value and
  // `b` the device's, as DriftText and DriftHtml label them.
  drift.differences = dataset::Diff(approved, *approved_host, current.dataset, *host, options.language);
}

}  // namespace

DriftReport CheckDrift(const std::vector<InventoryDevice>& devices, const HostFactory& new_host,
                       const dataset::ModuleFacts& facts, const DriftOptions& options) {
  DriftReport report;
  // Sized before any task is posted, so every task writes only its own element and the vector
  // never reallocates while the threads run; this also keeps the report in inventory order
  // whatever order the uploads finish in.
  report.devices.resize(devices.size());
  {
    // A concurrency of zero or less still gets one thread.
    asio::thread_pool pool(std::max(1, options.concurrency));
    for (std::size_t i = 0; i < devices.size(); ++i) {
      // Captures the caller's arguments and the report by reference, which holds because
      // pool.join() below runs before this scope ends; `i` is copied so each task keeps its own
      // index.
      asio::post(pool, [&, i] {
        DeviceDrift& drift = report.devices[i];
        drift.device = devices[i];
        try {
          Compare(drift, new_host, facts, options);
        } catch (const std::exception& e) {
          // Any std::exception ends only this device, so one unreachable device never stops the
          // others from being compared.
          drift.error = MessageOf(e);
        }
      });
    }
    pool.join();  // each upload ends within its transactions' timeouts or at the abort check
  }
  // A device with an error counts as failed even if it holds differences, so drifted + failed
  // never exceeds the device count.
  for (const auto& d : report.devices) {
    if (!d.error.empty()) {
      ++report.failed;
    } else if (!d.differences.empty()) {
      ++report.drifted;
    }
  }
  return report;
}

std::string DriftText(const DriftReport& report) {
  std::ostringstream out;
  for (const auto& d : report.devices) {
    out << d.device.uri << (d.device.tag.empty() ? "" : " " + d.device.tag) << ": ";
    if (!d.error.empty()) {
      out << "not compared: " << d.error << "\n";
      continue;
    }
    out << (d.differences.empty() ? "as approved"
                                  : std::to_string(d.differences.size()) + " items differ from " + d.golden)
        << "\n";
    for (const auto& diff : d.differences) {
      out << "  " << diff.label << " [" << diff.name << "]: approved " << Side(diff.a) << ", device " << Side(diff.b)
          << "\n";
    }
  }
  out << report.devices.size() << " devices: " << report.drifted << " drifted, " << report.failed << " not compared\n";
  return out.str();
}

nlohmann::ordered_json DriftDocument(const DriftReport& report) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& d : report.devices) {
    // A device is marked drifted only when it was compared and something differs, matching the
    // count in CheckDrift; a failed device gets null for tag when it has none, and the error text.
    list.push_back({{"uri", d.device.uri},
                    {"tag", d.device.tag.empty() ? nullptr : nlohmann::ordered_json(d.device.tag)},
                    {"golden", d.golden},
                    {"drifted", d.error.empty() && !d.differences.empty()},
                    {"error", d.error.empty() ? nullptr : nlohmann::ordered_json(d.error)},
                    {"differences", documents::DiffDocument(d.golden, d.device.uri, d.differences)["differences"]}});
  }
  return {
      {"schema", "ddhost-fleet-drift/1"}, {"devices", list}, {"drifted", report.drifted}, {"failed", report.failed}};
}

std::string DriftHtml(const DriftReport& report, const std::string& generated) {
  using dataset::HtmlEscape;
  std::ostringstream html;
  // Every text that comes from the inventory, the device or the caller goes through HtmlEscape;
  // only the fixed markup is written raw.
  html << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Configuration drift</title>"
          "<style>body{font-family:sans-serif}table{border-collapse:collapse}td,th{border:1px solid #ccc;"
          "padding:2px 6px;text-align:left}.drift{color:#a00}.error{color:#a60}</style></head><body>\n"
       << "<h1>Configuration drift</h1>\n<p>" << HtmlEscape(generated) << ": " << report.devices.size() << " devices, "
       << report.drifted << " drifted, " << report.failed << " not compared</p>\n";
  for (const auto& d : report.devices) {
    html << "<h2>" << HtmlEscape(d.device.uri) << (d.device.tag.empty() ? "" : " " + HtmlEscape(d.device.tag))
         << "</h2>\n";
    if (!d.error.empty()) {
      html << "<p class=\"error\">Not compared: " << HtmlEscape(d.error) << "</p>\n";
      continue;
    }
    // A compared device with no differences gets one line naming the data set it matched, and no
    // table.
    if (d.differences.empty()) {
      html << "<p>As approved (" << HtmlEscape(d.golden) << ")</p>\n";
      continue;
    }
    html << "<table class=\"drift\"><tr><th>Item</th><th>Approved</th><th>Device</th></tr>\n";
    for (const auto& diff : d.differences) {
      html << "<tr><td>" << HtmlEscape(diff.label) << " [" << HtmlEscape(diff.name) << "]</td><td>"
           << HtmlEscape(Side(diff.a)) << "</td><td>" << HtmlEscape(Side(diff.b)) << "</td></tr>\n";
    }
    html << "</table>\n";
  }
  html << "</body></html>\n";
  return html.str();
}

}  // namespace gnx::fleet
