#include "web/method_runs.h"

#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include "gnx/host.h"
#include "platform/text/multilang.h"

namespace gnx::web {
namespace {

// Longer than the hub's own wait for the session, which answers 409 first.
constexpr auto kStartWait = std::chrono::seconds(10);
// How long the end of MethodRuns lets a run still going finish its abort methods.
constexpr auto kEndWait = std::chrono::seconds(10);

std::string LabelOf(ref::Host& host, const std::string& method, const std::string& language) {
  methods::HostLookup quiet(host);
  auto def = host.Method(method);
  return def && def->label ? text::Select(*def->label, language) : method;
}

}  // namespace

struct MethodRuns::State {
  State(DeviceHub& h, Dialogs& d) : hub(h), dialogs(d) {}

  DeviceHub& hub;
  Dialogs& dialogs;
  std::mutex mutex;
  std::condition_variable ended;
  std::thread thread;
  bool running = false;
  bool stopping = false;  // AbortAndWait was called: no run starts any more
  std::string method;     // the one running

  Response Start(const Request& request);
  // The run's thread: takes the session (on this thread, which gives it back), begins the
  // run, tells `started`, runs the method and ends the run.
  void Run(const std::string& name, const std::string& owner, const std::string& language, std::promise<void> started);
  void Finish() {
    {
      std::lock_guard lock(mutex);
      running = false;
    }
    ended.notify_all();
  }
};

Response MethodRuns::State::Start(const Request& request) {
  const Json body = ParseBody(request);
  const Json& name = body.value("method", Json());
  if (!name.is_string() || name.get<std::string>().empty()) {
    throw HttpError(400, "a start names its {\"method\": NAME}");
  }
  if (!request.stream.empty() && !hub.events().IsOpen(request.stream)) {
    throw HttpError(400, "the event stream '" + request.stream + "' is not open");
  }
  const std::string language = request.language.empty() ? hub.options().language : request.language;
  std::unique_lock lock(mutex);
  if (stopping) throw HttpError(503, "the server is ending");
  if (running)
    throw HttpError(409, "the device is busy: method " + method + " is running", {{"busy", "method " + method}});
  if (thread.joinable()) thread.join();  // the run before has ended
  running = true;
  method = name.get<std::string>();
  std::promise<void> started;
  std::future<void> begun = started.get_future();
  thread = std::thread(&State::Run, this, method, request.stream, language, std::move(started));
  lock.unlock();
  if (begun.wait_for(kStartWait) != std::future_status::ready) {
    throw HttpError(503, "the method did not start in time");
  }
  begun.get();  // the hub's 409, or 404 for no such method
  return JsonResponse(dialogs.Document());
}

void MethodRuns::State::Run(const std::string& name, const std::string& owner, const std::string& language,
                            std::promise<void> started) {
  {
    DeviceHub::Use use;
    try {
      use = hub.Acquire(language);
      ref::Host& host = use.session().host();
      if (!host.items().Find(name, kMethodItem)) {
        throw HttpError(404, "the device has no method '" + name + "'", {{"method", name}});
      }
      dialogs.Begin(name, LabelOf(host, name, language), owner, language);
      hub.BusyWith("method " + name);
    } catch (...) {
      // Over before the route answers, so that the next start finds no run.
      use = DeviceHub::Use();
      Finish();
      started.set_exception(std::current_exception());
      return;
    }
    started.set_value();
    {
      std::lock_guard lock(mutex);
      if (stopping) dialogs.AbortCurrent();
    }
    methods::RunResult result;
    try {
      methods::ServiceParts parts;
      parts.ui = &dialogs;
      parts.abort = &dialogs.abort_source();
      parts.clock = hub.options().clock;  // the session's when null
      parts.language = language;
      parts.release_code = methods::ReleaseCodeFromEnvironment();
      result = use.session().Run(name, parts);
    } catch (const std::exception& e) {
      result.ok = false;
      result.error = e.what();
    }
    dialogs.End(result);
    hub.BusyWith("");
  }  // the session goes back before the next run may start
  Finish();
}

MethodRuns::MethodRuns(DeviceHub& hub, Dialogs& dialogs) : state_(std::make_unique<State>(hub, dialogs)) {
  dialogs.Attach(hub.host(), hub.options().clock);
}

MethodRuns::~MethodRuns() {
  AbortAndWait(std::chrono::duration_cast<std::chrono::milliseconds>(kEndWait));
  if (state_->thread.joinable()) state_->thread.join();
}

std::vector<Route> MethodRuns::Routes() {
  State& s = *state_;
  return {
      {"POST", "/api/methods/start", [&s](const Request& r) { return s.Start(r); }},
      {"GET", "/api/methods/current", [&s](const Request&) { return JsonResponse(s.dialogs.Document()); }},
      {"POST", "/api/methods/answer", [&s](const Request& r) { return JsonResponse(s.dialogs.Answer(r)); }},
      {"POST", "/api/methods/abort", [&s](const Request& r) { return JsonResponse(s.dialogs.Abort(r)); }},
  };
}

bool MethodRuns::AbortAndWait(std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->dialogs.AbortCurrent();
  if (!state_->ended.wait_for(lock, wait, [&] { return !state_->running; })) return false;
  if (state_->thread.joinable()) state_->thread.join();
  return true;
}

}  // namespace gnx::web
