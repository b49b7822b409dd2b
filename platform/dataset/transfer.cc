#include "platform/dataset/transfer.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <tuple>

#include "gnx/error.h"
#include "platform/error/fail.h"
#include "platform/methods/no_dialogs.h"
#include "platform/methods/runner.h"
#include "platform/methods/services.h"
#include "platform/reference/records.h"
#include "platform/text/multilang.h"

namespace gnx::dataset {
namespace {

constexpr const char* kSource = "dataset";
constexpr Failure Fail{kSource};
constexpr const char* kAbortProcess = "__GNX__abort_process";
constexpr const char* kInitDownload = "__GNX__init_download";
constexpr const char* kPreDownload = "__GNX__pre_download";
constexpr const char* kPostDownload = "__GNX__post_download";
constexpr const char* kPostUpload = "__GNX__post_upload";
// The locking value the device reported (read by the first hook) and where the hooks keep
// it for the one that puts it back.
constexpr const char* kLockingRead = "security_locking_DIAGNOSTIC";
constexpr const char* kLockingKept = "security_locking_BACKUP";

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

class NeverAbort final : public methods::AbortSource {
 public:
  bool Requested() override { return false; }
};

// The seconds since the transfer began, on the transfer's clock.
class Timer {
 public:
  explicit Timer(hart::Clock& clock) : clock_(clock), start_(clock.Now()) {}
  double Seconds() const { return std::chrono::duration<double>(clock_.Now() - start_).count(); }

 private:
  hart::Clock& clock_;
  hart::Clock::Steady start_;
};

hart::Clock& ClockOf(session::Session& s, const TransferOptions& options) {
  return options.clock ? *options.clock : s.clock();
}

// A hook: the method's errors come back as text, nothing is thrown.
std::string RunHook(session::Session& s, const char* hook, const TransferOptions& options) {
  methods::NoDialogs no_dialogs(kSource, "a transfer hook asked the user, which a transfer does not");
  NeverAbort never;
  methods::ServiceParts parts;
  parts.ui = options.ui ? options.ui : &no_dialogs;
  parts.abort = &never;
  methods::RunResult r = s.Run(hook, parts);
  return r.ok ? std::string() : hook + std::string(" failed: ") + r.error;
}

bool Current(ref::Host& host, const std::string& name) {
  ref::ValueInfo info = host.values().Info(name);
  return (info.state == ref::ValueState::kRead || info.state == ref::ValueState::kWritten) && !info.stale;
}

void Tell(const TransferOptions& options, const char* phase, int items_done, int items_total, int done, int total,
          const Timer& timer) {
  if (!options.progress) return;
  options.progress({.phase = phase,
                    .items_done = items_done,
                    .items_total = items_total,
                    .transactions_done = done,
                    .transactions_total = total,
                    .seconds = timer.Seconds()});
}

}  // namespace

std::string UtcText(std::chrono::system_clock::time_point t, bool milliseconds) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string text = buf;
  if (milliseconds) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ms));
    text += buf;
  }
  return text + "Z";
}

DeviceIdentity DeviceOf(ref::Host& host, const ModuleFacts& facts) {
  DeviceIdentity d;
  auto& v = host.values();
  d.manufacturer_id = v.Get("manufacturer_id").AsLong();
  d.manufacturer = facts.manufacturer;
  d.device_type = v.Get("device_type").AsLong();
  d.device_name = facts.device_name;
  d.device_revision = v.Get("transmitter_revision").AsLong();
  d.device_id = static_cast<std::int64_t>(v.Get("device_id").AsDouble());
  const Value tag = v.Get("tag");
  d.tag = tag.is_number() ? "" : tag.AsString();
  return d;
}

