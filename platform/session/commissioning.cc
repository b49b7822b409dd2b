/*
 * Runs three commissioning procedures against a HART device: a loop test that fixes the output
 * current at each requested value and reads the live current back, a reset followed by polling
 * until the same device answers normally again, and a broadcast search for a device by its tag.
 * The loop test goes through the session's engine with the module's command layouts, and the
 * accepted outcomes are stored there. Reset and find-by-tag exchange raw frames through Ask. A
 * FixedCurrentGuard is armed before the first fixed-current send, so command 40 with the leave
 * value is sent once, by Leave or from the guard's destructor.
 */
#include "platform/session/commissioning.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "gnx/error.h"
#include "hart/codec.h"
#include "hart/error.h"
#include "hart/status.h"
#include "platform/engine/wire.h"
#include "platform/error/fail.h"
#include "platform/layout/layout.h"
#include "platform/text/multilang.h"

namespace gnx::commissioning {
namespace {

using std::chrono::milliseconds;

// Commands 40, 2 and 42 get their layouts from the session's layout store; commands 0, 13 and 11
// are built as raw frames.
constexpr std::uint8_t kFixedCurrentCommand = 40;
constexpr std::uint8_t kLoopCurrentCommand = 2;
constexpr std::uint8_t kResetCommand = 42;
constexpr std::uint8_t kIdentifyCommand = 0;
constexpr std::uint8_t kReadTagCommand = 13;
constexpr std::uint8_t kTagCommand = 11;
constexpr std::uint8_t kBusy = hart::response_code::kBusy;

// kLoopTestFailed is for refused transactions; kBadLoopTest and kBadTag carry kErrInvalidArg and
// are for invalid caller input.
constexpr Failure kLoopTestFailed{"loop test"};
constexpr Failure kBadLoopTest{"loop test", kErrInvalidArg};
constexpr Failure kBadTag{"tag", kErrInvalidArg};

// %g keeps the text short: 4 gives "4 mA" and 3.6 gives "3.6 mA".
std::string Milliamps(double ma) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g mA", ma);
  return buf;
}

std::string HexByte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

std::string Seconds(milliseconds d) {
  char buf[32];
  // Milliseconds are shown as seconds, so 1500 ms gives "1.5 s".
  std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(d.count()) / 1000.0);
  return buf;
}

// One line for an exception: a gnx::Error's description, else what() says.
std::string Describe(const std::exception& e) {
  if (const auto* g = dynamic_cast<const Error*>(&e)) return g->description();
  return e.what();
}

// The module's text of a response code in `language`, else the common text.
std::string CodeText(const layout::CommandLayout& layout, std::uint8_t code, const std::string& language) {
  // The module's text is trimmed of spaces at both ends. A text that is empty or all spaces falls
  // back to the common description.
  std::string text = text::Select(layout.CodeText(code), language);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  return text.empty() ? hart::DescribeResponseCode(code) : text;
}

// "response code 11 (In multidrop mode)" / "communication error 0x90 (framing error)".
std::string Refusal(const layout::CommandLayout& layout, const hart::ReplyStatus& status, const std::string& language) {
  // With a communication error the second byte is not a response code. The first status byte is
  // shown in hex with its decoded comm status instead.
  if (status.comm_error) {
    return "communication error " + HexByte(status.FirstByte()) + " (" + hart::DescribeCommStatus(status.comm_status) +
           ")";
  }
  return "response code " + std::to_string(status.response_code) + " (" +
         CodeText(layout, status.response_code, language) + ")";
}

// The value of the reply's data field `position` (0: the first after the two status bytes)
// in an outcome, NaN when the layout has none there.
double ReplyValue(const layout::CommandLayout& layout, const engine::Outcome& out, std::size_t position) {
  // Reply fields are skipped until their widths add up to the status bytes. With a one-byte
  // response code and a one-byte device status, first ends at 2, and position counts from there.
  std::size_t first = 0;
  for (std::size_t bytes = 0; first < layout.reply.size() && bytes < hart::kReplyStatusBytes; ++first) {
    bytes += engine::FieldWidth(layout.reply[first]);
  }
  // A position past the layout's fields gives NaN rather than an error. So does a field with no
  // variable name or no received value.
  if (first + position >= layout.reply.size()) return std::nan("");
  const std::string& name = layout.reply[first + position].variable;
  // The value is looked up by variable name among what the outcome received, and the first match
  // wins.
  for (const auto& [n, v] : out.received) {
    if (n == name && !name.empty()) return v.AsDouble();
  }
  return std::nan("");
}

