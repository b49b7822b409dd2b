// Commissioning at the device: the technician's loop test, a device reset waited out, and
// finding a device by its tag. Each checks what the device answers, never what a session
// remembers.
//
//   commissioning::LoopTestResult r = commissioning::LoopTest(session, {
//       .confirm = [] { return AskYesNo("Is the loop out of automatic control?"); },
//       .report = [](const commissioning::LoopStep& s) { Print(s); },
//       .hold = [](const commissioning::LoopStep&) { return WaitForEnter(); }},
//       {.currents = {4, 12, 20}, .aborted = ctrl_c});
//   commissioning::ResetResult reset = commissioning::Reset(session, {.aborted = ctrl_c});
//   commissioning::FindResult found = commissioning::FindByTag(transport, "PT-101", {});
//
// A loop test always leaves fixed-current mode (command 40 with 0 mA) once it has sent a
// current, whichever way it ends: after the last step, at an abort, after a failure, when a
// callback throws. The result says whether the device confirmed it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hart/clock.h"
#include "hart/frame.h"
#include "hart/identity.h"
#include "hart/transport.h"
#include "platform/session/session.h"

namespace gnx::commissioning {

// ---- Loop test: the loop current set by hand, step by step (command 40) ----

// What command 40 takes: a current of the output's range, or 0 mA for "leave fixed-current
// mode" (the range the module gives the simulated current and the device enforces).
inline constexpr double kLowestFixedCurrent = 3.6;  // mA
inline constexpr double kHighestFixedCurrent = 22.5;
inline constexpr double kLeaveFixedCurrent = 0;

// 4, 12 and 20 mA: the bottom, middle and top of the range.
std::vector<double> DefaultLoopCurrents();

// One step as the device answers it.
struct LoopStep {
  int index = 0;                   // from 0
  double requested_ma = 0;         // the current asked for
  double fixed_ma = 0;             // what the command 40 reply reports
  double loop_ma = 0;              // command 2: the loop current
  double percent_range = 0;        // command 2: percent of range
  std::uint8_t device_status = 0;  // of the command 2 reply
  bool fixed = false;              // device status bit 0x08 in that reply
};

enum class LoopEnd {
  kCompleted,  // every step done
  kDeclined,   // the confirmation was refused: nothing was sent
  kAborted,    // the abort check asked to end (Ctrl-C, end of input, SIGTERM)
  kStopped,    // the hold callback ended it
  kFailed,     // the device refused or did not answer, or a callback threw
};
const char* LoopEndName(LoopEnd end);  // "completed", "declined", ...

// Leaving fixed-current mode.
struct LoopExit {
  bool attempted = false;  // a current was sent, so the test left fixed-current mode
  bool confirmed = false;  // the device's last reply shows the loop current is no longer fixed
  int attempts = 0;        // command 40 with 0 mA sent this many times
  bool live_read = false;  // command 2 answered after the exit; the three values below are its
  double loop_ma = 0;
  double percent_range = 0;
  std::uint8_t device_status = 0;  // of the last reply (command 2, else command 40)
  std::string error;               // why it is not confirmed; empty when it is
  std::vector<std::string> notes;  // attempts that failed, a refusal the device answered
};

struct LoopTestResult {
  LoopEnd end = LoopEnd::kCompleted;
  std::vector<LoopStep> steps;  // the steps the device answered
  std::string error;            // why it failed or ended early
  LoopExit exit;
  // Completed, and the device is back on its live current.
  bool ok() const { return end == LoopEnd::kCompleted && exit.confirmed; }
};

struct LoopTestCallbacks {
  // "Is the loop out of automatic control?" Asked before anything is sent; false ends the test
  // with nothing sent, and so does an exception, which passes through. Required.
  std::function<bool()> confirm;
  // Told each step once the device has answered it.
  std::function<void(const LoopStep&)> report;
  // After each step, the last one too, while the current stands (Enter on a terminal, or a
  // fixed time: TimedHold); false ends the test. Empty: go on at once.
  std::function<bool(const LoopStep&)> hold;
};

struct LoopTestOptions {
  std::vector<double> currents = DefaultLoopCurrents();
  hart::AbortCheck aborted;  // the session's, polled before each step and in every wait
  std::string language = "en";
  int exit_attempts = 3;  // command 40 with 0 mA, each bounded by the engine's timeout and retries
};

// Throws gnx::Error naming the current for an empty list or a current outside
// kLowestFixedCurrent..kHighestFixedCurrent (0 mA is no step: it leaves fixed-current mode).
void CheckLoopCurrents(const std::vector<double>& currents);

// The loop test on the session's device. Throws gnx::Error only before anything is sent
// (bad currents, no confirmation callback); every later end is in the result.
LoopTestResult LoopTest(session::Session& session, const LoopTestCallbacks& callbacks,
                        const LoopTestOptions& options = {});

// A hold that keeps each current `duration` on `clock`; false (end the test) when the abort
// check asks.
std::function<bool(const LoopStep&)> TimedHold(std::chrono::milliseconds duration, hart::Clock& clock,
                                               hart::AbortCheck aborted);

// ---- Reset (command 42) and the device's restart waited out ----

struct ResetOptions {
  std::chrono::milliseconds deadline{30000};     // from sending command 42
  std::chrono::milliseconds poll_interval{500};  // between two polls
  std::chrono::milliseconds poll_timeout{0};     // each request; 0: the engine's timeout
  hart::AbortCheck aborted;                      // polled in every wait
  hart::Clock* clock = nullptr;                  // hart::SystemTime() when null
  std::string language = "en";
};

struct ResetResult {
  std::chrono::milliseconds took{0};  // from sending command 42 to the device's first normal answer
  bool reset_answered = true;         // command 42 got its reply (a device may restart before)
  int polls = 0;                      // command 0 polls sent
  int busy_replies = 0;               // answers "busy" (response code 32) while it restarted
  int silent_polls = 0;               // polls without an answer
  std::uint8_t device_status = 0;     // of the answer to command 0 that ended the wait
  bool cold_start = false;            // a reply after the reset carried bit 0x20
  hart::Identity identity;            // as command 0 answers it after the reset
};

// Command 42 to the session's device, then command 0 to its polling address until the device
// answers normally (response code 0) again, and a read (command 13) it answers without
// "busy", which is when it takes commands again. Throws gnx::Error when the device refuses
// the reset, when it does not answer normally before the deadline, when another device
// answers, when no reply came to command 42 and the device shows no cold start, and at an
// abort.
ResetResult Reset(session::Session& session, const ResetOptions& options = {});

// ---- Find a device by its tag (command 11) ----

inline constexpr std::size_t kTagCharacters = 8;

struct FindOptions {
  hart::MasterRole master = hart::MasterRole::kPrimary;
  std::chrono::milliseconds timeout{2000};  // each attempt
  int attempts = 2;                         // a lost reply is tried again
  hart::AbortCheck aborted;
};

struct FindResult {
  bool found = false;  // false: no device answered, so none has the tag
  std::string tag;     // as sent: upper case, without the padding
  hart::Identity identity;
  std::uint8_t device_status = 0;
  int attempts = 0;
};

// The tag as command 11 carries it: upper case, trailing blanks dropped (the padding adds
// them again). Throws gnx::Error for a tag that is empty or blank, longer than 8 characters
// or has a character packed ASCII cannot carry.
std::string CheckTag(const std::string& tag);

// Command 11 by long frame to the broadcast address, the tag packed (8 characters,
// blank-padded, upper case). The device with this tag answers with its identity; no answer
// within the attempts is `found == false`. Throws gnx::Error at an abort, a link error, a
// malformed reply or a refusal (an error response code).
FindResult FindByTag(hart::Transport& transport, const std::string& tag, const FindOptions& options = {});

}  // namespace gnx::commissioning
