/*
 * Serves the web view over cpp-httplib, plain or TLS, on a listener thread and a worker pool.
 * Start parses the listen address, builds the server, fills in a token, then configures and binds
 * before the accept loop starts. Each request first passes Admit, which asks DecideAccess about
 * the request's facts and may answer at once with a redirect, 401 or 403. Admitted requests reach
 * ServeEvents for the event stream, or Dispatch, which tries the route table, then the built-in
 * assets, then 404. State holds what Start, Stop and the handlers share, and Stop ends the hub
 * before the listener.
 */
#include "web/server.h"

#include <httplib.h>
#include <netdb.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <thread>

#include "platform/error/fail.h"
#include "platform/text/multilang.h"
#include "web/assets.h"

namespace gnx::web {
namespace {

constexpr Failure Fail{"web server"};

// Headers on every answer: nothing kept in a cache (the page and the API carry the device's
// state), nothing loaded from elsewhere, never in a frame.
const httplib::Headers& CommonHeaders() {
  // Built on the first call only; a function-local static is initialised once even when several
  // threads arrive together.
  static const httplib::Headers headers = {
      {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

void Answer(httplib::Response& res, const Response& r) {
  res.status = r.status;
  for (const auto& [name, value] : r.headers) res.set_header(name, value);
  res.set_content(r.body, r.type);
}

// Each value of a repeated header is appended after the separator, which is skipped while the
// result is still empty. Two Cookie headers "a=1" and "b=2" give "a=1; b=2", and an absent header
// gives "".
std::string Joined(const httplib::Request& req, const std::string& header, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < req.get_header_value_count(header); ++i) {
    out += (out.empty() ? "" : separator) + req.get_header_value(header, i);
  }
  return out;
}

// The query is the raw text after the first '?' of the target, not decoded parameters:
// "/api/ping?token=ab" gives "token=ab". has_origin is kept apart so that an empty Origin header
// differs from no header at all.
AccessFacts FactsOf(const httplib::Request& req) {
  AccessFacts f;
  f.method = req.method;
  f.path = req.path;
  const auto q = req.target.find('?');
  if (q != std::string::npos) f.query = req.target.substr(q + 1);
  f.host = req.get_header_value("Host");
  f.has_origin = req.has_header("Origin");
  f.origin = req.get_header_value("Origin");
  f.sec_fetch_site = req.get_header_value("Sec-Fetch-Site");
  f.cookie = Joined(req, "Cookie", "; ");
  f.authorization = req.get_header_value("Authorization");
  return f;
}

// Why binding failed, for people: the system's word for it, tried on a socket of our own.
std::string BindTrouble(const ListenAddress& at) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  // Only the first address that getaddrinfo returns is tried, with the same SO_REUSEADDR the
  // server sets, so the error matches what the server met. An address that does not resolve gives
  // "no such address", and a socket that cannot be made gives the plain "cannot bind".
  if (getaddrinfo(at.host.c_str(), std::to_string(at.port).c_str(), &hints, &found) != 0 || !found) {
    return "no such address";
  }
  std::string why = "cannot bind";
  const int fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (fd >= 0) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) why = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  return why;
}

// A server-sent event block: an event line, a data line with the JSON, and a blank line that ends
// the block.
std::string EventText(const Event& e) { return "event: " + e.name + "\ndata: " + e.data.dump() + "\n\n"; }

}  // namespace

std::string ListenAddress::Shown() const { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

std::optional<ListenAddress> ParseListen(std::string_view text) {
  ListenAddress at;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    at.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    if (at.host.find(':') == std::string::npos) return std::nullopt;
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    at.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (at.host.find(':') != std::string::npos) return std::nullopt;  // IPv6 goes in brackets
  }
  // from_chars must use the whole port text, so "80x" fails. A port past int's range sets ec, and
  // "-1" parses but fails the range check, as does 65536.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), at.port);
  if (at.host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() || at.port < 0 ||
      at.port > 65535) {
    return std::nullopt;
  }
  return at;
}

std::string RandomToken() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom can return fewer bytes than asked or be interrupted, so the loop retries until all
  // 16 bytes are filled. Only a real error throws.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("no random numbers for the token", errno);
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // High nibble first: byte 0xa5 becomes "a5", giving 32 hex digits in all.
  for (unsigned char b : bytes) token += {kHex[b >> 4], kHex[b & 15]};
  return token;
}