std::string KindMismatch(const DeviceIdentity& dataset, const DeviceIdentity& device) {
  auto differs = [](const char* what, const std::string& file, const std::string& dev) {
    return std::string(what) + " " + file + " in the data set, " + dev + " on the device";
  };
  auto number = [](std::int64_t v) { return std::to_string(v); };
  if (dataset.manufacturer_id != device.manufacturer_id) {
    return differs("manufacturer", session::ManufacturerCode(static_cast<std::uint32_t>(dataset.manufacturer_id)),
                   session::ManufacturerCode(static_cast<std::uint32_t>(device.manufacturer_id)));
  }
  if (dataset.device_type != device.device_type) {
    return differs("device type", number(dataset.device_type), number(device.device_type));
  }
  if (dataset.device_revision != device.device_revision) {
    return differs("device revision", number(dataset.device_revision), number(device.device_revision));
  }
  return "";
}

UploadResult Upload(session::Session& s, const ModuleFacts& facts, const TransferOptions& options) {
  Timer timer(ClockOf(s, options));
  ref::Host& host = s.host();
  UploadResult result;

  // The list, and the variables that give its units (shown with the values offline).
  std::vector<std::string> items;
  for (const auto& v : MenuVariables(host, facts.upload_menu)) items.push_back(v.name);
  result.items = static_cast<int>(items.size());
  std::vector<std::string> wanted = items;
  for (const auto& u : UnitVariables(host, items)) {
    if (!Contains(wanted, u)) wanted.push_back(u);
  }

  s.CheckDevice(options.force);  // command 0: the identity, which no later transaction reads again
  int sent = 1;
  auto items_done = [&] {
    return static_cast<int>(std::count_if(items.begin(), items.end(), [&](const auto& n) { return Current(host, n); }));
  };

  std::vector<std::string> to_read;
  for (const auto& v : wanted) {
    if (!Current(host, v)) to_read.push_back(v);
  }
  std::vector<std::string> unreadable;
  std::vector<session::PlanStep> plan = s.plans().ReadPlan(to_read, &unreadable);
  const int total = 1 + static_cast<int>(plan.size());
  Tell(options, "reading", items_done(), result.items, sent, total, timer);
  auto stopped = [&](const session::PlanStep& step, const std::string& why) {
    Fail("upload stopped after " + std::to_string(sent) + " of " + std::to_string(total) + " transactions (" +
         std::to_string(items_done()) + " of " + std::to_string(result.items) + " items read), at " + step.Describe() +
         ": " + why);
  };
  for (const auto& step : plan) {
    if (options.stop && options.stop()) stopped(step, "stopped by the user");
    try {
      s.SendStep(step);
    } catch (const Error& e) {
      stopped(step, e.description());
    }
    ++sent;
    Tell(options, "reading", items_done(), result.items, sent, total, timer);
  }

  // What a host does after reading: each variable's post-read action, then the upload hook.
  for (const auto& v : items) s.RunAction(v, "post-read", s.ActionOf(v, "post-read"), nullptr);
  if (std::string error = RunHook(s, kPostUpload, options); !error.empty()) Fail("upload: " + error);

  Dataset& d = result.dataset;
  d.device = DeviceOf(host, facts);
  d.module = {.name = facts.server_name, .version = facts.version};
  d.taken = {.at = UtcText(ClockOf(s, options).WallNow()), .from = options.from};
  layout::LayoutReader& layouts = s.layouts();
  for (const auto& name : wanted) {
    Value v = host.values().Get(name);
    if (v.empty()) {
      if (Contains(items, name)) result.missing.push_back(name);
      continue;
    }
    const auto& type = layouts.TypeOf(name);
    if (TypeName(type.type_code).empty()) continue;  // a kind of value a data set does not hold
    Entry e;
    e.type_code = type.type_code;
    e.size = TypeHasSize(type.type_code) ? type.size : 0;
    e.value = std::move(v);
    d.values[name] = std::move(e);
  }
  for (auto& [name, e] : d.values) e.text = EnumText(host, name, e.value, options.language);
  result.transactions = sent;
  result.seconds = timer.Seconds();
  return result;
}

UploadResult UploadToFile(session::Session& s, const ModuleFacts& facts, const TransferOptions& options,
                          const std::string& path) {
  UploadResult result = Upload(s, facts, options);
  WriteDatasetFile(path, result.dataset);
  return result;
}

