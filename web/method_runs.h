// Methods run from the web view: one at a time on the shared device session, on a thread of
// their own. Their dialogs (acknowledge, select, edit, delays, response status) are state
// every page can see over the API and the event stream; the page that started the run answers
// them. Abort is always possible; closing the page that started it aborts it, as does the
// server's end, and the abort methods run as after any abort.
//
//   POST /api/methods/start   {"method": NAME}          the method document; 409 while one runs
//   GET  /api/methods/current                            the method document of the latest run
//   POST /api/methods/answer  {"run", "dialog", ...}     the owner page's answer (dialogs.h)
//   POST /api/methods/abort   {"run"}                    any page
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "web/device_hub.h"
#include "web/dialogs.h"
#include "web/http.h"

namespace gnx::web {

class MethodRuns {
 public:
  // Attaches the hub's host and clock to `dialogs`.
  MethodRuns(DeviceHub& hub, Dialogs& dialogs);
  ~MethodRuns();  // aborts a run still going and waits for its end
  MethodRuns(const MethodRuns&) = delete;
  MethodRuns& operator=(const MethodRuns&) = delete;

  // Start, the current run with its dialog, answer, abort.
  std::vector<Route> Routes();

  // Aborts a run still going (its abort methods run) and waits for its end, up to `wait`:
  // false when it has not ended by then. The server's end calls this before the device
  // session closes.
  bool AbortAndWait(std::chrono::milliseconds wait);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace gnx::web