// Command 40 with `ma`, or command 2, through the session's engine with the module's layout.
// Nothing is stored.
engine::Outcome Transact(session::Session& s, std::uint8_t command, std::optional<double> ma,
                         const hart::AbortCheck& aborted, layout::CommandLayout& layout) {
  // layout is an out-parameter so the caller can describe a refusal with the command's name and
  // its code texts.
  layout = s.layouts().Read(command);
  std::string current_variable;
  // Only the last named reference field of the request has its value replaced by ma. For command
  // 2, ma is nullopt and every field is read from the host's values.
  for (const layout::Field& f : layout.request) {
    if (f.kind == layout::FieldKind::kReference && !f.variable.empty()) current_variable = f.variable;
  }
  auto& values = s.host().values();
  return s.engine().Transact(
      layout,
      [&](const std::string& name) {
        // The current is substituted only in the request; the host's stored value is left as it
        // is.
        if (ma && name == current_variable) return Value(static_cast<float>(*ma));
        return values.Get(name);
      },
      aborted);
}

// The same, and an error unless the device accepted it; stored when it did.
engine::Outcome Accepted(session::Session& s, std::uint8_t command, std::optional<double> ma,
                         const hart::AbortCheck& aborted, const std::string& language, layout::CommandLayout& layout) {
  engine::Outcome out = Transact(s, command, ma, aborted, layout);
  // A communication error, or data the device did not accept, fails the loop test with the
  // command, the current and the refusal. Only an accepted outcome reaches Store.
  if (out.comm_error() || !out.data_accepted()) {
    kLoopTestFailed("command " + std::to_string(command) + " (" + layout.name + ")" +
                    (ma ? " with " + Milliamps(*ma) : "") + ": " + Refusal(layout, out.status, language));
  }
  s.engine().Store(out);
  return out;
}

// Leaves fixed-current mode once armed: by Leave, or at the latest when it goes out of scope.
// No abort check: an abort is what often brings it here, and each send is bounded by the
// engine's timeout and retries.
class FixedCurrentGuard {
 public:
  // Keeps references to the session and the options, so both must outlive the guard.
  FixedCurrentGuard(session::Session& s, const LoopTestOptions& o) : s_(s), o_(o) {}
  // Calls Leave only while still armed. Any exception is swallowed because this may run while
  // LoopTest is unwinding.
  ~FixedCurrentGuard() {
    if (!armed_) return;
    try {
      Leave();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor that unwinds already carries an error
    }
  }
  FixedCurrentGuard(const FixedCurrentGuard&) = delete;
  FixedCurrentGuard& operator=(const FixedCurrentGuard&) = delete;

  void Arm() { armed_ = true; }

