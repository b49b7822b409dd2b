/*
 * Runs ddhost's data set verbs: upload, download, diff, dataset show and set, and report.
 * DatasetVerbs::Add binds every subcommand to the one shared DatasetVerbOptions, and Dispatch runs
 * whichever subcommand the parse selected, inside an InterruptGuard and RunDeviceVerb. Each verb
 * first calls Load to get the module, an initialised host over its data model and the module
 * facts. It then either reads a data set file or opens a device session through Connect, and hands
 * the work to platform/dataset. The verb prints a JSON document or text lines and returns an exit
 * code. Transfers report progress on standard error through TransferProgress, which uses
 * ProgressText.
 */
#include "ddhost/dataset_verbs.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ddhost/change_log.h"
#include "ddhost/interrupt.h"
#include "ddhost/output.h"
#include "gnx/error.h"
#include "platform/dataset/atomic_write.h"
#include "platform/dataset/diff.h"
#include "platform/dataset/offline.h"
#include "platform/dataset/report.h"
#include "transport/device_uri.h"

namespace gnx::ddhost {
namespace {

constexpr int kDiffers = kExitFailure;    // diff: the data sets differ
constexpr int kDiffTrouble = kExitUsage;  // diff: any failure, since 1 says they differ
// Side compares each diff operand with exactly this string, so an operand spelled differently,
// such as ./device, is read as a file path.
constexpr const char* kDeviceSide = "device";

// Goes through DeviceAddressOf, which throws UsageError for an empty --device or an empty
// GNX_DEVICE, so printing a summary address can throw too.
std::string DeviceAddress(const DatasetVerbOptions& o) { return DeviceAddressOf(o.device); }

// The module, a host of it and what the module says of itself.
struct Loaded {
  std::unique_ptr<host::LoadedModule> module;
  // The host is built from a pointer to the module's data model. Members are destroyed in reverse
  // order, so the host goes before the module it points into.
  std::unique_ptr<ref::Host> host;
  dataset::ModuleFacts facts;
};

// Loads the module, builds a host over its data model, runs InitAll on it and reads the module
// facts from the kernel information, in that order.
Loaded Load(const Options& options) {
  Loaded l;
  l.module = LoadModule(options);
  l.host = std::make_unique<ref::Host>(&l.module->data_model());
  l.host->InitAll();
  l.facts = dataset::ReadModuleFacts(l.module->kernel_information());
  return l;
}

// Builds a second host over the same data model. Diff gives it to side B so that B's values are
// held apart from side A's in l.host.
std::unique_ptr<ref::Host> AnotherHost(const Loaded& l) {
  auto host = std::make_unique<ref::Host>(&l.module->data_model());
  host->InitAll();
  return host;
}

// `first_interrupt`: whether one Ctrl-C already ends the waits (else it takes two).
DeviceLink Connect(const Options& options, DatasetVerbOptions& o, ref::Host& host, bool first_interrupt,
                   std::ostream& err) {
  // The aborted callback reads InterruptGuard::Count on each check. With first_interrupt false, as
  // Download passes, one Ctrl-C reaches only the transfer's stop check and the waits go on; a
  // second Ctrl-C aborts them.
  return OpenDevice(options, o.device, host,
                    {.aborted = [first_interrupt] { return InterruptGuard::Count() >= (first_interrupt ? 1 : 2); }},
                    err);
}

// A transfer's progress on standard error: a bar on a terminal, else one summary line at its end.
class TransferProgress {
 public:
  // IsTerminal(err) is checked once, here, and fixes the mode for the whole transfer.
  TransferProgress(const char* verb, std::ostream& err) : verb_(verb), line_(err, IsTerminal(err)) {}
  void operator()(const dataset::Progress& p) {
    // Both the bar text and the plain text are built on every report; ProgressLine decides which
    // of them, if any, it shows.
    line_.Show(ProgressText(verb_, p, true), ProgressText(verb_, p, false));
  }
  void End() { line_.End(); }

