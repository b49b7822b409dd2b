// The one device session behind the web view, shared by every page.
//
// Operations on the device go one at a time: a route takes the session with Acquire for as
// long as it talks to the device (a method run holds it until the method ends). What was read
// is kept with its state and time, so a page that asks while the device is busy is answered
// from what is known and told so. Values shown on a page are read again while shown, and
// changes go out on the event stream.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hart/clock.h"
#include "platform/reference/host.h"
#include "platform/session/session.h"
#include "web/events.h"
#include "web/http.h"

namespace gnx::web {

struct HubOptions {
  std::string address;         // the device address as given (--device)
  bool simulator = false;      // the embedded simulator: what is written lasts only for this run
  std::string language = "en";  // the server's default (--lang)
  std::string mismatch;         // another device gone on with --force, else ""
  hart::Clock* clock = nullptr;  // hart::SystemTime() when null
  // How often values shown on a page are read again.
  std::chrono::milliseconds refresh = std::chrono::milliseconds(1000);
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
  void BusyWith(const std::string& what);

  // The device API: identity, menus, variables, reads, writes, status, trend, data sets.
  std::vector<Route> Routes();

  // Starts and stops reading again what pages show.
  void Start();
  void Stop();

  ref::Host& host() { return host_; }
  EventHub& events() { return events_; }
  const HubOptions& options() const { return options_; }

 private:
  ref::Host& host_;
  session::Session& session_;
  EventHub& events_;
  HubOptions options_;
  std::timed_mutex use_;
  std::mutex busy_mutex_;
  std::string busy_;
};

}  // namespace gnx::web