  // Disarming first means a second call, or the destructor after an explicit Leave, returns an
  // exit with attempted unset.
  LoopExit Leave() {
    LoopExit exit;
    if (!armed_) return exit;
    armed_ = false;
    exit.attempted = true;
    std::optional<std::uint8_t> last_status;
    std::vector<std::string>& notes = exit.notes;
    // At least one attempt is made even when exit_attempts is zero or negative.
    const int attempts = std::max(1, o_.exit_attempts);
    for (int i = 1; i <= attempts; ++i) {
      exit.attempts = i;
      layout::CommandLayout layout;
      try {
        engine::Outcome out = Transact(s_, kFixedCurrentCommand, kLeaveFixedCurrent, {}, layout);
        // Only communication errors and exceptions lead to another attempt. Any other answer ends
        // the loop, because it carries a device status.
        if (out.comm_error()) {
          notes.push_back("attempt " + std::to_string(i) + ": " + Refusal(layout, out.status, o_.language));
          continue;
        }
        // last_status is taken from any answer without a communication error, whether or not its
        // data was accepted.
        last_status = out.status.device_status;
        if (out.data_accepted()) {
          s_.engine().Store(out);
        } else {
          // An answer all the same: the device status it carries says whether the current is fixed.
          notes.push_back("command 40 with 0 mA: " + Refusal(layout, out.status, o_.language));
        }
        break;
      } catch (const std::exception& e) {
        notes.push_back("attempt " + std::to_string(i) + ": " + Describe(e));
      }
    }
    // The live current, and the device's own word on whether it is still fixed.
    try {
      // Command 2 is sent once however the attempts went. Its device status, when it comes,
      // replaces the one from command 40 as the later word.
      layout::CommandLayout layout;
      engine::Outcome out = Transact(s_, kLoopCurrentCommand, std::nullopt, {}, layout);
      if (!out.comm_error()) last_status = out.status.device_status;
      if (out.data_accepted()) {
        s_.engine().Store(out);
        exit.live_read = true;
        exit.loop_ma = ReplyValue(layout, out, 0);
        exit.percent_range = ReplyValue(layout, out, 1);
      }
    } catch (const std::exception& e) {
      notes.push_back("reading the loop current after the exit: " + Describe(e));
    }
    std::string joined;
    for (const auto& n : notes) joined += (joined.empty() ? "" : "; ") + n;
    // There are three outcomes. No answer at all leaves device_status unset and gives an error. A
    // still-set fixed-current bit gives an error with the status in hex. Otherwise the exit is
    // confirmed. The notes are joined with "; ".
    if (!last_status) {
      exit.error = "the device did not answer: it may still hold the loop current fixed (" + joined + ")";
    } else if ((*last_status & hart::kLoopCurrentFixed) != 0) {
      exit.device_status = *last_status;
      exit.error = "the device still reports a fixed loop current (device status " + HexByte(*last_status) + ")" +
                   (joined.empty() ? "" : ": " + joined);
    } else {
      exit.device_status = *last_status;
      exit.confirmed = true;
    }
    return exit;
  }

 private:
  session::Session& s_;
  const LoopTestOptions& o_;
  bool armed_ = false;
};

// One frame exchange, checked as the engine checks a reply; nullopt when no reply came (or
// one with a bad checksum, which a line loses the same way). Throws at an abort, a link
// error and a reply that does not answer the request.
std::optional<hart::Frame> Ask(hart::Transport& transport, const hart::Frame& request, milliseconds timeout,
                               const hart::AbortCheck& aborted, const Failure& fail) {
  const std::string what = "command " + std::to_string(request.command);
  // The abort check comes before anything is encoded or sent.
  if (aborted && aborted()) fail(what + ": aborted");
  std::vector<std::uint8_t> bytes = hart::EncodeFrame(request);
  hart::TransferResult r = transport.Transfer(bytes, timeout, aborted);
  // An abort or a link error fails. No reply returns nullopt, so the caller may poll or ask again.
  switch (r.status) {
    case hart::TransferStatus::kAborted:
      fail(what + ": aborted");
    case hart::TransferStatus::kLinkError:
      fail(what + ": " + transport.Describe() + ": " + r.error);
    case hart::TransferStatus::kNoReply:
      return std::nullopt;
    case hart::TransferStatus::kReply:
      break;
  }
  hart::Frame reply;
  try {
    reply = hart::DecodeFrame(r.frame);
  } catch (const hart::Error& e) {
    // A bad checksum counts as no reply, while any other decode error fails.
    if (e.code() == hart::ErrorCode::kBadChecksum) return std::nullopt;
    fail("the reply to " + what + " is malformed: " + e.what());
  }
  // ReplyMismatch returns empty text when the reply answers the request.
  if (std::string why = hart::ReplyMismatch(request, reply); !why.empty()) {
    fail("the reply to " + what + " " + why);
  }
  return reply;
}

}  // namespace

// ---- loop test ----

std::vector<double> DefaultLoopCurrents() { return {4, 12, 20}; }

const char* LoopEndName(LoopEnd end) {
  switch (end) {
    case LoopEnd::kCompleted:
      return "completed";
    case LoopEnd::kDeclined:
      return "declined";
    case LoopEnd::kAborted:
      return "aborted";
    case LoopEnd::kStopped:
      return "stopped";
    case LoopEnd::kFailed:
      return "failed";
  }
  // Any value outside the listed enumerators gives "?".
  return "?";
}

