#include "ddhost/device_verbs.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "ddhost/interrupt.h"
#include "ddhost/output.h"
#include "ddhost/run.h"
#include "gnx/error.h"
#include "platform/documents/documents.h"
#include "platform/methods/script.h"
#include "platform/session/commissioning.h"
#include "platform/session/session.h"
#include "transport/device_uri.h"

namespace gnx::ddhost {
namespace {

// Everything a device verb needs, built in order.
struct Connected {
  std::unique_ptr<host::LoadedModule> module;
  std::unique_ptr<ref::Host> host;
  DeviceLink link;
  session::Session& session() { return *link.session; }
};

Connected Connect(const Options& options, DeviceOptions& o, methods::UserInterface* ui, std::ostream& err) {
  Connected c;
  c.module = LoadModule(options);
  c.host = std::make_unique<ref::Host>(&c.module->data_model());
  c.host->InitAll();
  c.link =
      OpenDevice(options, o.device, *c.host, {.ui = ui, .aborted = [] { return InterruptGuard::Requested(); }}, err);
  return c;
}

std::string Hex2(std::uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// One device found by scan, in JSON (`address` null when the tag found it) and for people.
Json FoundJson(std::optional<int> address, const std::string& tag, const hart::Identity& id) {
  return {{"address", address ? Json(*address) : Json(nullptr)},
          {"tag", tag},
          {"manufacturerId", id.manufacturer_id},
          {"deviceType", id.device_type},
          {"deviceId", id.device_id}};
}

std::string FoundText(const hart::Identity& id) {
  return "manufacturer " + session::ManufacturerCode(id.manufacturer_id) + ", device type " +
         std::to_string(id.device_type) + ", device id " + session::DeviceIdText(id.device_id);
}

// ---- the verbs ----

int Identify(const Options& options, DeviceOptions& o, std::ostream& out, std::ostream& err) {
  Connected c = Connect(options, o, nullptr, err);
  session::IdentifyResult id = c.session().Identify(o.device.force);
  if (o.device.json) {
    WriteJson(out, documents::IdentifyDocument(c.link.address, id));
    return kExitOk;
  }
  for (const auto& f : id.fields) out << ShownLine(f) << "\n";
  for (const auto& m : id.missing) out << "not answered: " << m << "\n";
  out << (id.matches ? "this module's device" : "not this module's device: " + id.mismatch) << "\n";
  return kExitOk;
}

// scan --tag: command 11 finds the one device with the tag, on any transport.
int ScanForTag(const DeviceOptions& o, hart::Transport& transport, hart::MasterRole master,
               const hart::AbortCheck& aborted, std::ostream& out) {
  commissioning::FindResult found = commissioning::FindByTag(
      transport, o.tag,
      {.master = master, .timeout = std::chrono::milliseconds(std::max(o.timeout_ms, 2000)), .aborted = aborted});
  if (!found.found) throw VerbError("no device has the tag '" + found.tag + "'");
  if (o.device.json) {
    WriteJson(out, {{"schema", "ddhost-scan/1"},
                    {"device", DeviceAddressOf(o.device)},
                    {"tag", found.tag},
                    {"devices", Json::array({FoundJson(std::nullopt, found.tag, found.identity)})}});
  } else {
    out << "tag '" << found.tag << "': " << FoundText(found.identity) << "\n";
  }
  return kExitOk;
}

int Scan(const Options& options, DeviceOptions& o, std::ostream& out, std::ostream& err) {
  auto module = LoadModule(options);
  ref::Host host(&module->data_model());
  host.InitAll();
  transport::DeviceUri uri;
  auto transport = OpenDeviceTransport(o.device, &uri, err);
  if (uri.unique_id) {
    throw UsageError("scan asks every polling address; device '" + DeviceAddressOf(o.device) +
                     "' names one device by its id= (leave id= out to scan)");
  }
  const hart::MasterRole master = uri.secondary_master ? hart::MasterRole::kSecondary : hart::MasterRole::kPrimary;
  const hart::AbortCheck aborted = [] { return InterruptGuard::Requested(); };
  if (!o.tag.empty()) return ScanForTag(o, *transport, master, aborted, out);
  const int last = o.all ? 63 : 15;
  const std::string range = "0-" + std::to_string(last);
  std::vector<session::ScanEntry> entries;
  {
    ProgressLine progress(err, IsTerminal(err));
    entries = session::Session::Scan(
        host, *transport, 0, last, std::chrono::milliseconds(o.timeout_ms), aborted, master,
        [&](int a) { progress.Show("polling address " + std::to_string(a) + " of " + range, ""); });
  }
  Json devices = Json::array();
  for (const auto& e : entries) {
    if (!e.answered) continue;
    devices.push_back(FoundJson(e.address, e.tag, e.identity));
    if (!o.device.json) {
      out << "address " << int(e.address) << ": tag '" << e.tag << "', " << FoundText(e.identity) << "\n";
    }
  }
  if (o.device.json) {
    WriteJson(out, {{"schema", "ddhost-scan/1"},
                    {"device", DeviceAddressOf(o.device)},
                    {"addresses", {0, last}},
                    {"devices", devices}});
  } else if (devices.empty()) {
    out << "no device answered at addresses " << range << "\n";
  }
  return kExitOk;
}

int Read(const Options& options, DeviceOptions& o, std::ostream& out, std::ostream& err) {
  if (o.items.empty()) throw UsageError("read needs at least one VAR");
  TerminalUi ui(std::cin, out, methods::ReleaseCodeFromEnvironment());
  Connected c = Connect(options, o, &ui, err);
  auto shown = c.session().Read(o.items);
  if (o.device.json) {
    WriteJson(out, documents::ReadDocument(shown));
    return kExitOk;
  }
  for (const auto& s : shown) out << ShownLine(s) << "\n";
  return kExitOk;
}

// Each write for people: before -> after, the reply, the actions run and what was read again.
void PrintWrites(const std::vector<session::WriteResult>& results, std::ostream& out, std::ostream& err) {
  for (const auto& r : results) {
    out << r.after.label << ": " << ValueText(r.before) << " -> " << ValueText(r.after) << "\n";
    out << "  command " << r.plan.number << ": response code " << r.response_code
        << (r.response_text.empty() ? "" : ": " + r.response_text) << "\n";
    if (const std::string status = DeviceStatusText(r.device_status); !status.empty()) {
      out << "  " << status << "\n";
    }
    if (r.warning) err << "ddhost: warning: " << r.variable << ": " << r.response_text << "\n";
    if (!r.actions.empty()) {
      out << "  actions:";
      for (const auto& a : r.actions) out << " " << a;
      out << "\n";
    }
    if (!r.refreshed.empty()) {
      out << "  refreshed:";
      for (const auto& v : r.refreshed) out << " " << v;
      out << "\n";
    }
  }
}

int Write(const Options& options, DeviceOptions& o, std::ostream& out, std::ostream& err) {
  if (o.items.empty()) throw UsageError("write needs at least one VAR=VALUE");
  const auto assignments = SplitAssignments("write", o.items);
  TerminalUi ui(std::cin, out, methods::ReleaseCodeFromEnvironment());
  Connected c = Connect(options, o, &ui, err);
  auto results = c.session().Write(assignments);
  if (o.device.json) {
    WriteJson(out, documents::WriteDocument(results));
  } else {
    PrintWrites(results, out, err);
  }
  std::uint8_t status = 0;
  for (const auto& r : results) status |= r.device_status;
  return MalfunctionExit(status, kExitOk, err);
}

int Menu(const Options& options, DeviceOptions& o, std::ostream& out, std::ostream& err) {
  if (o.items.size() > 1) throw UsageError("menu takes at most one MENU");
  if (o.depth < 0) throw UsageError("--depth must be 0 or more");
  const std::string name = !o.items.empty() ? o.items[0] : o.offline ? session::kOfflineRoot : session::kOnlineRoot;
  Connected c = Connect(options, o, nullptr, err);
  session::MenuNode node = c.session().Menu(name, o.depth, true);
  if (o.device.json) {
    WriteJson(out, documents::MenuDocument(node));
  } else {
    PrintMenu(node, MenuSource::kDevice, out);
  }
  return kExitOk;
}

int Status(const Options& options, DeviceOptions& o, std::ostream& out, std::ostream& err) {
  Connected c = Connect(options, o, nullptr, err);
  session::StatusResult s = c.session().Status();
  if (o.device.json) {
    WriteJson(out, documents::StatusDocument(s));
  } else {
    out << "device status: " << Hex2(s.device_status) << "\ncommand 48:";
    for (auto b : s.command48) out << " " << Hex2(b);
    out << "\n";
    if (s.bits.empty()) out << "no status bit set\n";
    for (const auto& b : s.bits) {
      out << b.variable << " " << Hex2(b.mask) << ": " << b.text;
      if (!b.classes.empty()) {
        out << " [";
        for (std::size_t i = 0; i < b.classes.size(); ++i) out << (i ? ", " : "") << b.classes[i];
        out << "]";
      }
      out << "\n";
    }
  }
  return s.malfunction ? kExitMalfunction : kExitOk;
}

// How watch shows its readings: JSON lines, a live block of lines with charts on a terminal,
// else one line a reading; and the --csv rows beside them.
class WatchOutput {
 public:
  WatchOutput(const DeviceOptions& o, std::ostream& out) : o_(o), out_(out) {
    live_ = !o.device.json && IsTerminal(out);
    if (o.csv.empty()) return;
    csv_.open(o.csv, std::ios::binary | std::ios::trunc);
    if (!csv_) throw VerbError("cannot write '" + o.csv + "': " + std::strerror(errno));
    csv_ << "time";
    for (const auto& v : o.items) csv_ << "," << CsvField(v);
    csv_ << "\n";
    Written();
  }

  void Reading(const std::vector<session::Shown>& shown, const std::string& at) {
    if (csv_.is_open()) {
      csv_ << at;
      for (const auto& s : shown) csv_ << "," << CsvField(s.value.empty() ? "" : s.value.AsString());
      csv_ << "\n";
    }
    if (o_.device.json) {
      Json values = Json::array();
      for (const auto& s : shown) values.push_back(ShownJson(s));
      WriteJson(out_, {{"schema", "ddhost-watch/1"}, {"time", at}, {"values", values}}, JsonForm::kLine);
    } else if (live_) {
      if (readings_ > 0) out_ << "\x1b[" << shown.size() << "A";
      for (const auto& s : shown) {
        auto& h = history_[s.name];
        if (s.value.is_number() && !s.value.empty()) h.push_back(s.value.AsDouble());
        if (h.size() > kHistory) h.pop_front();
        out_ << "\x1b[2K" << ShownLine(s) << "  " << Sparkline({h.begin(), h.end()}) << "\n";
      }
    } else {
      out_ << at;
      for (const auto& s : shown) out_ << "  " << s.name << "=" << ValueText(s);
      out_ << "\n";
    }
    ++readings_;
    Written();
  }

 private:
  // A row that did not reach its file, or a reading nobody sees, ends the watch as a failure.
  void Written() {
    if (csv_.is_open() && !(csv_ << std::flush)) {
      throw VerbError("cannot write '" + o_.csv + "': " + std::strerror(errno));
    }
    if (!(out_ << std::flush)) throw VerbError("cannot write the output");
  }

  static constexpr std::size_t kHistory = 20;
  const DeviceOptions& o_;
  std::ostream& out_;
  bool live_ = false;
  std::ofstream csv_;
  std::map<std::string, std::deque<double>> history_;
  int readings_ = 0;
};

int Watch(const Options& options, DeviceOptions& o, std::ostream& out, std::ostream& err) {
  if (o.items.empty()) throw UsageError("watch needs at least one VAR");
  if (!(o.interval_s >= 0)) throw UsageError("--interval must be 0 or more seconds");
  if (o.count < 0) throw UsageError("--count must be 0 or more");
  WatchOutput shown(o, out);
  Connected c = Connect(options, o, nullptr, err);
  const auto interval =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(o.interval_s));
  auto next = std::chrono::steady_clock::now();
  for (int n = 0; o.count == 0 || n < o.count; ++n) {
    if (InterruptGuard::Requested()) break;
    shown.Reading(c.session().Sample(o.items), documents::TimeText(std::chrono::system_clock::now()));
    if (o.count != 0 && n + 1 >= o.count) break;
    // The next reading one interval on; a reading that took longer starts the count afresh.
    const auto now = std::chrono::steady_clock::now();
    next = (n == 0 || next + interval < now) ? now + interval : next + interval;
    while (std::chrono::steady_clock::now() < next && !InterruptGuard::Requested()) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(next - std::chrono::steady_clock::now(),
                                                                                std::chrono::milliseconds(50)));
    }
  }
  return kExitOk;
}

