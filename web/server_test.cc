#include "web/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "platform/error/fail.h"
#include "testing/web_client.h"
#include "web/assets.h"

namespace gnx::web {
namespace {

using testing::EventReader;
using testing::ServedAt;
using testing::WebClient;
using testing::WebJson;

// Errors raised through this carry the source "test device", which the 422 case of
// RouteFailuresBecomeErrorDocuments expects in the document.
constexpr Failure Fail{"test device"};

// A server over a small route table of its own: what the routes do is the test's, how they
// are reached is the server's.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  void Start(ServerOptions options) {
    server_ = std::make_unique<Server>(std::move(options), Routes(), events_);
    server_->Start();
    // What every client of the test connects to; the scheme follows whether the server chose TLS.
    at_ = {server_->policy().tls ? "https" : "http", "127.0.0.1", server_->port(), server_->token()};
  }

  // pokes_ counts runs of /api/poke, so the access cases can tell whether a refused request
  // reached the route. /api/hold blocks a worker until release_ is ready or 30 s pass.
  std::vector<Route> Routes() {
    return {
        {"GET", "/api/ping",
         [](const Request&) {
           return JsonResponse({{"pong", true}});
         }},
        {"GET", "/api/echo",
         [](const Request& r) {
           return JsonResponse({{"language", r.language}, {"stream", r.stream}, {"query", r.query}});
         }},
        {"POST", "/api/poke",
         [this](const Request& r) {
           ++pokes_;
           return JsonResponse({{"body", ParseBody(r)}});
         }},
        {"GET", "/api/busy",
         [](const Request&) -> Response {
           // The extra detail field must reappear in the error document beside the message.
           throw HttpError(409, "busy", {{"busy", "method m"}});
         }},
        {"GET", "/api/refused", [](const Request&) -> Response { Fail("the device said no"); }},
        {"GET", "/api/broken", [](const Request&) -> Response { throw std::runtime_error("out of order"); }},
        {"GET", "/api/hold",
         [this](const Request&) {
           ++held_;
           const bool released = release_.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
           return JsonResponse({{"released", released}});
         }},
    };
  }

  // A client with nothing but what the test gives it (no token).
  WebClient Bare() { return WebClient(at_, false); }
  // The name and value part of the cookie the server sets, as the Set-Cookie checks below confirm.
  std::string Cookie() const { return "ddhost_token=" + at_.token; }

  // Declared before server_, so it is destroyed after it: the server's destructor still stops a
  // live hub.
  EventHub events_;
  std::unique_ptr<Server> server_;
  ServedAt at_;
  std::atomic<int> pokes_{0};
  std::atomic<int> held_{0};
  std::promise<void> release_promise_;
  // Shared so that several /api/hold requests on different workers can wait on the same release.
  std::shared_future<void> release_ = release_promise_.get_future().share();
};

TEST_F(ServerTest, UrlNamesTheBoundPortAndAFreshToken) {
  EXPECT_TRUE(std::regex_match(server_->Url(), std::regex(R"(http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{32})")))
      << server_->Url();
  EXPECT_NE(server_->port(), 0);
  // Two calls give different tokens; equal ones would mean the random source was not used.
  EXPECT_NE(RandomToken(), RandomToken());
}

