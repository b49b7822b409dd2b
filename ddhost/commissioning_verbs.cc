#include "ddhost/commissioning_verbs.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>

#include "ddhost/change_log.h"
#include "ddhost/interrupt.h"
#include "ddhost/output.h"
#include "gnx/error.h"
#include "platform/session/commissioning.h"

namespace gnx::ddhost {
namespace {

std::string Milliamps(double ma) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f mA", ma);
  return buf;
}

std::string Percent(double percent) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f %%", percent);
  return buf;
}

std::string CurrentsText(const std::vector<double>& currents) {
  std::string s;
  for (double c : currents) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", c);
    s += (s.empty() ? "" : ", ") + std::string(buf);
  }
  return s + " mA";
}

struct Device {
  std::unique_ptr<host::LoadedModule> module;
  std::unique_ptr<ref::Host> host;
  DeviceLink link;
};

Device Open(const Options& options, DeviceChoice& choice, std::ostream& err) {
  Device d;
  d.module = LoadModule(options);
  d.host = std::make_unique<ref::Host>(&d.module->data_model());
  d.host->InitAll();
  d.link = OpenDevice(options, choice, *d.host, {.aborted = [] { return InterruptGuard::Requested(); }}, err);
  return d;
}

Json StepJson(const commissioning::LoopStep& s) {
  return {{"requested", s.requested_ma},     {"fixed", s.fixed_ma},
          {"loopCurrent", s.loop_ma},        {"percentRange", s.percent_range},
          {"deviceStatus", s.device_status}, {"loopCurrentFixed", s.fixed}};
}

Json LoopTestJson(const std::string& address, const std::vector<double>& currents,
                  const commissioning::LoopTestResult& r, const std::string& why) {
  Json steps = Json::array();
  for (const auto& s : r.steps) steps.push_back(StepJson(s));
  Json exit = {{"attempted", r.exit.attempted},
               {"confirmed", r.exit.confirmed},
               {"attempts", r.exit.attempts},
               {"loopCurrent", r.exit.live_read ? Json(r.exit.loop_ma) : Json(nullptr)},
               {"percentRange", r.exit.live_read ? Json(r.exit.percent_range) : Json(nullptr)},
               {"deviceStatus", r.exit.device_status},
               {"error", r.exit.error.empty() ? Json(nullptr) : Json(r.exit.error)}};
  return {{"schema", "ddhost-loop-test/1"},
          {"device", address},
          {"currents", currents},
          {"end", commissioning::LoopEndName(r.end)},
          {"error", why.empty() ? Json(nullptr) : Json(why)},
          {"steps", steps},
          {"exit", exit}};
}

}  // namespace

bool Confirm(const std::string& question, bool yes, std::istream& in, std::ostream& out) {
  if (yes) return true;
  out << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(in, answer)) {
    out << "\n";
    return false;
  }
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