int RunOnDevice(const Options& options, DeviceOptions& o, std::istream& in, std::ostream& out, std::ostream& err) {
  if (options.item.empty()) throw UsageError("run needs the NAME of a method");
  CheckTranscriptTarget(options);
  const std::int32_t release_code = methods::ReleaseCodeFromEnvironment();
  std::unique_ptr<methods::ScriptPlayer> script = LoadScript(options, release_code, true);
  std::optional<TerminalUi> terminal;
  std::optional<ScriptEcho> echo;
  methods::UserInterface* ui =
      script ? ScriptDialogs(*script, options, out, release_code, echo) : &terminal.emplace(in, out, release_code);
  Connected c = Connect(options, o, ui, err);
  ApplySets(*c.host, options.sets);
  CheckMethod(*c.host, options.item);
  // Only now can the run start: an earlier transcript of that name stays until it has ended.
  RunTranscript transcript(options.transcript, out);

  class Abort final : public methods::AbortSource {
   public:
    Abort(methods::ScriptPlayer* script, const TerminalUi* terminal) : script_(script), terminal_(terminal) {}
    // Ctrl-C, the script's abort step, or the end of the terminal's input.
    bool Requested() override {
      return InterruptGuard::Requested() || (script_ && script_->Requested()) || (terminal_ && terminal_->InputEnded());
    }

   private:
    methods::ScriptPlayer* script_;
    const TerminalUi* terminal_;
  } abort(script.get(), terminal ? &*terminal : nullptr);
  hart::ManualClock quick_clock;  // a script's run waits no time
  methods::ServiceParts parts;
  parts.ui = ui;
  parts.abort = &abort;
  parts.clock = script ? static_cast<hart::Clock*>(&quick_clock) : &hart::SystemTime();
  parts.transcript = transcript.sink();
  parts.language = Language(options);
  parts.release_code = release_code;
  parts.as_action = options.as_action;
  methods::RunResult result = c.session().Run(options.item, parts);
  return transcript.Finish(ReportRun(options.item, result, script.get(), options.script, release_code, err), err);
}