// Handlers capture this pointer, so State lives on the heap behind a unique_ptr and keeps one
// address. Stop joins the listener before State can go away. events is a reference, so the hub
// must outlive the Server.
struct Server::State {
  State(ServerOptions o, std::vector<Route> r, EventHub& e) : options(std::move(o)), routes(std::move(r)), events(e) {}

  ServerOptions options;
  std::vector<Route> routes;
  EventHub& events;
  AccessPolicy policy;
  std::unique_ptr<httplib::Server> http;
  std::thread listener;
  // Set once by Stop and read by event-stream providers on worker threads, hence atomic.
  std::atomic<bool> stopping{false};

  void Configure();
  httplib::Server::HandlerResponse Admit(const httplib::Request& req, httplib::Response& res) const;
  void Dispatch(const httplib::Request& req, httplib::Response& res) const;
  Response RunRoute(const Route& route, const Request& request) const;
  void ServeEvents(httplib::Response& res);
  static void ServeAsset(const PackedAsset& packed, const httplib::Request& req, httplib::Response& res);
};

// Runs before any route. Unhandled lets httplib go on to the registered handlers; Handled sends
// res as Admit filled it. A cookie the verdict asks for is set before the switch, so it goes out
// with a redirect too, as when the token arrives in the page address.
httplib::Server::HandlerResponse Server::State::Admit(const httplib::Request& req, httplib::Response& res) const {
  const AccessVerdict verdict = DecideAccess(policy, FactsOf(req));
  if (verdict.set_cookie) res.set_header("Set-Cookie", TokenCookie(policy));
  switch (verdict.kind) {
    case AccessVerdict::Kind::kAllow:
      return httplib::Server::HandlerResponse::Unhandled;
    case AccessVerdict::Kind::kRedirect:
      res.status = 303;
      res.set_header("Location", verdict.location);
      res.set_content("See " + verdict.location + "\n", "text/plain; charset=utf-8");
      break;
    case AccessVerdict::Kind::kUnauthorized:
      Answer(res, ErrorResponse(401, verdict.reason));
      break;
    case AccessVerdict::Kind::kForbidden:
      Answer(res, ErrorResponse(403, verdict.reason));
      break;
  }
  return httplib::Server::HandlerResponse::Handled;
}

// Catch clauses are tried in order. An HttpError keeps its status and detail, a gnx::Error becomes
// 422 with its source, any other std::exception becomes 500 with its message, and anything else a
// fixed 500.
Response Server::State::RunRoute(const Route& route, const Request& request) const {
  try {
    return route.handler(request);
  } catch (const HttpError& e) {
    return ErrorResponse(e.status(), e.what(), e.detail());
  } catch (const Error& e) {
    return ErrorResponse(422, e.description(), {{"source", e.source()}});
  } catch (const std::exception& e) {
    return ErrorResponse(500, e.what());
  } catch (...) {
    return ErrorResponse(500, "the request failed");
  }
}