namespace {

// Variables one transaction writes together, written in one send.
struct WriteGroup {
  session::PlanStep plan;
  std::vector<std::string> items;
};

// What a download writes: the list's items the file holds, that no place marks read-only,
// that some command writes and that are writable with the file's values current (the others
// go to `skipped`).
std::vector<WriteGroup> PlanWrites(session::Session& s, const std::vector<ListedVariable>& listed,
                                   const Dataset& dataset, std::vector<std::string>& skipped) {
  ref::Host& host = s.host();
  std::vector<WriteGroup> groups;
  methods::HostLookup quiet(host);
  for (const auto& item : listed) {
    if (!dataset.Find(item.name)) continue;
    std::optional<session::PlanStep> plan = item.read_only ? std::nullopt : s.plans().WritePlan(item.name);
    auto def = host.Variable(item.name);
    const bool writable = plan && def && !(def->handling_write && !*def->handling_write);
    if (!writable) {
      skipped.push_back(item.name);
      continue;
    }
    auto same = std::find_if(groups.begin(), groups.end(), [&](const WriteGroup& g) {
      return g.plan.number == plan->number && g.plan.transaction == plan->transaction &&
             g.plan.index_variable == plan->index_variable && SameValue(g.plan.index_value, plan->index_value);
    });
    if (same == groups.end()) {
      groups.push_back({*plan, {item.name}});
    } else {
      same->items.push_back(item.name);
    }
  }
  return groups;
}

// What a write carries besides its items (unit codes the file does not hold) must be as the
// device has it: read it. The hooks and those reads may have stored the device's values of
// variables the file holds (the locking, the value beside a unit); the writes send the
// file's, so they are loaded again.
void ReadWhatTheWritesCarry(session::Session& s, const Dataset& dataset, const std::vector<WriteGroup>& groups) {
  ref::Host& host = s.host();
  std::vector<std::string> others;
  for (const auto& g : groups) {
    for (const auto& v : g.plan.request) {
      if (v != g.plan.index_variable && !dataset.Find(v) && !Contains(others, v) && !Current(host, v) &&
          s.plans().Readable(v)) {
        others.push_back(v);
      }
    }
  }
  for (const auto& step : s.plans().ReadPlan(others, nullptr)) s.SendStep(step);
  LoadValues(host, dataset);
}

// Writes one group; the failure's text, "" when the device took it. Warnings go to `result`.
std::string WriteGroupOf(session::Session& s, const WriteGroup& g, const TransferOptions& options,
                         DownloadResult& result) {
  try {
    ++result.transactions;
    engine::Outcome out = s.SendStep(g.plan);  // throws for a refusal, naming the code
    result.device_status |= out.status.device_status;
    if (out.response_type == kDataEntryWarning || out.response_type == kMiscWarning) {
      layout::CommandLayout layout = s.layouts().Read(g.plan.number, g.plan.transaction);
      std::string text = text::Select(layout.CodeText(out.status.response_code), options.language);
      for (const auto& item : g.items) result.warnings.push_back(std::string(item).append(": ").append(text));
    }
  } catch (const Error& e) {
    return e.description();
  }
  return {};
}

// The download's hooks around the writes, and how it ends.
class DownloadRun {
 public:
  DownloadRun(session::Session& s, const TransferOptions& options, DownloadResult& result,
              const std::vector<std::string>& planned)
      : s_(s), host_(s.host()), options_(options), result_(result), planned_(planned) {}

  // A stale stop from an earlier transfer must not stop this one: the first hook only ever
  // sets the value to 1.
  void ClearStop() { host_.values().Set(kAbortProcess, Value(std::int16_t{0})); }

  // True when the device's hook asked to stop the download.
  bool StoppedByHook() {
    const Value v = host_.values().Get(kAbortProcess);
    if (v.AsLong() == 0) return false;
    result_.abort_value = v.AsLong();
    result_.stopped = s_.Show(kAbortProcess).text;
    if (result_.stopped.empty()) result_.stopped = "the device refused the download (" + v.AsString() + ")";
    result_.not_written = planned_;
    return true;
  }