// The leave value is rejected first with its own message. Every other current must lie within the
// fixed-current range inclusive, and the negated comparison also rejects NaN.
void CheckLoopCurrents(const std::vector<double>& currents) {
  if (currents.empty()) kBadLoopTest("no current to set");
  for (double ma : currents) {
    if (ma == kLeaveFixedCurrent) {
      kBadLoopTest("0 mA is no step (it leaves fixed-current mode); a step is " + Milliamps(kLowestFixedCurrent) +
                   " to " + Milliamps(kHighestFixedCurrent));
    }
    if (!(ma >= kLowestFixedCurrent && ma <= kHighestFixedCurrent)) {
      kBadLoopTest("the current " + Milliamps(ma) + " is outside " + Milliamps(kLowestFixedCurrent) + " to " +
                   Milliamps(kHighestFixedCurrent));
    }
  }
}

// Validation and confirmation come before any send. A declined confirmation returns with no steps,
// and since the guard does not exist yet, no exit is sent.
LoopTestResult LoopTest(session::Session& session, const LoopTestCallbacks& callbacks, const LoopTestOptions& options) {
  CheckLoopCurrents(options.currents);
  if (!callbacks.confirm) kBadLoopTest("no confirmation that the loop may be moved");
  LoopTestResult result;
  const hart::AbortCheck& aborted = options.aborted;
  auto abort_asked = [&] { return aborted && aborted(); };

  if (!callbacks.confirm()) {
    result.end = LoopEnd::kDeclined;
    result.error = "the loop is not out of automatic control: nothing was sent";
    return result;
  }
  FixedCurrentGuard guard(session, options);
  try {
    // Connects only when the engine has no identity yet.
    if (!session.engine().identity()) session.engine().Connect(aborted);
    for (std::size_t i = 0; i < options.currents.size(); ++i) {
      // The abort check runs before each step, so an abort between steps sends no further current.
      if (abort_asked()) {
        result.end = LoopEnd::kAborted;
        result.error = "aborted before the step to " + Milliamps(options.currents[i]);
        break;
      }
      LoopStep step;
      step.index = static_cast<int>(i);
      step.requested_ma = options.currents[i];
      layout::CommandLayout layout;
      // The guard is armed before the send so that the exit is attempted even if command 40
      // throws, because the device may already hold the current.
      guard.Arm();  // from the first current sent on, the exit is due
      engine::Outcome fixed =
          Accepted(session, kFixedCurrentCommand, step.requested_ma, aborted, options.language, layout);
      // fixed_ma is the first reply field of command 40. loop_ma and percent_range are the first
      // two fields of command 2.
      step.fixed_ma = ReplyValue(layout, fixed, 0);
      engine::Outcome live = Accepted(session, kLoopCurrentCommand, std::nullopt, aborted, options.language, layout);
      step.loop_ma = ReplyValue(layout, live, 0);
      step.percent_range = ReplyValue(layout, live, 1);
      step.device_status = live.status.device_status;
      step.fixed = (step.device_status & hart::kLoopCurrentFixed) != 0;
      result.steps.push_back(step);
      if (callbacks.report) callbacks.report(step);
      // A hold that returns false ends the run: as aborted when the abort check is now true, else
      // as stopped.
      if (callbacks.hold && !callbacks.hold(step)) {
        result.end = abort_asked() ? LoopEnd::kAborted : LoopEnd::kStopped;
        result.error = "ended at " + Milliamps(step.requested_ma);
        break;
      }
    }
  } catch (const std::exception& e) {
    // An exception from the connect or any step ends the run as failed, or as aborted if an abort
    // is now asked. Steps already done stay in the result.
    result.end = abort_asked() ? LoopEnd::kAborted : LoopEnd::kFailed;
    result.error = Describe(e);
  }
  if (result.end == LoopEnd::kCompleted && abort_asked()) {
    // The abort came during the last hold, which went on regardless: it ended all the same.
    result.end = LoopEnd::kAborted;
    result.error = "aborted at " + Milliamps(options.currents.back());
  }
  // Leave runs after every outcome here. If the run ended before the first step was armed, it
  // returns an exit that was not attempted.
  result.exit = guard.Leave();
  return result;
}