 private:
  const char* verb_;
  ProgressLine line_;
};

// The progress lambda captures the TransferProgress by reference, so that object must outlive the
// transfer call; each caller keeps it as a local in the same scope.
dataset::TransferOptions Transfer(const Options& options, const DatasetVerbOptions& o, TransferProgress& progress) {
  dataset::TransferOptions t;
  t.from = DeviceAddress(o);
  t.force = o.device.force;
  t.language = Language(options);
  t.stop = [] { return InterruptGuard::Requested(); };
  t.progress = [&progress](const dataset::Progress& p) { progress(p); };
  return t;
}

// ---- the verbs ----

int Upload(const Options& options, DatasetVerbOptions& o, std::ostream& out, std::ostream& err) {
  Loaded l = Load(options);
  // Passing true means the first Ctrl-C already ends device waits, since an interrupted upload has
  // nothing on the device to finish.
  DeviceLink c = Connect(options, o, *l.host, true, err);
  dataset::UploadResult r;
  {
    TransferProgress progress("upload", err);
    try {
      r = dataset::UploadToFile(*c.session, l.facts, Transfer(options, o, progress), o.file);
    } catch (const Error& e) {
      progress.End();
      // Keeps the error's number and source and only lengthens its description, so RunDeviceVerb's
      // handling of the error stays the same.
      throw Error(e.number(), e.source(), e.description() + "; " + o.file + " was not written");
    }
  }
  if (o.device.json) {
    WriteJson(out, documents::UploadDocument(o.file, DeviceAddress(o), r));
    return kExitOk;
  }
  char seconds[32];
  // Two decimals, so for example 0.4149 s prints as 0.41.
  std::snprintf(seconds, sizeof seconds, "%.2f", r.seconds);
  out << o.file << ": " << r.items << " items uploaded (" << r.dataset.values.size() << " values) in " << r.transactions
      << " transactions, " << seconds << " s\n";
  // Prints the items the upload could not read, on one line after the summary.
  if (!r.missing.empty()) {
    out << "not read:";
    for (const auto& m : r.missing) out << " " << m;
    out << "\n";
  }
  return kExitOk;
}

int Download(const Options& options, DatasetVerbOptions& o, std::ostream& out, std::ostream& err) {
  Loaded l = Load(options);
  // The data set file is read before connecting, so a bad or missing file fails without any device
  // traffic.
  dataset::Dataset d = dataset::LoadDataset(o.file, *l.host, Language(options));
  DeviceLink c = Connect(options, o, *l.host, false, err);
  dataset::DownloadResult r;
  {
    TransferProgress progress("download", err);
    r = dataset::Download(*c.session, l.facts, d, Transfer(options, o, progress));
  }
  if (o.device.json) {
    WriteJson(out, WithHistory(documents::DownloadDocument(o.file, DeviceAddress(o), r), options));
    // MalfunctionExit keeps the chosen code unless the device status has the malfunction bit, in
    // which case kExitMalfunction replaces it, even after a complete download.
    return MalfunctionExit(r.device_status, r.complete ? kExitOk : kExitFailure, err);
  }
  for (const auto& w : r.warnings) err << "ddhost: warning: " << w << "\n";
  if (r.complete) {
    out << o.file << ": " << r.written.size() << " items downloaded in " << r.transactions << " writes ("
        << r.skipped.size() << " read-only or not written by any command)\n";
    // DeviceStatusText returns an empty string for status 0, so the replies line appears only when
    // the device reported something.
    if (const std::string status = DeviceStatusText(r.device_status); !status.empty()) {
      out << "  the writes' replies: " << status << "\n";
    }
    return MalfunctionExit(r.device_status, kExitOk, err);
  }
  // For an incomplete download the cause goes to err, and the written and not-written item lists
  // go to out, so one can see where it stopped.
  err << "ddhost: download stopped: " << WithoutErrorNumbers(r.stopped) << "\n";
  auto list = [&](const char* what, const std::vector<std::string>& items) {
    out << what << " (" << items.size() << "):";
    for (const auto& i : items) out << " " << i;
    out << "\n";
  };
  list("written", r.written);
  list("not written", r.not_written);
  return MalfunctionExit(r.device_status, kExitFailure, err);
}

// One side of a diff: a file, or a fresh upload.
dataset::Dataset Side(const std::string& which, const Options& options, DatasetVerbOptions& o, const Loaded& l,
                      ref::Host& host, std::ostream& err) {
  // Any operand other than "device" is loaded as a file. Each "device" operand opens its own
  // connection and upload, so diff device device uploads twice.
  if (which != kDeviceSide) return dataset::LoadDataset(which, host, Language(options));
  DeviceLink c = Connect(options, o, host, true, err);
  TransferProgress progress("upload", err);
  return dataset::Upload(*c.session, l.facts, Transfer(options, o, progress)).dataset;
}

int Diff(const Options& options, DatasetVerbOptions& o, std::ostream& out, std::ostream& err) {
  Loaded l = Load(options);
  auto host_b = AnotherHost(l);
  // A is built before B, and each side may connect and upload on its own. A failure on either side
  // throws before any comparison.
  dataset::Dataset a = Side(o.a, options, o, l, *l.host, err);
  dataset::Dataset b = Side(o.b, options, o, l, *host_b, err);
  auto differences = dataset::Diff(a, *l.host, b, *host_b, Language(options));
  // A value held on only one side prints as "(not held)".
  auto side = [](const std::optional<dataset::ShownValue>& v) {
    return v ? ValueText(v->display, v->text, v->unit) : std::string("(not held)");
  };
  if (o.device.json) {
    WriteJson(out, documents::DiffDocument(o.a, o.b, differences));
  } else {
    for (const auto& d : differences) {
      out << d.label << " [" << d.name << "]\n  A: " << side(d.a) << "\n  B: " << side(d.b) << "\n";
    }
    out << (differences.empty() ? "no differences" : std::to_string(differences.size()) + " items differ") << "\n";
  }
  // Exit 1 (kDiffers) means the sets differ. Errors thrown before this point end with kDiffTrouble
  // through Dispatch, so they are never mistaken for a difference.
  return differences.empty() ? kExitOk : kDiffers;
}

int Show(const Options& options, DatasetVerbOptions& o, std::ostream& out) {
  Loaded l = Load(options);
  dataset::Dataset d = dataset::LoadDataset(o.file, *l.host, Language(options));
  dataset::OfflineView view(*l.host, d, Language(options));
  // An empty --menu falls back to the module's offline menu.
  session::MenuNode tree = view.Menu(o.menu.empty() ? l.facts.offline_menu : o.menu);
  if (o.device.json) {
    WriteJson(out, documents::DatasetShowDocument(o.file, tree));
  } else {
    PrintMenu(tree, MenuSource::kDataset, out);
  }
  return kExitOk;
}

int Set(const Options& options, DatasetVerbOptions& o, std::ostream& out) {
  // Assignments are split before the module is loaded, so malformed VAR=VALUE text is rejected
  // before any other work.
  const auto assignments = SplitAssignments("dataset set", o.assignments);
  Loaded l = Load(options);
  dataset::Dataset d = dataset::LoadDataset(o.file, *l.host, Language(options));
  // SetOffline edits d in memory only. The file is rewritten on the next line just when SetOffline
  // returns, so an assignment it refuses by throwing leaves the file untouched.
  auto changes = dataset::SetOffline(d, *l.host, l.facts, assignments, Language(options));
  dataset::WriteDatasetFile(o.file, d);
  for (const auto& c : changes) {
    out << c.after.label << ": " << ValueText(c.before) << " -> " << ValueText(c.after) << "\n";
  }
  return kExitOk;
}

int Report(const Options& options, DatasetVerbOptions& o, std::ostream& out, std::ostream& err) {
  Loaded l = Load(options);
  const std::string language = Language(options);
  dataset::ReportInput in;
  // view and c are declared outside the branches, so they last until the function returns, past
  // HtmlReport.
  std::unique_ptr<dataset::OfflineView> view;
  DeviceLink c;
  if (!o.dataset.empty()) {
    dataset::Dataset d = dataset::LoadDataset(o.dataset, *l.host, language);
    view = std::make_unique<dataset::OfflineView>(*l.host, d, language);
    in = documents::DatasetReport(*view, d, l.facts, o.dataset);
  } else {
    c = Connect(options, o, *l.host, true, err);
    in = documents::DeviceReport(*c.session, l.facts, DeviceAddress(o), o.device.force);
  }
  // The timestamp is set after the report input is built, since DatasetReport and DeviceReport
  // each replace in as a whole.
  in.generated = dataset::UtcText(std::chrono::system_clock::now());
  // The page is written with WriteFileAtomically, and the title is printed only after that call
  // returns.
  dataset::WriteFileAtomically(o.html, dataset::HtmlReport(in));
  out << o.html << ": " << in.title << "\n";
  return kExitOk;
}

}  // namespace

// Builds one progress report in either the terminal bar form or the plain form, as the header's
// examples show.
std::string ProgressText(const char* verb, const dataset::Progress& p, bool terminal) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", p.seconds);
  const std::string items = std::to_string(p.items_done) + "/" + std::to_string(p.items_total) + " items";
  if (!terminal) {
    return std::string(verb) + ": " + items + ", " + std::to_string(p.transactions_done) + "/" +
           std::to_string(p.transactions_total) + " transactions, " + seconds;
  }
  constexpr int kWidth = 30;
  // The multiplication comes before the division so the integer result keeps its precision. For 23
  // of 46 transactions, 30*23/46 = 15, giving 15 '#' and 15 '.'; with a total of 0 the bar is
  // empty rather than dividing by zero.
  const int filled = p.transactions_total > 0 ? kWidth * p.transactions_done / p.transactions_total : 0;
  return std::string(verb) + " [" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " + items + "  " + seconds;
}

