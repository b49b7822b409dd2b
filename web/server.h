// The web view's HTTP server: the page and its assets, the event stream and the routes of the
// API, behind the access rules of access.h, on threads of its own.
//
//   web::Server server({.listen = "127.0.0.1:0"}, hub.Routes(), events);
//   server.Start();              // bound and serving; Url() names it with its token
//   ...
//   server.Stop();               // no new requests; every event stream ends
//
// Each request runs on a worker of a pool big enough for a few pages (one event stream each)
// beside requests that wait for the device. A route that throws HttpError answers with its
// status, a gnx::Error with 422, anything else with 500; all as the error document.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/access.h"
#include "web/events.h"
#include "web/http.h"

namespace gnx::web {

// An address to listen on: "127.0.0.1:8080", "[::1]:0", "localhost:0".
struct ListenAddress {
  std::string host;  // without brackets: "::1"
  int port = 0;      // 0: the system chooses
  // As an address shows it: "[::1]" for an IPv6 literal, else the host.
  std::string Shown() const;
};

// "ADDR:PORT" read, or nothing when it is not one (no port, a port out of range, no address).
std::optional<ListenAddress> ParseListen(std::string_view text);

// 16 bytes from the system's random source as 32 hex digits.
std::string RandomToken();

struct ServerOptions {
  std::string listen = "127.0.0.1:0";
  std::string tls_cert;  // PEM files; both given: HTTPS only
  std::string tls_key;
  std::string token;            // RandomToken() when empty
  std::string language = "en";  // of a request without ?lang=
  int threads = 32;             // workers: each open page holds one for its event stream
  // How often an idle event stream sends ": keep-alive" (this is how a closed page is noticed).
  std::chrono::milliseconds keep_alive = std::chrono::seconds(1);
};

class Server {
 public:
  Server(ServerOptions options, std::vector<Route> routes, EventHub& events);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds (a gnx::Error when the address is taken, the TLS files do not load, the address
  // does not parse) and serves from then on.
  void Start();
  // Ends the listener and every event stream (EventHub::Stop), and waits for the workers.
  // Requests still running finish first.
  void Stop();

  // "http://HOST:PORT/?token=TOKEN" (https with TLS): the address a browser opens.
  std::string Url() const;
  int port() const;
  const std::string& token() const;
  const AccessPolicy& policy() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace gnx::web