int LoopTestVerb(const Options& options, DeviceChoice& device, const CommissioningOptions& c, std::istream& in,
                 std::ostream& out, std::ostream& err) {
  const std::vector<double> currents = c.currents.empty() ? commissioning::DefaultLoopCurrents() : c.currents;
  try {
    commissioning::CheckLoopCurrents(currents);
  } catch (const Error& e) {
    throw UsageError(e.description());
  }
  if (c.hold_s && !(*c.hold_s >= 0 && std::isfinite(*c.hold_s))) throw UsageError("--hold must be 0 or more seconds");
  Device d = Open(options, device, err);
  const bool people = !device.json;
  std::ostream& talk = people ? out : err;  // questions never go into a JSON document

  bool input_ended = false;
  commissioning::LoopTestCallbacks callbacks;
  callbacks.confirm = [&] {
    return Confirm(
        "The loop current will be fixed at " + CurrentsText(currents) + ". Is the loop out of automatic control?",
        c.yes, in, talk);
  };
  callbacks.report = [&](const commissioning::LoopStep& s) {
    if (!people) return;
    out << "step " << s.index + 1 << " of " << currents.size() << ": fixed at " << Milliamps(s.fixed_ma)
        << "; the device reports " << Milliamps(s.loop_ma) << ", " << Percent(s.percent_range) << " of range\n"
        << std::flush;
  };
  if (c.hold_s) {
    callbacks.hold = commissioning::TimedHold(std::chrono::milliseconds(std::llround(*c.hold_s * 1000)),
                                              hart::SystemTime(), [] { return InterruptGuard::Requested(); });
  } else {
    // Enter between steps; the prompt only where someone types the answer.
    const bool terminal = &in == &std::cin && isatty(STDIN_FILENO);
    callbacks.hold = [&, terminal](const commissioning::LoopStep& s) {
      const bool last = static_cast<std::size_t>(s.index) + 1 == currents.size();
      if (terminal) talk << (last ? "Enter to end the loop test: " : "Enter for the next current: ") << std::flush;
      std::string line;
      if (std::getline(in, line)) return true;
      input_ended = !InterruptGuard::Requested();
      if (terminal) talk << "\n";
      return false;
    };
  }
  commissioning::LoopTestOptions lo;
  lo.currents = currents;
  lo.aborted = [] { return InterruptGuard::Requested(); };
  lo.language = Language(options);
  commissioning::LoopTestResult r = commissioning::LoopTest(*d.link.session, callbacks, lo);

  const std::string done = std::to_string(r.steps.size()) + " of " + std::to_string(currents.size()) + " steps";
  std::string why;
  switch (r.end) {
    case commissioning::LoopEnd::kCompleted:
      break;
    case commissioning::LoopEnd::kDeclined:
      why = "the loop test was not confirmed; nothing was sent";
      break;
    case commissioning::LoopEnd::kAborted:
      why = "the loop test was interrupted after " + done;
      break;
    case commissioning::LoopEnd::kStopped:
      why = "the loop test ended after " + done + (input_ended ? " (end of input)" : "");
      break;
    case commissioning::LoopEnd::kFailed:
      why = "the loop test failed after " + done + ": " + r.error;
      break;
  }
  const bool stuck = r.exit.attempted && !r.exit.confirmed;
  std::optional<Json> json;
  if (device.json) {
    // Said after the lines on standard error: a lost output must not hide a stuck loop current.
    json = LoopTestJson(d.link.address, currents, r, why);
  } else if (r.exit.attempted && r.exit.confirmed && r.exit.live_read) {
    out << "loop current live again: " << Milliamps(r.exit.loop_ma) << ", " << Percent(r.exit.percent_range)
        << " of range\n";
  } else if (r.exit.attempted && r.exit.confirmed) {
    out << "loop current live again\n";
  }
  if (!why.empty()) err << "ddhost: " << why << "\n";
  if (stuck) {
    err << "ddhost: the device did not confirm that it left fixed-current mode (" << r.exit.error
        << "): its loop current may still be fixed; check it before the loop goes back to automatic control\n";
  }
  if (json) WriteJson(out, WithHistory(*json, options));
  return r.ok() ? kExitOk : kExitFailure;
}

int ResetVerb(const Options& options, DeviceChoice& device, const CommissioningOptions& c, std::istream& in,
              std::ostream& out, std::ostream& err) {
  if (!(c.reset_timeout_s > 0 && std::isfinite(c.reset_timeout_s))) {
    throw UsageError("--timeout must be more than 0 seconds");
  }
  Device d = Open(options, device, err);
  std::ostream& talk = device.json ? err : out;
  if (!Confirm("Reset the device? It restarts and does not answer for a while.", c.yes, in, talk)) {
    err << "ddhost: the reset was not confirmed; nothing was sent\n";
    return kExitFailure;
  }
  commissioning::ResetOptions ro;
  ro.deadline = std::chrono::milliseconds(std::llround(c.reset_timeout_s * 1000));
  ro.aborted = [] { return InterruptGuard::Requested(); };
  ro.language = Language(options);
  commissioning::ResetResult r = commissioning::Reset(*d.link.session, ro);
  const double seconds = static_cast<double>(r.took.count()) / 1000.0;
  if (device.json) {
    WriteJson(out, WithHistory({{"schema", "ddhost-reset/1"},
                                {"device", d.link.address},
                                {"seconds", std::round(seconds * 1000) / 1000},
                                {"resetAnswered", r.reset_answered},
                                {"polls", r.polls},
                                {"busyReplies", r.busy_replies},
                                {"silentPolls", r.silent_polls},
                                {"deviceStatus", r.device_status},
                                {"coldStart", r.cold_start}},
                               options));
  } else {
    char took[32];
    std::snprintf(took, sizeof took, "%.1f s", seconds);
    out << "device reset: it answers again after " << took;
    if (const std::string status = DeviceStatusText(r.device_status); !status.empty()) out << " (" << status << ")";
    out << "\n";
  }
  return kExitOk;
}

}  // namespace gnx::ddhost
