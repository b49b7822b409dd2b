/*
 * Lets a method's thread hold its dialogs through a web page instead of a terminal. The thread's
 * calls (acknowledge, delay, select, edit) write a dialog into a shared run document, publish it
 * on the event hub, and block in Ask until an HTTP answer or an abort arrives. Answer and Abort
 * run on request threads and hand over their input under the shared mutex. Answer then waits until
 * the method's thread has taken or refused the answer, so a refusal goes back to the page as a
 * 422. A run starts with Begin, called directly or from EnsureRun when a write's Owner is
 * registered, and ends with End, which the Owner's destructor calls for any run it began.
 */
#include "web/dialogs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

#include "gnx/error.h"
#include "gnx/host.h"
#include "platform/dataset/transfer.h"
#include "platform/layout/layout.h"
#include "platform/methods/transcript.h"
#include "platform/session/session.h"
#include "platform/text/multilang.h"
#include "platform/values/value_text.h"
#include "web/variable_form.h"

namespace gnx::web {
namespace {

// The schema tag in every document, including the placeholder that Document returns before any
// run.
constexpr const char* kSchema = "ddhost-serve-method/1";
// The latest entries of a run's log; a method that loops (a dynamic display) drops the oldest.
constexpr std::size_t kLogLimit = 200;
// How often a dialog's wait looks at the abort besides being woken.
constexpr auto kAbortPoll = std::chrono::milliseconds(200);
// How long an answer waits for the method's thread to take or refuse it.
constexpr auto kSettleWait = std::chrono::seconds(5);

// Why an answer is refused, "" when it is taken.
using Settle = std::function<std::string(const Json& answer)>;

// The text of an edit's answer: a text as given, a number as written.
std::string AnswerText(const Json& answer) {
  // Settle is only called on answers that AnswerOf built for edits, and those always carry
  // "value".
  const Json& value = answer["value"];
  // A number such as 3.5 becomes the text "3.5", so it is parsed the same way as typed text.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// These are the type codes whose entry must parse as a number, checked only when no host type is
// found for the variable.
bool IsNumeric(std::int32_t code) {
  return code == kFloat || code == kInteger || code == kUnsignedInteger || code == kEnumerated ||
         code == kBitEnumerated || code == kIndex;
}

// Adapts the State's aborted flag to the AbortSource interface. It keeps a reference to the flag,
// so it must not outlive the State that holds both.
class FlagAbort final : public methods::AbortSource {
 public:
  explicit FlagAbort(const std::atomic<bool>& flag) : flag_(flag) {}
  // Reads the flag without taking the mutex, which is why aborted is atomic.
  bool Requested() override { return flag_.load(); }

 private:
  const std::atomic<bool>& flag_;
};

}  // namespace

// Everything the method's thread and the request threads share. Members other than the atomics are
// read and written only under mutex.
struct Dialogs::State {
  explicit State(EventHub& e) : events(e), masker(methods::ReleaseCodeFromEnvironment()) {}

  EventHub& events;
  methods::Masker masker;
  // Null until Attach. Without a host, forms carry only the view's fields and edits are parsed as
  // the terminal parses them.
  ref::Host* host = nullptr;
  // When null, ShowDelay uses the system clock.
  hart::Clock* clock = nullptr;

  mutable std::mutex mutex;
  // Notified on an answer, an abort, a settled answer and the end of a run.
  std::condition_variable changed;
  Json doc;  // the latest run's; null before the first
  // Atomic because AbortCheck reads it without the mutex.
  std::atomic<bool> active{false};
  std::string language = "en";
  std::atomic<bool> aborted{false};
  // Declared after aborted so that the flag exists before this reference to it is bound.
  FlagAbort abort{aborted};
  // Runs are numbered from 1. Dialog ids are counted across all runs and Begin never resets them,
  // so an id never repeats.
  std::int64_t runs = 0;
  std::int64_t dialogs = 0;
  Owner* owner = nullptr;  // the write whose actions' dialogs come next
  // An answer handed to the method's thread, and what it made of the last one.
  std::optional<Json> answer;
  // Answer compares this count before and after its wait to learn whether the method's thread
  // judged its answer.
  std::uint64_t settled = 0;
  std::string refusal;