void Server::State::Dispatch(const httplib::Request& req, httplib::Response& res) const {
  // HEAD is matched as GET, so every GET route and asset also answers HEAD.
  const bool get = req.method == "GET" || req.method == "HEAD";
  std::string allowed;
  // Paths match exactly. A path known under other methods collects them: POST /api/ping, with only
  // a GET route, leaves allowed = "GET" and ends in 405 "/api/ping takes GET". The first route
  // with the right path and method wins.
  for (const Route& route : routes) {
    if (route.path != req.path) continue;
    if (route.method != (get ? "GET" : req.method)) {
      allowed += (allowed.empty() ? "" : ", ") + route.method;
      continue;
    }
    Request request{.method = route.method, .path = req.path, .body = req.body};
    for (const auto& [key, value] : req.params) request.query.emplace(key, value);
    request.content_type = req.get_header_value("Content-Type");
    request.stream = req.get_header_value("X-Ddhost-Stream");
    request.language = req.has_param("lang") ? req.get_param_value("lang") : options.language;
    // An unknown ?lang= is refused with 400 before the route runs.
    if (!text::IsLanguage(request.language)) {
      return Answer(res, ErrorResponse(400, "no language '" + request.language + "'"));
    }
    return Answer(res, RunRoute(route, request));
  }
  if (!allowed.empty()) {
    res.set_header("Allow", allowed);
    return Answer(res, ErrorResponse(405, req.path + " takes " + allowed));
  }
  // Assets are looked up only for GET or HEAD, and only when no route has the path.
  if (const PackedAsset* asset = get ? FindPacked(req.path) : nullptr) return ServeAsset(*asset, req, res);
  Answer(res, ErrorResponse(404, "nothing at " + req.path));
}

// An asset built into the program: gzip-compressed once for every browser that takes it (the
// library would compress it afresh on each request), checked again by its tag rather than
// fetched again. The page itself ("/") stays out of every cache: it is where the token lands.
void Server::State::ServeAsset(const PackedAsset& packed, const httplib::Request& req, httplib::Response& res) {
  const Asset& asset = *packed.asset;
  // The default no-store is already on the response, so it is erased before no-cache is set;
  // otherwise both values would be sent. The page "/" keeps no-store and gets no ETag.
  if (asset.path != "/") {
    res.headers.erase("Cache-Control");
    res.set_header("Cache-Control", "no-cache");
    res.set_header("ETag", packed.etag);
    // An exact string comparison: a list of tags or "*" does not match and gets the full body.
    if (req.get_header_value("If-None-Match") == packed.etag) {
      res.status = 304;
      return;
    }
  }
  res.status = 200;
  res.set_header("Vary", "Accept-Encoding");
  std::string_view body = asset.body;
  // Any Accept-Encoding containing "gzip" gets the compressed bytes; Vary tells caches that the
  // answer depends on that header.
  if (req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
    res.set_header("Content-Encoding", "gzip");
    body = packed.gzip;
  }
  // A provider of known length goes out as it is: the library compresses only whole bodies.
  res.set_content_provider(body.size(), std::string(asset.type),
                           [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // Each call writes the slice [offset, offset + length) of the chosen
                             // bytes; a failed write returns false, which ends the answer.
                             return sink.write(body.data() + offset, length);
                           });
}

// The page's event stream: "hello" first, then every event of the hub, and a comment each
// idle second; a write that fails (the page is gone) ends it and closes the hub's stream.
void Server::State::ServeEvents(httplib::Response& res) {
  // Both lambdas share the stream. The releaser, the third argument, closes it in the hub however
  // the answer ends, including after a failed write.
  std::shared_ptr<Stream> stream = events.Open();
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, stream](std::size_t, httplib::DataSink& sink) {
        // Each call waits at most one keep_alive for the next event. With the default 1 s, a quiet
        // second yields ": keep-alive", an SSE comment that browsers ignore and whose failed write
        // reveals a closed page.
        const auto deadline = std::chrono::steady_clock::now() + options.keep_alive;
        const std::optional<Event> event = stream->Next(deadline);
        // No event before the deadline means the hub ended the stream, and Stop also ends it.
        // done() with true closes the chunked answer cleanly.
        if (stopping || (!event && std::chrono::steady_clock::now() < deadline)) {  // the hub stopped
          sink.done();
          return true;
        }
        const std::string text = event ? EventText(*event) : ": keep-alive\n\n";
        return sink.write(text.data(), text.size());
      },
      [this, stream](bool) { events.Close(stream); });
}