void CommonOptions(CLI::App* verb, DeviceOptions& o, bool force = true) {
  AddDeviceOptions(verb, o.device, force);
  verb->add_flag("--json", o.device.json, "print one JSON document");
}

}  // namespace

std::string Sparkline(const std::vector<double>& values) {
  static const char* kBars[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  if (values.empty()) return "";
  double lo = values[0], hi = values[0];
  for (double v : values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  std::string out;
  for (double v : values) {
    int i = hi > lo ? static_cast<int>(std::lround((v - lo) / (hi - lo) * 7)) : 3;
    out += kBars[std::clamp(i, 0, 7)];
  }
  return out;
}

void DeviceVerbs::Add(CLI::App& app) {
  identify_ = app.add_subcommand("identify", "identify the connected device (commands 0, 13, 12, 16)");
  CommonOptions(identify_, o_);

  scan_ = app.add_subcommand("scan", "poll addresses 0-15 and list the devices that answer");
  CommonOptions(scan_, o_, false);
  scan_->add_flag("--all", o_.all, "poll addresses 0-63");
  scan_->add_option("--tag", o_.tag, "find the device with this tag (command 11) instead of polling");
  scan_->add_option("--timeout", o_.timeout_ms, "how long to wait at each address, in ms")->check(CLI::Range(1, 60000));

  read_ = app.add_subcommand("read", "read variables from the device");
  CommonOptions(read_, o_);
  read_->add_option("VAR", o_.items, "variables to read")->required();

  write_ = app.add_subcommand("write", "edit variables and write them to the device");
  CommonOptions(write_, o_);
  write_->add_option("ASSIGNMENT", o_.items, "VAR=VALUE")->required();

  menu_ = app.add_subcommand("menu", "print a menu tree with the device's values");
  CommonOptions(menu_, o_);
  menu_->add_option("MENU", o_.items, "the menu (default: the online root)");
  menu_->add_option("--depth", o_.depth, "levels to show (0: all)")->check(CLI::NonNegativeNumber);
  menu_->add_flag("--offline", o_.offline, "start at the offline root");

  status_ = app.add_subcommand("status", "show the device status and the additional status (command 48)");
  CommonOptions(status_, o_);

  watch_ = app.add_subcommand("watch", "read variables periodically");
  CommonOptions(watch_, o_);
  watch_->add_option("VAR", o_.items, "variables to watch")->required();
  watch_->add_option("--interval", o_.interval_s, "seconds between readings")->check(CLI::NonNegativeNumber);
  watch_->add_option("--count", o_.count, "stop after this many readings (0: until Ctrl-C)")
      ->check(CLI::NonNegativeNumber);
  watch_->add_option("--csv", o_.csv, "also write time-stamped rows to this file");

  loop_test_ = app.add_subcommand("loop-test", "fix the loop current step by step (command 40), then leave it live");
  CommonOptions(loop_test_, o_);
  loop_test_->add_option("--current", o_.commissioning.currents, "a current to fix, in mA (default: 4, 12, 20)")
      ->allow_extra_args(false);
  loop_test_->add_flag("--yes", o_.commissioning.yes, "the loop is out of automatic control: do not ask");
  loop_test_->add_option("--hold", o_.commissioning.hold_s, "hold each current this many seconds (else: Enter)");

  reset_ = app.add_subcommand("reset", "reset the device (command 42) and wait until it answers again");
  CommonOptions(reset_, o_);
  reset_->add_flag("--yes", o_.commissioning.yes, "do not ask");
  reset_->add_option("--timeout", o_.commissioning.reset_timeout_s, "how long the restart may take, in s (30)");

  for (auto* sub : app.get_subcommands({})) {
    if (sub->get_name() == "run") {
      run_ = sub;
      AddDeviceOptions(run_, o_.device);  // --pcap only with --device
    }
  }
}

std::optional<int> DeviceVerbs::Dispatch(const Options& options, std::istream& in, std::ostream& out,
                                         std::ostream& err) {
  const bool run_on_device = run_ && *run_ && o_.device.device_given;
  const bool chosen = (identify_ && *identify_) || (scan_ && *scan_) || (read_ && *read_) || (write_ && *write_) ||
                      (menu_ && *menu_) || (status_ && *status_) || (watch_ && *watch_) ||
                      (loop_test_ && *loop_test_) || (reset_ && *reset_) || run_on_device;
  if (!chosen) {
    if (run_ && *run_ && (!o_.device.pcap.empty() || o_.device.force)) {
      return RunVerb({.err = err}, [&]() -> int {
        throw UsageError(std::string(o_.device.force ? "--force" : "--pcap") +
                         " applies to a run on a device and needs --device");
      });
    }
    return std::nullopt;
  }
  InterruptGuard interrupt;  // Ctrl-C ends a wait early
  return RunDeviceVerb(o_.device, err, kExitFailure, [&] {
    if (identify_ && *identify_) return Identify(options, o_, out, err);
    if (scan_ && *scan_) return Scan(options, o_, out, err);
    if (read_ && *read_) return Read(options, o_, out, err);
    if (write_ && *write_) return Write(options, o_, out, err);
    if (menu_ && *menu_) return Menu(options, o_, out, err);
    if (status_ && *status_) return Status(options, o_, out, err);
    if (watch_ && *watch_) return Watch(options, o_, out, err);
    if (loop_test_ && *loop_test_) return LoopTestVerb(options, o_.device, o_.commissioning, in, out, err);
    if (reset_ && *reset_) return ResetVerb(options, o_.device, o_.commissioning, in, out, err);
    return RunOnDevice(options, o_, in, out, err);
  });
}

}  // namespace gnx::ddhost