  // Publishes the whole document each time. Callers hold the mutex.
  void Publish() { events.Publish("method", doc); }

  void Log(const char* kind, const std::string& text) {
    Json& log = doc["log"];
    // With 200 entries already present, the oldest one is dropped before the 201st is added.
    if (log.size() >= kLogLimit) log.erase(log.begin());
    log.push_back({{"kind", kind}, {"text", masker.Text(text)}});
  }

  void Abort() {
    aborted = true;
    // Wakes both Ask's wait and any Answer waiting for its answer to settle.
    changed.notify_all();
  }

  // The run the dialogs of the calling thread belong to: the one going, else one the owner of
  // a write begins now. Throws when there is neither.
  void EnsureRun(std::unique_lock<std::mutex>& lock, const methods::Prompt& prompt);
  // Shows `dialog` and waits for an answer `settle` takes; nothing when the run is aborted
  // first. The caller logs the answer and publishes.
  std::optional<Json> Ask(std::unique_lock<std::mutex>& lock, const Json& dialog, const Settle& settle);
  Json VariableForm(const methods::VariableView& variable);
  // An edit's answer checked as a write checks it (when a host is attached), else as the
  // terminal reads it: "" and `value` set, or why it is refused.
  std::string CheckEdit(const methods::VariableView& variable, const std::string& text, Value& value);
};

void Dialogs::State::EnsureRun(std::unique_lock<std::mutex>& lock, const methods::Prompt& prompt) {
  // When a run is already going, the dialog simply joins it.
  if (active) return;
  if (!owner)
    throw Error(kErrFail, "ddhost serve", "a dialog needs the page that asked for it: \"" + prompt.text + "\"");
  Owner& o = *owner;
  std::string label = o.method_;
  // Uses the method's label in the owner's language when the host defines one, else the method's
  // name.
  if (host) {
    methods::HostLookup quiet(*host);
    auto def = host->Method(o.method_);
    if (def && def->label) label = text::Select(*def->label, o.language_);
  }
  // Begin takes the same non-recursive mutex, so holding it across the call would deadlock.
  lock.unlock();
  // Begin takes the lock itself; nothing else begins a run while the owner's write holds the session.
  o.dialogs_.Begin(o.method_, label, o.stream_, o.language_);
  lock.lock();
  // Tells the Owner's destructor that it must End this run.
  o.began_ = true;
}

std::optional<Json> Dialogs::State::Ask(std::unique_lock<std::mutex>& lock, const Json& dialog, const Settle& settle) {
  // A fresh id means an answer meant for an earlier dialog fails the id check in Answer.
  Json shown = {{"id", ++dialogs}};
  shown.update(dialog);
  doc["state"] = "dialog";
  doc["dialog"] = shown;
  // Drops any answer left over, so only an answer to this dialog is taken.
  answer.reset();
  Publish();
  for (;;) {
    // Wakes on a notify or after 200 ms, then re-checks both conditions itself.
    changed.wait_for(lock, kAbortPoll, [&] { return aborted.load() || answer.has_value(); });
    // An abort wins even when an answer is also waiting.
    if (aborted) {
      Log("aborted", shown.value("prompt", ""));
      doc["state"] = "running";
      doc["dialog"] = nullptr;
      Publish();
      // Answer's wait ends once it sees the dialog cleared.
      changed.notify_all();  // an answer that aborted waits for the dialog to go
      return std::nullopt;
    }
    if (!answer) continue;
    Json given = std::move(*answer);
    answer.reset();
    // A cancel skips settle, so it is never refused. For edits, settle also stores the parsed
    // value.
    refusal = given.contains("cancel") ? "" : settle(given);
    // Counted for refusals too, so the waiting request learns the outcome either way.
    ++settled;
    changed.notify_all();
    // A refused answer leaves the same dialog shown and waits for another answer.
    if (!refusal.empty()) continue;
    // The document changes here but is not published; the caller logs first and then publishes.
    doc["state"] = "running";
    doc["dialog"] = nullptr;
    return given;
  }
}

Json Dialogs::State::VariableForm(const methods::VariableView& variable) {
  Json form = {{"name", variable.name},
               {"label", variable.label},
               {"value", masker.Json(variable.value)},
               {"display", masker.Hides(variable.value) ? methods::kMaskedValue : variable.value.AsString()},
               {"unit", variable.unit},
               {"kind", FormKind(variable.type_code)},
               {"ranges", Json::array()}};
  if (!host) return form;
  try {
    methods::HostLookup quiet(*host);
    auto def = host->Variable(variable.name);
    // Only a TypeSpec definition supplies ranges, a display format and options.
    auto* type = def ? dynamic_cast<ref::TypeSpec*>(def->type.get()) : nullptr;
    if (!type) return form;
    form["ranges"] = FormRanges(*type);
    if (!masker.Hides(variable.value)) {
      // With no display format, an empty format is passed.
      form["display"] = session::FormatValue(variable.value, type->display_format.value_or(""));
    }
    if (Json entries = FormEntries(*type, language); !entries.empty()) form["options"] = std::move(entries);
  } catch (const std::exception&) {
    // The dialog still offers the value under its name.
  }
  return form;
}

std::string Dialogs::State::CheckEdit(const methods::VariableView& variable, const std::string& text, Value& value) {
  // Empty text is accepted and keeps the value already shown.
  if (text.empty()) {
    value = variable.value;  // the value shown is kept, as Enter keeps it at the terminal
    return "";
  }
  if (host) {
    try {
      methods::HostLookup quiet(*host);
      auto def = host->Variable(variable.name);
      // A host without a TypeSpec for this variable falls through to terminal parsing.
      if (auto* type = def ? dynamic_cast<ref::TypeSpec*>(def->type.get()) : nullptr) {
        layout::LayoutReader layouts(*host);
        value = session::CheckValue(variable.name, text, *type, language, layouts);
        return "";
      }
    } catch (const Error& e) {
      // The check's message, masked, becomes the refusal.
      return masker.Text(e.description());
    }
  }
  value = values::ParseValue(text);
  // For example, "abc" for a kFloat variable is refused as "'abc' is not a number"; for a
  // non-numeric code any text is accepted.
  if (IsNumeric(variable.type_code) && !value.is_number()) return "'" + masker.Text(text) + "' is not a number";
  return "";
}

// ---- the user interface ----

Dialogs::Dialogs(EventHub& events) : state_(std::make_shared<State>(events)) {
  // Holds only a weak reference, so the callback does nothing once the Dialogs object and its
  // State are gone.
  events.OnClosed([weak = std::weak_ptr<State>(state_)](const std::string& stream) {
    auto state = weak.lock();
    if (!state) return;
    std::lock_guard lock(state->mutex);
    // When the page that owns the running run closes, the run is aborted. An empty stream name
    // never matches.
    if (state->active && !stream.empty() && state->doc["owner"] == stream) state->Abort();
  });
}

Dialogs::~Dialogs() = default;

void Dialogs::Attach(ref::Host& host, hart::Clock* clock) {
  std::lock_guard lock(state_->mutex);
  state_->host = &host;
  state_->clock = clock;
}

void Dialogs::Acknowledge(const methods::Prompt& prompt) {
  std::unique_lock lock(state_->mutex);
  state_->EnsureRun(lock, prompt);
  // Any acknowledgement is taken. On an abort, Ask has already logged it, so nothing more is done.
  if (!state_->Ask(lock, {{"kind", "acknowledge"}, {"prompt", prompt.text}}, [](const Json&) { return ""; })) return;
  state_->Log("acknowledged", prompt.text);
  state_->Publish();
}

// Does not wait: it shows the delay and returns. The next dialog or End replaces it, and AnswerOf
// refuses answers to it.
void Dialogs::ShowDelay(std::int32_t seconds, const methods::Prompt& prompt) {
  std::unique_lock lock(state_->mutex);
  state_->EnsureRun(lock, prompt);
  hart::Clock& clock = state_->clock ? *state_->clock : hart::SystemTime();
  // For example, seconds = 10 gives a deadline 10 s after the clock's current wall time, sent as
  // UTC text.
  const auto until = clock.WallNow() + std::chrono::seconds(seconds);
  state_->doc["state"] = "dialog";
  state_->doc["dialog"] = {{"id", ++state_->dialogs},
                           {"kind", "delay"},
                           {"prompt", state_->masker.Text(prompt.text)},
                           {"seconds", seconds},
                           {"until", dataset::UtcText(until)}};
  state_->Publish();
}

std::int32_t Dialogs::SelectFromList(const methods::Prompt& prompt, const std::vector<std::string>& options) {
  std::unique_lock lock(state_->mutex);
  state_->EnsureRun(lock, prompt);
  auto answer = state_->Ask(lock, {{"kind", "select"}, {"prompt", prompt.text}, {"options", options}},
                            [](const Json&) { return ""; });
  // -1 means the run was aborted. A cancel of a select also becomes an abort in AnswerOf, so a
  // taken answer always has "select".
  if (!answer) return -1;
  // AnswerOf already checked this index against these same options, so it is in range.
  const auto chosen = answer->at("select").get<std::int32_t>();
  state_->Log("selected", prompt.text + ": " + options.at(static_cast<std::size_t>(chosen)));
  state_->Publish();
  return chosen;
}

std::optional<Value> Dialogs::EditDeviceVariable(const methods::Prompt& prompt, const methods::VariableView& variable) {
  std::unique_lock lock(state_->mutex);
  state_->EnsureRun(lock, prompt);
  // Filled in by the settle lambda through its capture by reference, only when an answer is taken.
  Value entered;
  auto answer =
      state_->Ask(lock, {{"kind", "edit"}, {"prompt", prompt.text}, {"variable", state_->VariableForm(variable)}},
                  [&](const Json& a) { return state_->CheckEdit(variable, AnswerText(a), entered); });
  if (!answer) return std::nullopt;
  // A cancel returns nothing but leaves the run going, and is logged as cancelled.
  if (answer->contains("cancel")) {
    state_->Log("cancelled", prompt.text);
    state_->Publish();
    return std::nullopt;
  }
  const std::string shown = state_->masker.Hides(entered) ? methods::kMaskedValue : entered.AsString();
  state_->Log("entered", variable.label + ": " + shown + (variable.unit.empty() ? "" : " " + variable.unit));
  state_->Publish();
  return entered;
}

std::optional<float> Dialogs::EditLocalFloat(const methods::Prompt& prompt, float current) {
  std::unique_lock lock(state_->mutex);
  state_->EnsureRun(lock, prompt);
  // Starts at the current value, so an empty entry keeps it.
  float entered = current;
  auto answer = state_->Ask(lock, {{"kind", "editLocal"}, {"prompt", prompt.text}, {"value", current}},
                            [&](const Json& a) -> std::string {
                              const std::string text = AnswerText(a);
                              if (text.empty()) return "";
                              const Value v = values::ParseValue(text);
                              if (!v.is_number()) return "'" + state_->masker.Text(text) + "' is not a number";
                              // The parsed double is narrowed to float.
                              entered = static_cast<float>(v.AsDouble());
                              return "";
                            });
  if (!answer) return std::nullopt;
  if (answer->contains("cancel")) {
    state_->Log("cancelled", prompt.text);
    state_->Publish();
    return std::nullopt;
  }
  state_->Log("entered", prompt.text + ": " + Value(static_cast<double>(entered)).AsString());
  state_->Publish();
  return entered;
}

void Dialogs::ShowResponseStatus(std::int32_t command, std::int32_t code, const std::string& text) {
  std::lock_guard lock(state_->mutex);
  // Logged only while a run is active.
  if (!state_->active) return;  // nobody to show it to: the action's own error says it
  state_->Log("response",
              "command " + std::to_string(command) + ": response code " + std::to_string(code) + ": " + text);
  state_->Publish();
}

// ---- runs ----

std::int64_t Dialogs::Begin(const std::string& method, const std::string& label, const std::string& owner,
                            const std::string& language) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  // Clears the abort flag and any stale answer left by the previous run.
  s.active = true;
  s.aborted = false;
  s.answer.reset();
  s.language = language;
  // Replaces the previous run's document, log included. The second run, for example, gets "run":
  // 2.
  s.doc = {{"schema", kSchema},  {"run", ++s.runs},   {"method", method},     {"label", label},    {"owner", owner},
           {"state", "running"}, {"dialog", nullptr}, {"log", Json::array()}, {"outcome", nullptr}};
  s.Publish();
  return s.runs;
}

void Dialogs::End(const methods::RunResult& result) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  // A second End, or one with no run going, is ignored.
  if (!s.active) return;
  s.active = false;
  s.doc["state"] = "ended";
  s.doc["dialog"] = nullptr;
  s.doc["outcome"] = {{"ok", result.ok},
                      {"error", result.ok ? Json() : Json(s.masker.Text(result.error))},
                      {"aborted", result.abort_requested},
                      {"abortMethods", result.abort_methods}};
  s.Publish();
  // Wakes any Answer waiting, whose predicate ends when the run does.
  s.changed.notify_all();
}