// Every subcommand writes into the same o_ fields. This works because only one of them is selected
// in a run. report registers no --json flag.
void DatasetVerbs::Add(CLI::App& app) {
  upload_ = app.add_subcommand("upload", "read the device's configuration (the upload list) into a data set file");
  upload_->add_option("FILE", o_.file, "the data set file to write")->required();
  AddDeviceOptions(upload_, o_.device);
  upload_->add_flag("--json", o_.device.json, "print a JSON summary");

  download_ = app.add_subcommand("download", "write a data set file's configuration to the device");
  download_->add_option("FILE", o_.file, "the data set file")->required();
  AddDeviceOptions(download_, o_.device);
  download_->add_flag("--json", o_.device.json, "print a JSON summary");

  diff_ = app.add_subcommand("diff", "list what differs between two data sets (a file, or 'device' for an upload)");
  diff_->add_option("A", o_.a, "a data set file, or 'device'")->required();
  diff_->add_option("B", o_.b, "a data set file, or 'device'")->required();
  AddDeviceOptions(diff_, o_.device);
  diff_->add_flag("--json", o_.device.json, "print the differences as JSON");

  auto* ds = app.add_subcommand("dataset", "look at or edit a data set file offline");
  // The dataset group demands exactly one of show or set.
  ds->require_subcommand(1);
  show_ = ds->add_subcommand("show", "print the offline menu tree with the file's values");
  show_->add_option("FILE", o_.file, "the data set file")->required();
  show_->add_option("--menu", o_.menu, "another menu than the offline tree");
  show_->add_flag("--json", o_.device.json, "print the tree as JSON");
  set_ = ds->add_subcommand("set", "change values of a data set file as an offline edit");
  set_->add_option("FILE", o_.file, "the data set file")->required();
  set_->add_option("VAR=VALUE", o_.assignments, "the values to set")->required();

  report_ = app.add_subcommand("report", "write the configuration as a printable HTML page");
  report_->add_option("--dataset", o_.dataset, "from this data set file (else from the device)");
  report_->add_option("--html", o_.html, "the HTML file to write")->required();
  AddDeviceOptions(report_, o_.device);
}