// The clock may cut the sleep short on an abort, and the hold then returns false so that LoopTest
// stops. The clock is captured by reference, so it must outlive the returned function.
std::function<bool(const LoopStep&)> TimedHold(milliseconds duration, hart::Clock& clock, hart::AbortCheck aborted) {
  return [duration, &clock, aborted = std::move(aborted)](const LoopStep&) {
    clock.Sleep(duration, aborted);
    return !(aborted && aborted());
  };
}

// ---- reset ----

ResetResult Reset(session::Session& session, const ResetOptions& options) {
  constexpr Failure kFail{"reset"};
  // Without a given clock, the system time is used.
  hart::Clock& clock = options.clock ? *options.clock : hart::SystemTime();
  const hart::AbortCheck& aborted = options.aborted;
  engine::Engine& engine = session.engine();
  if (!engine.identity()) engine.Connect(aborted);
  // The identity is copied before the reset so it can be compared with whichever device answers
  // afterwards.
  const hart::Identity before = *engine.identity();
  const hart::MasterRole master = engine.options().master;
  // A positive poll_timeout replaces the engine's timeout for every exchange in the reset.
  const milliseconds timeout = options.poll_timeout.count() > 0 ? options.poll_timeout : engine.options().timeout;

  ResetResult result;
  const auto start = clock.Now();
  auto elapsed = [&] { return std::chrono::duration_cast<milliseconds>(clock.Now() - start); };

  std::optional<hart::Frame> reset =
      Ask(engine.transport(), hart::MakeRequest(before.LongAddress(master), kResetCommand), timeout, aborted, kFail);
  // Silence to command 42 is not an error yet: reset_answered is set false, and a cold start must
  // prove the reset later.
  if (reset) {
    hart::ReplyStatus status = hart::DecodeReplyStatus(reset->data);
    if (status.comm_error || status.response_code != 0) {
      // The layout is read only to name command 42 and describe its refusal.
      layout::CommandLayout layout = session.layouts().Read(kResetCommand);
      kFail("the device refuses command 42 (" + layout.name + "): " + Refusal(layout, status, options.language));
    }
  } else {
    result.reset_answered = false;
  }

  std::string last = "no answer yet";
  while (true) {
    // Abort and deadline are checked before each poll. The deadline counts from before command 42,
    // so that exchange uses part of it.
    if (aborted && aborted()) kFail("aborted while the device restarts, after " + Seconds(elapsed()));
    if (elapsed() >= options.deadline) {
      kFail("the device did not answer normally within " + Seconds(options.deadline) + " of command 42 (" +
            std::to_string(result.polls) + " polls; the last: " + last + ")");
    }
    ++result.polls;
    std::optional<hart::Frame> poll =
        Ask(engine.transport(), hart::MakeRequest(engine.IdentifyAddress(), kIdentifyCommand), timeout, aborted, kFail);
    bool ready = false;
    if (!poll) {
      ++result.silent_polls;
      last = "no reply within " + std::to_string(timeout.count()) + " ms";
    } else {
      hart::ReplyStatus status = hart::DecodeReplyStatus(poll->data);
      // The cold-start bit accumulates over every status without a communication error, so one
      // sighting is enough.
      if (!status.comm_error) result.cold_start |= (status.device_status & hart::kColdStart) != 0;
      if (status.comm_error || status.response_code != 0) {
        if (!status.comm_error && status.response_code == kBusy) ++result.busy_replies;
        last = "command 0: " + hart::DescribeReplyStatus(status);
      } else {
        hart::Identity id;
        try {
          id = hart::DecodeIdentity(hart::ReplyPayload(poll->data));
        } catch (const hart::Error& e) {
          kFail(std::string("the reply to command 0 after the reset: ") + e.what());
        }
        // Manufacturer, device type and device id must all match the device from before the reset.
        if (id.manufacturer_id != before.manufacturer_id || id.device_type != before.device_type ||
            id.device_id != before.device_id) {
          kFail("after the reset another device answers at " + engine.DescribeIdentifyAddress() + " (" +
                id.LongAddress(master).Describe() + ", not " + before.LongAddress(master).Describe() + ")");
        }
        result.identity = id;
        result.device_status = status.device_status;
        // Command 0 may be answered while the device is still busy: a read tells.
        std::optional<hart::Frame> read = Ask(
            engine.transport(), hart::MakeRequest(id.LongAddress(master), kReadTagCommand), timeout, aborted, kFail);
        if (!read) {
          ++result.silent_polls;
          last = "command 13: no reply within " + std::to_string(timeout.count()) + " ms";
        } else {
          hart::ReplyStatus rs = hart::DecodeReplyStatus(read->data);
          if (!rs.comm_error) result.cold_start |= (rs.device_status & hart::kColdStart) != 0;
          if (!rs.comm_error && rs.response_code == kBusy) ++result.busy_replies;
          // Command 13 counts as ready on any response code but busy, as long as there was no
          // communication error.
          ready = !rs.comm_error && rs.response_code != kBusy;
          last = "command 13: " + hart::DescribeReplyStatus(rs);
        }
      }
    }
    if (ready) break;
    // Sleeps the poll interval but never past the deadline. With a 10 s deadline, 9.8 s elapsed
    // and a 500 ms interval, it sleeps 200 ms, and the next pass fails on the deadline check if
    // not yet ready.
    milliseconds left = options.deadline - elapsed();
    if (left.count() > 0) clock.Sleep(std::min(options.poll_interval, left), aborted);
  }
  result.took = elapsed();
  // An unanswered command 42 is accepted only when some poll showed a cold start.
  if (!result.reset_answered && !result.cold_start) {
    kFail("no reply to command 42 and the device shows no cold start: it did not reset");
  }
  return result;
}