bool Dialogs::Running() const {
  std::lock_guard lock(state_->mutex);
  return state_->active;
}

Json Dialogs::Document() const {
  std::lock_guard lock(state_->mutex);
  // Before the first run, callers get only the schema and a null run.
  return state_->doc.is_null() ? Json{{"schema", kSchema}, {"run", nullptr}} : state_->doc;
}

// The reference stays valid as long as the State lives.
methods::AbortSource& Dialogs::abort_source() { return state_->abort; }

hart::AbortCheck Dialogs::AbortCheck() {
  // Captures the State by shared pointer. An abort counts only while a run is active, so a flag
  // left from an ended run reads false.
  return [state = state_] { return state->active.load() && state->aborted.load(); };
}

namespace {

// The answer `body` gives to `dialog` in the form the method's thread takes: {"ok"},
// {"select"}, {"value"} or {"cancel"}; null for a cancel of a dialog that has none, which
// aborts the run as at the terminal.
Json AnswerOf(const Json& dialog, const Json& body) {
  const std::string kind = dialog.value("kind", "");
  const bool edit = kind == "edit" || kind == "editLocal";
  // Only a literal true is accepted.
  if (body.contains("cancel")) {
    if (body["cancel"] != true) throw HttpError(400, "\"cancel\" takes true");
    // Edits get an explicit cancel. For other kinds, null makes Answer abort the run.
    return edit ? Json{{"cancel", true}} : Json();
  }
  if (kind == "acknowledge") {
    if (body.value("ok", Json()) != true) throw HttpError(400, "an acknowledgement is {\"ok\": true}");
    return {{"ok", true}};
  }
  if (kind == "select") {
    const Json& chosen = body.value("select", Json());
    if (!chosen.is_number_integer()) throw HttpError(400, "a selection is {\"select\": INDEX}");
    // With 3 options the valid choices are 0 to 2; a choice of 3 gives a 422 naming "(0 to 2)".
    const auto count = static_cast<std::int64_t>(dialog["options"].size());
    if (chosen.get<std::int64_t>() < 0 || chosen.get<std::int64_t>() >= count) {
      throw HttpError(
          422, "choice " + chosen.dump() + " is not one of the options (0 to " + std::to_string(count - 1) + ")");
    }
    return {{"select", chosen}};
  }
  if (edit) {
    const Json& value = body.value("value", Json());
    if (!value.is_string() && !value.is_number()) throw HttpError(400, "an entry is {\"value\": \"TEXT\"}");
    return {{"value", value}};
  }
  // Reached for a delay and for any other kind that takes no answer.
  throw HttpError(400, "a " + kind + " takes no answer; abort the run to end it");
}

std::int64_t NumberIn(const Json& body, const char* key) {
  const Json& n = body.value(key, Json());
  // A value such as 1.0 is not an integer and is rejected.
  if (!n.is_number_integer()) throw HttpError(400, std::string("the request names no \"") + key + "\" by number");
  return n.get<std::int64_t>();
}

// HttpError 409 unless `run` is the latest run's number.
void CheckRun(const Json& doc, std::int64_t run) {
  // Before any run, latest is null, which matches no number, so the request fails with 409.
  const Json latest = doc.is_null() ? Json() : doc["run"];
  if (latest != run) throw HttpError(409, "run " + std::to_string(run) + " is not the current one", {{"run", latest}});
}

}  // namespace