std::optional<int> DatasetVerbs::Dispatch(const Options& options, std::ostream& out, std::ostream& err) {
  // Computed once, because it also selects the failure code passed to RunDeviceVerb.
  const bool diff = diff_ && *diff_;
  // None of these subcommands was selected, so std::nullopt lets the caller try other verb groups.
  if (!diff && !(upload_ && *upload_) && !(download_ && *download_) && !(show_ && *show_) && !(set_ && *set_) &&
      !(report_ && *report_)) {
    return std::nullopt;
  }
  // The guard lives until RunDeviceVerb returns, so Count and Requested see Ctrl-C presses for the
  // verb's whole run.
  InterruptGuard interrupts;  // the first Ctrl-C stops a transfer where it safely can
  // diff fails with kDiffTrouble because its exit code 1 already means that the sets differ; every
  // other verb fails with kExitFailure.
  return RunDeviceVerb(o_.device, err, diff ? kDiffTrouble : kExitFailure, [&] {
    if (upload_ && *upload_) return Upload(options, o_, out, err);
    if (download_ && *download_) return Download(options, o_, out, err);
    if (diff) return Diff(options, o_, out, err);
    if (show_ && *show_) return Show(options, o_, out);
    if (set_ && *set_) return Set(options, o_, out);
    // Reached only when report_ was selected, since the check above returned for every other case.
    return Report(options, o_, out, err);
  });
}

}  // namespace gnx::ddhost