// The access rules over a real connection: what each request gets, and whether the route ran.
TEST_F(ServerTest, AccessOverTheWire) {
  struct Case {
    const char* name;
    std::string method, path;
    httplib::Headers headers;
    int status;
    bool poked = false;
  };
  // The server's own origin, the only one under which a cookie POST is let through.
  const std::string origin = at_.Origin();
  const std::string bearer = "Bearer " + at_.token;
  // An API request with ?token= gets 200 directly, while the page gets a redirect (next test). A
  // right token under a foreign Host gets 403. A cookie POST needs the server's own Origin and no
  // cross-site Sec-Fetch-Site, whereas a bearer POST without any Origin passes. Only the last two
  // cases run the route.
  const std::vector<Case> cases = {
      {"page without token", "GET", "/", {}, 401},
      {"asset without token", "GET", "/assets/uPlot.min.css", {}, 401},
      {"api without token", "GET", "/api/ping", {}, 401},
      {"events without token", "GET", "/api/events", {}, 401},
      {"page with cookie", "GET", "/", {{"Cookie", Cookie()}}, 200},
      {"api with bearer", "GET", "/api/ping", {{"Authorization", bearer}}, 200},
      {"api with query token", "GET", "/api/ping?token=" + at_.token, {}, 200},
      {"wrong Host",
       "GET",
       "/api/ping",
       {{"Authorization", bearer}, {"Host", "rebound.example:" + std::to_string(at_.port)}},
       403},
      {"post, foreign Origin", "POST", "/api/poke", {{"Cookie", Cookie()}, {"Origin", "http://evil.example"}}, 403},
      {"post, bearer, foreign Origin",
       "POST",
       "/api/poke",
       {{"Authorization", bearer}, {"Origin", "http://evil.example"}},
       403},
      {"post, cookie, no Origin", "POST", "/api/poke", {{"Cookie", Cookie()}}, 403},
      {"post, cross-site fetch",
       "POST",
       "/api/poke",
       {{"Cookie", Cookie()}, {"Origin", origin}, {"Sec-Fetch-Site", "cross-site"}},
       403},
      {"post, cookie, same Origin", "POST", "/api/poke", {{"Cookie", Cookie()}, {"Origin", origin}}, 200, true},
      {"post, bearer, no Origin", "POST", "/api/poke", {{"Authorization", bearer}}, 200, true},
  };
  WebClient web = Bare();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = pokes_;
    // POSTs carry "{}", so the access decision alone decides the outcome, not ParseBody.
    auto r = c.method == "GET" ? web.Get(c.path, c.headers) : web.Post(c.path, std::string("{}"), c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // A refused request must not have reached the route: the count moves only for the poked cases.
    EXPECT_EQ(pokes_ - before, c.poked ? 1 : 0);
    if (c.status >= 400) {
      const WebJson doc = WebJson::parse(r->body, nullptr, false);
      EXPECT_EQ(doc.value("schema", ""), "ddhost-error/1");
    }
  }
}

TEST_F(ServerTest, TheTokenInThePageAddressBecomesACookieAndLeavesTheAddress) {
  WebClient web = Bare();
  // The token in the page address gets a 303 to the same page without the token, keeping lang=de.
  auto r = web.Get("/?token=" + at_.token + "&lang=de");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/?lang=de");
  const std::string cookie = r->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, Cookie() + "; HttpOnly; SameSite=Strict; Path=/");
  // The cookie alone then opens the page and the API, as a browser sends it.
  auto page = web.Get("/?lang=de", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, FindAsset("/")->body);
  EXPECT_EQ(page->get_header_value("Set-Cookie"), "") << "set once, not on every answer";
}

TEST_F(ServerTest, EveryAnswerCarriesTheSecurityHeaders) {
  WebClient web(at_);
  WebClient bare = Bare();
  std::vector<httplib::Result> answers;
  // Covers the page, the API, an asset, a refused request (401) and an unknown path (404).
  answers.push_back(web.Get("/"));
  answers.push_back(web.Get("/api/ping"));
  answers.push_back(web.Get("/assets/uPlot.iife.min.js"));
  answers.push_back(bare.Get("/api/ping"));
  answers.push_back(web.Get("/api/nothing"));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const httplib::Result& r = answers[i];
    ASSERT_TRUE(r);
    SCOPED_TRACE(r->status);
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"),
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'");
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY");
    // Only an asset is kept, and checked again before each use; the page and the API never.
    EXPECT_EQ(r->get_header_value("Cache-Control"), i == 2 ? "no-cache" : "no-store");
  }
}

TEST_F(ServerTest, ServesTheBuiltInAssets) {
  WebClient web(at_);
  for (const Asset& asset : Assets()) {
    SCOPED_TRACE(std::string(asset.path));
    auto r = web.Get(std::string(asset.path));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), asset.type);
    EXPECT_EQ(r->body, asset.body);
    EXPECT_EQ(r->get_header_value("Content-Encoding"), "");
    // A browser that takes gzip gets the packed bytes (the client unpacks them here).
    auto packed = web.Get(std::string(asset.path), {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(packed->body, asset.body);
    EXPECT_LT(std::stoul(packed->get_header_value("Content-Length")), asset.body.size());
  }
  ASSERT_NE(FindAsset("/assets/uPlot.iife.min.js"), nullptr);
}

