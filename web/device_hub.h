// The one device session behind the web view, shared by every page.
//
// Operations on the device go one at a time: a route takes the session with Acquire for as
// long as it talks to the device (a method run holds it until the method ends). What was read
// is kept with its state and time, so a page that asks while the device is busy is answered
// from what is known and told so. Values shown on a page are read again while shown, and
// changes go out on the event stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hart/clock.h"
#include "platform/dataset/offline.h"
#include "platform/reference/host.h"
#include "platform/session/session.h"
#include "web/dialogs.h"
#include "web/events.h"
#include "web/http.h"

namespace gnx::web {

struct HubOptions {
  std::string address;           // the device address as given (--device)
  bool simulator = false;        // the embedded simulator: what is written lasts only for this run
  std::string language = "en";   // the server's default (--lang)
  std::string mismatch;          // another device gone on with --force, else ""
  hart::Clock* clock = nullptr;  // hart::SystemTime() when null
  // How often values shown on a page are read again.
  std::chrono::milliseconds refresh = std::chrono::milliseconds(1000);
  // What the module says of itself (dataset::ReadModuleFacts): the upload list, the print
  // menus, the trend menu.
  dataset::ModuleFacts facts;
  // A fresh host of the same module (InitAll run) for data set files and a diff's sides, so
  // that a file never changes what the device's host knows. Without it the data set routes
  // answer 503.
  std::function<std::unique_ptr<ref::Host>()> another_host;
  // Where the dialogs of a write's actions (pre- and post-edit) show: the writing page's. An
  // action that asks for a dialog without them fails the write.
  Dialogs* dialogs = nullptr;
};

class DeviceHub {
 public:
  DeviceHub(ref::Host& host, session::Session& session, EventHub& events, HubOptions options);
  ~DeviceHub();
  DeviceHub(const DeviceHub&) = delete;
  DeviceHub& operator=(const DeviceHub&) = delete;

  // The session, held by one user at a time, in the language asked.
  class Use {
   public:
    session::Session& session() { return *session_; }
    explicit operator bool() const { return lock_.owns_lock(); }

   private:
    friend class DeviceHub;
    session::Session* session_ = nullptr;
    std::unique_lock<std::timed_mutex> lock_;
  };
  // Waits up to `wait` for the session; when it stays busy, HttpError 409 naming who holds it
  // (what BusyWith was told).
  Use Acquire(const std::string& language, std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
  // What holds the session while a long operation runs ("method automatic_4mA"), "" when done.
  // Pages hear of each change (event `device`).
  void BusyWith(const std::string& what);
  std::string busy() const;

  // The device API: identity, menus, variables, reads, writes, status, trend, data sets.
  std::vector<Route> Routes();

  // Starts and stops reading again what pages show. Stop returns once the reading under way
  // has ended.
  void Start();
  void Stop();

  ref::Host& host() { return host_; }
  EventHub& events() { return events_; }
  const HubOptions& options() const { return options_; }

 private:
  struct Known;
  struct Views;

  // The session if it is free within `wait`; an empty Use otherwise.
  Use Take(const std::string& language, std::chrono::milliseconds wait);
  // The request's language (?lang=) when it is one of the module's, else the server's.
  std::string LanguageOf(const Request& request) const;
  // HttpError 409 naming what holds the session.
  [[noreturn]] void Busy() const;
  // How long a read waits for the session: not at all while a long operation holds it.
  std::chrono::milliseconds ReadWait() const;
  std::string Now();
  // A document read from the device now when the session is free (kept under `key`), else the
  // one kept, marked cached; 409 when none is.
  Response Fresh(const std::string& key, const Request& request, const std::function<Json(Use&)>& read);
  void Remember(const std::vector<session::Shown>& shown, const std::string& at);
  Json TrendVariables(Use& use);

  Response Device(const Request& request);
  Response Menu(const Request& request);
  Response Variable(const Request& request);
  Response Read(const Request& request);
  Response Write(const Request& request);
  Response View(const Request& request);
  Response Upload(const Request& request);
  Response ShowFile(const Request& request);
  Response DiffFile(const Request& request);
  Response DownloadFile(const Request& request);
  Response Report(const Request& request);
  std::unique_ptr<ref::Host> AnotherHost();

  void Refresher();
  void RefreshOnce();

  ref::Host& host_;
  session::Session& session_;
  EventHub& events_;
  HubOptions options_;
  std::timed_mutex use_;
  mutable std::mutex busy_mutex_;
  std::string busy_;

  // What was read: values, documents (by route and language), the trend's variables.
  std::mutex known_mutex_;
  std::unique_ptr<Known> known_;
  std::shared_ptr<Views> views_;  // shared with the event hub's listener, which may outlive the hub

  std::mutex refresh_mutex_;
  std::condition_variable refresh_wake_;
  bool stopping_ = false;
  bool poke_ = false;  // a page's view changed: read now
  std::thread refresher_;
};

}  // namespace gnx::web