void Server::State::Configure() {
  const int threads = options.threads;
  // httplib calls this when listening begins; the pool has options.threads workers, and the lambda
  // keeps its own copy of the count.
  http->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  http->set_default_headers(CommonHeaders());
  // The library's default lets a second server share the port (SO_REUSEPORT), and requests
  // would go to either: only a restart's lingering connections may be passed over.
  http->set_socket_options([](int fd) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  });
  http->set_tcp_nodelay(true);      // a small answer goes out at once, not after the peer's delayed ack
  http->set_keep_alive_timeout(1);  // an idle connection holds a worker, and Stop waits for it
  // 16 MiB: 16 << 20 = 16,777,216 bytes.
  http->set_payload_max_length(16 << 20);
  http->set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return Admit(req, res); });
  // httplib tries handlers in the order they were registered and takes the first whose pattern
  // matches, so /api/events must come before the catch-all ".*".
  http->Get("/api/events", [this](const httplib::Request&, httplib::Response& res) { ServeEvents(res); });
  http->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); });
  http->Post(".*", [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); });
  // Admit, Dispatch and ServeAsset fill a body for their own errors and are left alone; an error
  // status with an empty body, such as one httplib sets itself, gets the error document.
  http->set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.body.empty())
      Answer(res, ErrorResponse(res.status, "the server cannot answer " + req.method + " " + req.path));
  });
}

Server::Server(ServerOptions options, std::vector<Route> routes, EventHub& events)
    : state_(std::make_unique<State>(std::move(options), std::move(routes), events)) {}

// Stop returns at once for a server that never started.
Server::~Server() { Stop(); }

void Server::Start() {
  State& s = *state_;
  const std::optional<ListenAddress> at = ParseListen(s.options.listen);
  if (!at) Fail("'" + s.options.listen + "' is no address to listen on (ADDR:PORT, [IPv6]:PORT)");
  // Either file alone selects TLS; SSLServer then reports the other as not loading.
  const bool tls = !s.options.tls_cert.empty() || !s.options.tls_key.empty();
  // A page that went away while an answer was being written must not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    s.http = std::make_unique<httplib::SSLServer>(s.options.tls_cert.c_str(), s.options.tls_key.c_str());
    if (!s.http->is_valid()) {
      Fail("the certificate " + s.options.tls_cert + " or its key " + s.options.tls_key + " does not load");
    }
  } else {
    s.http = std::make_unique<httplib::Server>();
  }
  // The token is settled before the policy is built and before the first request can arrive.
  if (s.options.token.empty()) s.options.token = RandomToken();
  FindPacked("/");  // every asset packed before the first page asks
  s.Configure();
  const int port =
      at->port == 0 ? s.http->bind_to_any_port(at->host) : (s.http->bind_to_port(at->host, at->port) ? at->port : -1);
  if (port <= 0) Fail("cannot listen on " + s.options.listen + ": " + BindTrouble(*at));
  // Built after binding, so the policy holds the real port, and before the listener thread starts,
  // so every handler sees it complete.
  s.policy = {
      .token = s.options.token, .tls = tls, .host = at->Shown(), .port = port, .loopback = IsLoopbackAddress(at->host)};
  s.listener = std::thread([&s] { s.http->listen_after_bind(); });
  // Stop can end the accept loop only once it runs; connections wait in the backlog meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every millisecond for up to 10 s; a loop that has not started by then is left running,
  // and Start returns anyway.
  while (!s.http->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Server::Stop() {
  State& s = *state_;
  // exchange lets only the first call go on, so a second Stop or the destructor after Stop does
  // nothing.
  if (!s.listener.joinable() || s.stopping.exchange(true)) return;  // never started, or stopped
  // The hub stops first, so event providers see their streams end and release their workers; the
  // pool can then finish when the server stops.
  s.events.Stop();
  s.http->stop();
  if (s.listener.joinable()) s.listener.join();
}

std::string Server::Url() const {
  return std::string(state_->policy.tls ? "https://" : "http://") + state_->policy.host + ":" +
         std::to_string(state_->policy.port) + "/?token=" + state_->policy.token;
}

// These read the policy set in Start; before Start they hold its defaults.
int Server::port() const { return state_->policy.port; }
const std::string& Server::token() const { return state_->policy.token; }
const AccessPolicy& Server::policy() const { return state_->policy; }

}  // namespace gnx::web