Json Dialogs::Answer(const Request& request) {
  // The body is parsed before the lock is taken, so a bad request never holds the mutex.
  const Json body = ParseBody(request);
  const std::int64_t run = NumberIn(body, "run");
  const std::int64_t id = NumberIn(body, "dialog");
  std::unique_lock lock(state_->mutex);
  State& s = *state_;
  CheckRun(s.doc, run);
  const Json dialog = s.doc["dialog"];
  // A stale or missing dialog gets 409, together with the id of the dialog shown now.
  if (!s.active || dialog.is_null() || dialog["id"] != id) {
    throw HttpError(409, "dialog " + std::to_string(id) + " is not the one shown",
                    {{"dialog", dialog.is_null() ? Json() : dialog["id"]}});
  }
  // Other pages may watch the run but cannot answer it.
  if (request.stream != s.doc["owner"]) {
    throw HttpError(403, "only the page that started the run answers its dialogs; this one sees them");
  }
  // AnswerOf may throw, and nothing has been changed by then.
  const Json given = AnswerOf(dialog, body);
  const auto before = s.settled;
  if (given.is_null()) {
    s.Abort();
  } else {
    // Handed to the method's thread, which is waiting in Ask.
    s.answer = given;
    s.changed.notify_all();
  }
  // Waits up to 5 s until the answer is judged, the run ends, or the dialog is cleared or
  // replaced.
  const bool settled = s.changed.wait_for(lock, kSettleWait, [&] {
    return s.settled != before || !s.active || s.doc["dialog"].is_null() || s.doc["dialog"]["id"] != id;
  });
  if (!settled) {
    // The answer is withdrawn so the method's thread cannot take it after the request has failed.
    s.answer.reset();
    throw HttpError(503, "the method did not take the answer in time");
  }
  // A refusal is reported only when the count moved during this request's wait.
  if (s.settled != before && !s.refusal.empty()) {
    Json detail = Json::object();
    if (dialog["kind"] == "edit") detail["variable"] = dialog["variable"]["name"];
    throw HttpError(422, s.refusal, detail);
  }
  return s.doc;
}

