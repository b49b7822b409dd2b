// The dialogs of a method, or of the actions around a read or an edit, shown in a page.
//
// The thread that runs the method asks (Acknowledge, SelectFromList, ...) and waits; the page
// that owns the run answers over the API. Every page sees the dialog on the event stream. A
// wait ends with the answer, with an abort (the page asked, closed, or the server ends) or
// when the owner's page is gone. Made before the device session, which takes it as the
// UserInterface of its actions.
//
// Dialogs keeps the document of the latest run (GET /api/methods/current):
//
//   {"schema": "ddhost-serve-method/1", "run": 3, "method": "sim_current", "label": "...",
//    "owner": "s1", "state": "running" | "dialog" | "ended", "dialog": null | DIALOG,
//    "log": [{"kind", "text"}], "outcome": null | {"ok", "error", "aborted", "abortMethods"}}
//
// and publishes it as the `method` event whenever it changes. An abort ends the dialog shown
// and every later one at once, as the end of the terminal's input does: an acknowledgement
// returns, a selection and an edit are cancelled, and the method's abort check then runs its
// abort methods.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hart/clock.h"
#include "platform/methods/runner.h"
#include "platform/methods/services.h"
#include "platform/reference/host.h"
#include "platform/session/session.h"
#include "web/events.h"
#include "web/http.h"

namespace gnx::web {

class Dialogs : public methods::UserInterface {
 public:
  explicit Dialogs(EventHub& events);
  ~Dialogs() override;
  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  // The host whose variables an edit dialog describes and checks, and the clock of a delay's
  // end (hart::SystemTime() when null). MethodRuns attaches the device hub's.
  void Attach(ref::Host& host, hart::Clock* clock);

  // methods::UserInterface: each waits for the page's answer.
  void Acknowledge(const methods::Prompt& prompt) override;
  void ShowDelay(std::int32_t seconds, const methods::Prompt& prompt) override;
  std::int32_t SelectFromList(const methods::Prompt& prompt, const std::vector<std::string>& options) override;
  std::optional<Value> EditDeviceVariable(const methods::Prompt& prompt,
                                          const methods::VariableView& variable) override;
  std::optional<float> EditLocalFloat(const methods::Prompt& prompt, float current) override;
  void ShowResponseStatus(std::int32_t command, std::int32_t code, const std::string& text) override;

  // ---- runs ----

  // A run begins (the one before has ended): its number. Its dialogs are `owner`'s to answer;
  // `language` is the one its edits read entry texts in.
  std::int64_t Begin(const std::string& method, const std::string& label, const std::string& owner,
                     const std::string& language);
  // The run ends with `result`; a dialog still shown goes.
  void End(const methods::RunResult& result);
  // Whether a run has begun and not ended.
  bool Running() const;
  // The method document of the latest run; {"schema", "run": null} before the first.
  Json Document() const;

  // POST /api/methods/answer: the owner's answer to the dialog shown. HttpError 409 for another
  // run or dialog, 403 for another page, 400 for an answer of the wrong form, 422 for a value
  // the variable does not take (the dialog stays).
  Json Answer(const Request& request);
  // POST /api/methods/abort: any page aborts the current run. 409 for another run.
  Json Abort(const Request& request);
  // Aborts the run going, whoever owns it (the server ends); nothing when none runs.
  void AbortCurrent();

  // What a run's method asks whether it is aborted.
  methods::AbortSource& abort_source();
  // The same for the session's actions (SessionOptions::aborted): true once the run going,
  // an action's among them, is aborted.
  hart::AbortCheck AbortCheck();

  // While alive, the dialogs of the actions a write runs (pre- and post-edit) are `stream`'s
  // page's, shown as a run of `method` (the action's name) begun at the first dialog. The
  // write route holds one for as long as the session writes:
  //
  //   Dialogs::Owner owner(dialogs, request.stream, Dialogs::ActionsOf(session, names), request.language);
  //   session.Write(assignments);
  //
  // Its end ends that run: ok, or failed when an exception leaves the scope (Failed names why).
  // Dialogs shown with no run and no owner fail the action, as without a user interface.
  // The name a write's action dialogs show as their run's: the pre- and post-edit actions of
  // `variables`, joined by ", " ("" when there are none, and so no dialogs).
  static std::string ActionsOf(session::Session& session, const std::vector<std::string>& variables);

  class Owner {
   public:
    Owner(Dialogs& dialogs, std::string stream, std::string method, std::string language);
    ~Owner();
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    // Why the write failed, for the run's outcome.
    void Failed(std::string error) { error_ = std::move(error); }

   private:
    friend class Dialogs;
    Dialogs& dialogs_;
    std::string stream_;
    std::string method_;
    std::string language_;
    std::string error_;
    int exceptions_;
    bool began_ = false;
  };

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace gnx::web