// ---- find by tag ----

std::string CheckTag(const std::string& tag) {
  // Checks in order: empty, longer than kTagCharacters, then each character in turn, reporting the
  // first one packed ASCII cannot carry by hex code and 1-based position.
  if (tag.empty()) kBadTag("the tag is empty");
  if (tag.size() > kTagCharacters) {
    kBadTag("the tag '" + tag + "' has " + std::to_string(tag.size()) + " characters, at most " +
            std::to_string(kTagCharacters) + " fit");
  }
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (!hart::IsPackedAscii(std::string_view(tag).substr(i, 1))) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(tag[i]));
      kBadTag("the tag '" + tag + "' has a character packed ASCII cannot carry: " + code + " at position " +
              std::to_string(i + 1));
    }
  }
  std::string upper = tag;
  // The tag is upper-cased and trailing spaces are dropped, so "ab  " becomes "AB". A tag made
  // only of spaces fails as blank.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();  // the padding packs them again
  if (upper.empty()) kBadTag("the tag is blank");
  return upper;
}

FindResult FindByTag(hart::Transport& transport, const std::string& tag, const FindOptions& options) {
  constexpr Failure kFail{"find by tag"};
  FindResult result;
  result.tag = CheckTag(tag);
  // Command 11 is broadcast, with the tag packed into kTagCharacters.
  const hart::Frame request = hart::MakeRequest(hart::Address::Broadcast(options.master), kTagCommand,
                                                hart::PackAscii(result.tag, kTagCharacters));
  const int attempts = std::max(1, options.attempts);
  for (int i = 1; i <= attempts; ++i) {
    result.attempts = i;
    std::optional<hart::Frame> reply = Ask(transport, request, options.timeout, options.aborted, kFail);
    // No reply, or a communication error, uses up one attempt, and result.attempts keeps the
    // count.
    if (!reply) continue;
    hart::ReplyStatus status = hart::DecodeReplyStatus(reply->data);
    if (status.comm_error) continue;  // the request arrived damaged: asked again
    // A nonzero response code fails at once, with no further attempts.
    if (status.response_code != 0) {
      kFail("command 11 with the tag '" + result.tag + "': " + hart::DescribeReplyStatus(status) + " (" +
            hart::DescribeResponseCode(status.response_code) + ")");
    }
    try {
      result.identity = hart::DecodeIdentity(hart::ReplyPayload(reply->data));
    } catch (const hart::Error& e) {
      kFail(std::string("the reply to command 11: ") + e.what());
    }
    result.device_status = status.device_status;
    result.found = true;
    return result;
  }
  // When every attempt went unanswered, found and identity are returned as initialised.
  return result;
}

}  // namespace gnx::commissioning