TEST_F(ServerTest, AnAssetAlreadyHeldIsNotSentAgain) {
  WebClient web(at_);
  auto first = web.Get("/assets/app.js");
  ASSERT_TRUE(first);
  const std::string tag = first->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());
  auto again = web.Get("/assets/app.js", {{"If-None-Match", tag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_EQ(again->body, "");
  // Tags are compared per asset, so app.js's tag sent for app.css gets the full 200 answer.
  auto other = web.Get("/assets/app.css", {{"If-None-Match", tag}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200) << "another asset's tag";
  // The page carries the token's landing and the device's state: never kept, never tagged.
  auto page = web.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("ETag"), "");
}

// How a route's outcome becomes an answer: its failures keep their status and detail.
TEST_F(ServerTest, RouteFailuresBecomeErrorDocuments) {
  struct Case {
    std::string method, path;
    int status;
    WebJson has;  // fields the error document must carry
  };
  // GET on /api/poke and POST on /api/ping both give 405, because each path exists under the other
  // method. Every POST sends "not json", so /api/poke fails in ParseBody with 400, and "xx" is
  // refused as a language with 400.
  const std::vector<Case> cases = {
      {"GET", "/api/busy", 409, {{"message", "busy"}, {"busy", "method m"}}},
      {"GET", "/api/refused", 422, {{"message", "the device said no"}, {"source", "test device"}}},
      {"GET", "/api/broken", 500, {{"message", "out of order"}}},
      {"GET", "/api/nothing", 404, WebJson::object()},
      {"GET", "/api/poke", 405, WebJson::object()},
      {"POST", "/api/ping", 405, WebJson::object()},
      {"POST", "/api/poke", 400, WebJson::object()},  // ParseBody: no JSON
      {"GET", "/api/echo?lang=xx", 400, WebJson::object()},
  };
  WebClient web(at_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto r = c.method == "GET" ? web.Get(c.path) : web.Post(c.path, std::string("not json"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    const WebJson doc = WebJson::parse(r->body, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << r->body;
    EXPECT_EQ(doc["schema"], "ddhost-error/1");
    EXPECT_TRUE(doc.contains("message"));
    for (const auto& [key, value] : c.has.items()) EXPECT_EQ(doc[key], value) << key;
  }
}

TEST_F(ServerTest, ARouteSeesTheLanguageTheStreamAndTheQuery) {
  WebClient web(at_);
  WebJson doc = web.GetJson("/api/echo?name=pv&depth=2");
  EXPECT_EQ(doc["language"], "en");
  EXPECT_EQ(doc["stream"], "");
  // Query values arrive as strings: depth=2 is "2".
  EXPECT_EQ(doc["query"], WebJson({{"depth", "2"}, {"name", "pv"}}));
  web.SetStream("s7");
  // Relies on "kt" being a language that text::IsLanguage accepts; the stream header set by
  // SetStream arrives as "s7".
  doc = web.GetJson("/api/echo?lang=kt");
  EXPECT_EQ(doc["language"], "kt");
  EXPECT_EQ(doc["stream"], "s7");
}

TEST_F(ServerTest, AnEventStreamSaysHelloThenCarriesWhatIsPublished) {
  EventReader page(at_);
  // The stream's id arrives over the stream, and the hub must count it as open.
  const std::string id = page.StreamId();
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(events_.IsOpen(id));
  events_.Publish("status", {{"text", "ok"}});
  auto e = page.WaitFor("status");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, WebJson({{"text", "ok"}}));
  EXPECT_EQ(page.status(), 200);
}

// A browser asks for compressed answers; events must still come one by one, not when a
// compressor's buffer fills.
TEST_F(ServerTest, EventsComeAtOnceAlsoToABrowserThatTakesCompression) {
  // The event must arrive even though the request asks for gzip, so the stream cannot sit in a
  // compressor's buffer.
  EventReader page(at_, {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_FALSE(page.StreamId().empty());
  events_.Publish("values", {{"values", WebJson::array()}});
  EXPECT_TRUE(page.WaitFor("values"));
}

TEST_F(ServerTest, TwoPagesEachGetTheirStreamAndEveryEvent) {
  EventReader first(at_);
  EventReader second(at_);
  const std::string a = first.StreamId();
  const std::string b = second.StreamId();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // Each page gets a distinct stream, and a publish reaches both.
  EXPECT_NE(a, b);
  // A request of either page goes through while both streams are open.
  WebClient web(at_);
  EXPECT_EQ(web.GetJson("/api/ping")["pong"], true);
  events_.Publish("device", {{"busy", ""}});
  EXPECT_TRUE(first.WaitFor("device"));
  EXPECT_TRUE(second.WaitFor("device"));
}

// Pages with their event streams open and requests that wait (a dialog, a busy device) leave
// workers for the next request.
TEST_F(ServerTest, OpenStreamsAndWaitingRequestsDoNotStarveOthers) {
  std::vector<std::unique_ptr<EventReader>> pages;
  // Eight open streams plus four held requests take 12 of the default 32 workers; the ping after
  // them needs a 13th.
  for (int i = 0; i < 8; ++i) {
    pages.push_back(std::make_unique<EventReader>(at_));
    ASSERT_FALSE(pages.back()->StreamId().empty());
  }
  std::vector<std::future<WebJson>> waiting;
  waiting.reserve(4);
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::async(std::launch::async, [this] { return WebClient(at_).GetJson("/api/hold"); }));
  }
  // Released however the test ends, before the waiting requests are waited for.
  struct Release {
    std::promise<void>& promise;
    ~Release() {
      try {
        promise.set_value();
      } catch (const std::future_error&) {  // released already
      }
    }
  } release{release_promise_};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls until all four handlers are inside /api/hold, so the ping below really runs beside them.
  while (held_ < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(held_, 4);
  WebClient web(at_);
  EXPECT_EQ(web.GetJson("/api/ping")["pong"], true);
  release_promise_.set_value();
  for (auto& w : waiting) EXPECT_EQ(w.get()["released"], true);
}

TEST_F(ServerTest, APageThatGoesAwayIsNoticed) {
  std::promise<std::string> closed;
  std::atomic<bool> once{false};
  events_.OnClosed([&](const std::string& id) {
    // once guards the promise, because a second set_value would throw.
    if (!once.exchange(true)) closed.set_value(id);
  });
  auto page = std::make_unique<EventReader>(at_);
  const std::string id = page->StreamId();
  ASSERT_FALSE(id.empty());
  // Nothing is published, so only a failing keep-alive write, about one keep_alive later, can
  // reveal the closed page.
  page.reset();  // the connection drops; nothing is published, only keep-alives go out
  auto heard = closed.get_future();
  ASSERT_EQ(heard.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(heard.get(), id);
  EXPECT_FALSE(events_.IsOpen(id));
}

TEST_F(ServerTest, AnIdleStreamSendsKeepAlives) {
  EventReader page(at_);
  ASSERT_FALSE(page.StreamId().empty());
  // No event is published: the next block to come is a keep-alive comment.
  EXPECT_FALSE(page.WaitFor("nothing", std::chrono::milliseconds(2500)));
  EXPECT_GE(page.keep_alives(), 1);
}

TEST_F(ServerTest, StopEndsOpenStreamsAndTheListener) {
  EventReader page(at_);
  ASSERT_FALSE(page.StreamId().empty());
  server_->Stop();
  // After Stop, the open stream ends within 5 s and new connections fail.
  EXPECT_TRUE(page.Ended(std::chrono::seconds(5)));
  WebClient web(at_);
  EXPECT_FALSE(web.Get("/api/ping"));
}

TEST_F(ServerTest, AnAddressInUseFails) {
  // The same port while the first server listens: SO_REUSEADDR does not allow that, and the error
  // must name the port.
  Server second({.listen = "127.0.0.1:" + std::to_string(server_->port())}, {}, events_);
  try {
    second.Start();
    FAIL() << "a second server on the port";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find(std::to_string(server_->port())), std::string::npos) << e.description();
  }
}

TEST(ListenTest, ReadsAddressAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host = "";
    int port = 0;
    const char* shown = "";
  };
  // Each failing case breaks one rule: no port, an empty port, an empty host, out of range, a
  // trailing letter, an unbracketed IPv6 host, no port after brackets, and an IPv4 address in
  // brackets.
  const std::vector<Case> cases = {
      {"127.0.0.1:0", true, "127.0.0.1", 0, "127.0.0.1"},
      {"[::1]:8080", true, "::1", 8080, "[::1]"},
      {"localhost:65535", true, "localhost", 65535, "localhost"},
      {"0.0.0.0:80", true, "0.0.0.0", 80, "0.0.0.0"},
      {"127.0.0.1", false},
      {"127.0.0.1:", false},
      {":8080", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:-1", false},
      {"127.0.0.1:80x", false},
      {"::1:8080", false},
      {"[::1]", false},
      {"[127.0.0.1]:80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto at = ParseListen(c.text);
    ASSERT_EQ(at.has_value(), c.ok);
    if (!at) continue;
    EXPECT_EQ(at->host, c.host);
    EXPECT_EQ(at->port, c.port);
    EXPECT_EQ(at->Shown(), c.shown);
  }
}

TEST(ServerIpv6Test, ServesOnTheIpv6Loopback) {
  // Skips where the system cannot make an IPv6 socket, or where binding ::1 fails.
  const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) GTEST_SKIP() << "no IPv6 here";
  ::close(probe);
  EventHub events;
  // A fixed token makes the expected Url exact.
  Server server({.listen = "[::1]:0", .token = "00112233445566778899aabbccddeeff"}, {}, events);
  try {
    server.Start();
  } catch (const Error& e) {
    GTEST_SKIP() << e.description();
  }
  EXPECT_EQ(server.Url(), "http://[::1]:" + std::to_string(server.port()) + "/?token=00112233445566778899aabbccddeeff");
  WebClient web({"http", "[::1]", server.port(), server.token()});
  auto r = web.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// HTTPS with a certificate the test makes: the page and the API over TLS, the cookie Secure,
// and plain HTTP gets no answer.
class TlsServerTest : public ServerTest {
 protected:
  void SetUp() override {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "tls";
    std::filesystem::create_directories(dir);
    const std::string cert = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    // Needs openssl on the PATH. It makes a self-signed certificate with an unencrypted key
    // (-nodes) under the test's temporary directory.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout '" +
                                key + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
    Start({.tls_cert = cert, .tls_key = key});
  }
};

TEST_F(TlsServerTest, ServesOverHttpsOnly) {
  // rfind with position 0 tests for a prefix: the Url must start with https.
  EXPECT_EQ(server_->Url().rfind("https://127.0.0.1:", 0), 0u) << server_->Url();
  WebClient web(at_);
  EXPECT_EQ(web.GetJson("/api/ping")["pong"], true);
  auto r = Bare().Get("/?token=" + at_.token);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  // With TLS the cookie also gets Secure.
  EXPECT_EQ(r->get_header_value("Set-Cookie"), Cookie() + "; HttpOnly; SameSite=Strict; Path=/; Secure");
  ServedAt plain = at_;
  plain.scheme = "http";
  WebClient http(plain);
  // The read timeout bounds the wait when the TLS port gives plain HTTP no answer; either no
  // result or any status except 200 passes.
  http.client().set_read_timeout(std::chrono::seconds(5));
  auto refused = http.Get("/api/ping");
  EXPECT_TRUE(!refused || refused->status != 200);
}

TEST(TlsFilesTest, ACertificateThatDoesNotLoadFails) {
  EventHub events;
  const std::string missing = ::testing::TempDir() + "/none.pem";
  // A missing file makes SSLServer invalid, and Start throws before binding.
  Server server({.tls_cert = missing, .tls_key = missing}, {}, events);
  EXPECT_THROW(server.Start(), Error);
}

}  // namespace
}  // namespace gnx::web