  // Runs `hook`; false (and the download stopped, nothing written) when it failed.
  bool Hook(const char* hook) {
    std::string error = RunHook(s_, hook, options_);
    if (error.empty()) return true;
    result_.stopped = error;
    result_.not_written = planned_;
    return false;
  }

  // The last hook puts the device's locking back.
  void Restore() {
    if (std::string error = RunHook(s_, kPostDownload, options_); !error.empty()) {
      result_.stopped += (result_.stopped.empty() ? "" : "; ") + error + " (the device's software locking may be open)";
      result_.complete = false;
    }
  }

  // Stops before writing all: what was not written yet, then the locking back.
  void StopAt(std::string why) {
    result_.stopped = std::move(why);
    for (const auto& item : planned_) {
      if (!Contains(result_.written, item)) result_.not_written.push_back(item);
    }
    Restore();
  }

 private:
  session::Session& s_;
  ref::Host& host_;
  const TransferOptions& options_;
  DownloadResult& result_;
  const std::vector<std::string>& planned_;
};

}  // namespace

DownloadResult Download(session::Session& s, const ModuleFacts& facts, const Dataset& dataset,
                        const TransferOptions& options) {
  Timer timer(ClockOf(s, options));
  ref::Host& host = s.host();
  DownloadResult result;
  auto finish = [&]() -> DownloadResult {
    result.seconds = timer.Seconds();
    return result;
  };

  s.CheckDevice(options.force);
  // The device's kind, from command 0 (the tag is not needed for the comparison).
  DeviceIdentity device = DeviceOf(host, facts);
  if (std::string why = KindMismatch(dataset.device, device); !why.empty() && !options.force) {
    Fail("the data set belongs to another kind of device: " + why + " (--force to go on)");
  }

  LoadValues(host, dataset);
  const std::vector<WriteGroup> groups = PlanWrites(s, MenuVariables(host, facts.upload_menu), dataset, result.skipped);
  std::vector<std::string> planned;
  for (const auto& g : groups) planned.insert(planned.end(), g.items.begin(), g.items.end());

  DownloadRun run(s, options, result, planned);
  run.ClearStop();
  if (!run.Hook(kInitDownload) || run.StoppedByHook()) return finish();
  // The locking value the device has, kept for the last hook before the release code can
  // reach the device: should the next hook fail after releasing, the locking still goes back.
  host.values().Set(kLockingKept, host.values().Get(kLockingRead));
  if (!run.Hook(kPreDownload)) {
    run.Restore();
    return finish();
  }
  if (run.StoppedByHook()) return finish();

  const int total = static_cast<int>(groups.size());
  const int items_total = static_cast<int>(planned.size());
  int done = 0;
  int items_done = 0;
  Tell(options, "writing", 0, items_total, 0, total, timer);
  try {
    ReadWhatTheWritesCarry(s, dataset, groups);
  } catch (const Error& e) {
    result.stopped = "reading what the writes carry failed: " + e.description();
    result.not_written = planned;
    run.Restore();
    return finish();
  }
  for (const auto& g : groups) {
    const std::string what = g.items.size() == 1 ? "`" + g.items.front() + "`" : "`" + g.items.front() + "` and others";
    if (options.stop && options.stop()) {
      run.StopAt("stopped by the user before writing " + what);
      return finish();
    }
    if (std::string failure = WriteGroupOf(s, g, options, result); !failure.empty()) {
      run.StopAt(std::string("writing ").append(what).append(" failed: ").append(failure));
      return finish();
    }
    result.written.insert(result.written.end(), g.items.begin(), g.items.end());
    items_done += static_cast<int>(g.items.size());
    ++done;
    Tell(options, "writing", items_done, items_total, done, total, timer);
  }
  result.complete = true;
  run.Restore();
  return finish();
}

}  // namespace gnx::dataset