Json Dialogs::Abort(const Request& request) {
  const std::int64_t run = NumberIn(ParseBody(request), "run");
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  CheckRun(s.doc, run);
  // Aborting an ended run that is still the latest just returns its document.
  if (s.active) s.Abort();
  return s.doc;
}

// ---- the actions of a write ----

std::string Dialogs::ActionsOf(session::Session& session, const std::vector<std::string>& variables) {
  std::vector<std::string> actions;
  for (const auto& variable : variables) {
    for (const char* which : {"pre-edit", "post-edit"}) {
      // An empty result means the variable has no such action.
      std::string action = session.ActionOf(variable, which);
      // Duplicates are dropped and order is kept: a and b sharing pre-edit x, with b also having
      // post-edit y, give "x, y".
      if (!action.empty() && std::find(actions.begin(), actions.end(), action) == actions.end()) {
        actions.push_back(std::move(action));
      }
    }
  }
  std::string joined;
  for (const auto& a : actions) joined += (joined.empty() ? "" : ", ") + a;
  return joined;
}

Dialogs::Owner::Owner(Dialogs& dialogs, std::string stream, std::string method, std::string language)
    : dialogs_(dialogs),
      stream_(std::move(stream)),
      method_(std::move(method)),
      language_(std::move(language)),
      exceptions_(std::uncaught_exceptions()) {
  std::lock_guard lock(dialogs_.state_->mutex);
  // A newer Owner replaces an earlier one, so only the latest write's actions can begin a run.
  dialogs_.state_->owner = this;
}

Dialogs::Owner::~Owner() {
  {
    std::lock_guard lock(dialogs_.state_->mutex);
    // Cleared only if no later Owner has taken the slot.
    if (dialogs_.state_->owner == this) dialogs_.state_->owner = nullptr;
  }
  // When no dialog began a run, there is nothing to end.
  if (!began_) return;
  methods::RunResult result;
  // The run is ok only when no error was recorded and no new exception is in flight.
  result.ok = error_.empty() && std::uncaught_exceptions() <= exceptions_;
  if (!result.ok) result.error = error_.empty() ? "the write did not complete" : error_;
  // Reads the atomic flag without the mutex, before End takes the mutex.
  result.abort_requested = dialogs_.state_->aborted;
  dialogs_.End(result);
}

void Dialogs::AbortCurrent() {
  std::lock_guard lock(state_->mutex);
  // Does nothing when no run is active.
  if (state_->active) state_->Abort();
}

}  // namespace gnx::web
