/*
 * Drives DecideAccess through a table of requests against two fixed policies, a loopback one on
 * plain HTTP port 8080 and a LAN one on TLS port 8443, checking each answer's kind, cookie flag
 * and redirect target. Separate tests then check the cross-site POST rule, the default port, the
 * cookie's attributes and which listen addresses count as loopback. The helpers build AccessFacts
 * by value and nest: Get or Post sets method, path and host, With adds query, cookie and
 * authorization, FromOrigin adds an Origin.
 */
#include "web/access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gnx::web {
namespace {

using Kind = AccessVerdict::Kind;

// The token of both policies; the wrong-token rows change its last character or take its first
// half.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

AccessPolicy Loopback() { return {.token = kToken, .tls = false, .host = "127.0.0.1", .port = 8080, .loopback = true}; }
AccessPolicy Lan() { return {.token = kToken, .tls = true, .host = "192.0.2.7", .port = 8443, .loopback = false}; }

// set_cookie and location default to false and "", so most rows give only a name, a policy, facts
// and the expected kind.
struct Case {
  const char* name;
  AccessPolicy policy;
  AccessFacts facts;
  Kind kind;
  bool set_cookie = false;
  std::string location = "";
};

// The default host matches Loopback(); rows about Host pass another one, "" for none at all.
AccessFacts Get(std::string path, std::string host = "127.0.0.1:8080") {
  return {.method = "GET", .path = std::move(path), .host = std::move(host)};
}
// Sets query, cookie and authorization together; "" stands for a header that was not sent.
AccessFacts With(AccessFacts f, std::string query, std::string cookie = "", std::string authorization = "") {
  f.query = std::move(query);
  f.cookie = std::move(cookie);
  f.authorization = std::move(authorization);
  return f;
}
// The same defaults as Get with only the method changed, and no Origin until FromOrigin adds one.
AccessFacts Post(std::string path, std::string host = "127.0.0.1:8080") {
  AccessFacts f = Get(std::move(path), std::move(host));
  f.method = "POST";
  return f;
}
// has_origin is set whatever the text, so an Origin of "null" is still present and still checked.
AccessFacts FromOrigin(AccessFacts f, std::string origin) {
  f.has_origin = true;
  f.origin = std::move(origin);
  return f;
}

// The right credential in each form: the named cookie and a Bearer header.
std::string Cookie() { return std::string("ddhost_token=") + kToken; }
std::string Bearer() { return std::string("Bearer ") + kToken; }

TEST(AccessTest, DecidesEachRequestByItsFacts) {
  // The rows follow the rules' order: tokens, then Host, then changes by POST.
  const std::vector<Case> cases = {
      // The token: missing or wrong is 401 for pages, assets, the API and events alike.
      {"no token, page", Loopback(), Get("/"), Kind::kUnauthorized},
      {"no token, asset", Loopback(), Get("/assets/app.js"), Kind::kUnauthorized},
      {"no token, api", Loopback(), Get("/api/device"), Kind::kUnauthorized},
      {"no token, events", Loopback(), Get("/api/events"), Kind::kUnauthorized},
      {"wrong query token", Loopback(), With(Get("/"), "token=0123456789abcdef0123456789abcdee"), Kind::kUnauthorized},
      {"token's prefix", Loopback(), With(Get("/api/x"), "token=0123456789abcdef"), Kind::kUnauthorized},
      {"empty token", Loopback(), With(Get("/api/x"), "token="), Kind::kUnauthorized},
      {"wrong cookie", Loopback(), With(Get("/"), "", "ddhost_token=nope"), Kind::kUnauthorized},
      {"token in another cookie", Loopback(), With(Get("/"), "", std::string("other=") + kToken), Kind::kUnauthorized},
      {"wrong bearer", Loopback(), With(Get("/api/x"), "", "", "Bearer nope"), Kind::kUnauthorized},
      {"token as basic", Loopback(), With(Get("/api/x"), "", "", std::string("Basic ") + kToken), Kind::kUnauthorized},
      // The right token.
      {"query token on a page: cookie and 303", Loopback(), With(Get("/"), std::string("token=") + kToken),
       Kind::kRedirect, true, "/"},
      {"303 keeps the other parameters", Loopback(), With(Get("/"), std::string("lang=de&token=") + kToken + "&x=1"),
       Kind::kRedirect, true, "/?lang=de&x=1"},
      {"query token on the api: cookie, no 303", Loopback(), With(Get("/api/device"), std::string("token=") + kToken),
       Kind::kAllow, true},
      {"query token beside the cookie: no new cookie", Loopback(),
       With(Get("/"), std::string("token=") + kToken, Cookie()), Kind::kRedirect, false, "/"},
      {"cookie among others", Loopback(), With(Get("/"), "", "a=1; " + Cookie() + "; b=2"), Kind::kAllow},
      {"bearer", Loopback(), With(Get("/api/events"), "", "", Bearer()), Kind::kAllow},
      {"bearer in other case", Loopback(), With(Get("/api/x"), "", "", std::string("bearer ") + kToken), Kind::kAllow},
      // Host: refused before the token is looked at.
      {"another name", Loopback(), With(Get("/", "attacker.example:8080"), "", Cookie()), Kind::kForbidden},
      {"another port", Loopback(), With(Get("/", "127.0.0.1:8081"), "", Cookie()), Kind::kForbidden},
      {"no port", Loopback(), With(Get("/", "127.0.0.1"), "", Cookie()), Kind::kForbidden},
      {"no Host", Loopback(), With(Get("/", ""), "", Cookie()), Kind::kForbidden},
      {"wrong host without a token", Loopback(), Get("/", "evil:8080"), Kind::kForbidden},
      {"localhost", Loopback(), With(Get("/", "LocalHost:8080"), "", Cookie()), Kind::kAllow},
      {"[::1]", Loopback(), With(Get("/", "[::1]:8080"), "", Cookie()), Kind::kAllow},
      {"another loopback", Loopback(), With(Get("/", "127.0.0.2:8080"), "", Cookie()), Kind::kForbidden},
      {"LAN: any IPv4 literal", Lan(), With(Get("/", "10.1.2.3:8443"), "", "", Bearer()), Kind::kAllow},
      {"LAN: an IPv6 literal", Lan(), With(Get("/", "[fe80::1]:8443"), "", "", Bearer()), Kind::kAllow},
      {"LAN: a name", Lan(), With(Get("/", "plant.example:8443"), "", "", Bearer()), Kind::kForbidden},
      {"LAN: localhost is a name", Lan(), With(Get("/", "localhost:8443"), "", "", Bearer()), Kind::kForbidden},
      // A change from a page: same origin only, never the cookie alone.
      {"post, cookie, same origin", Loopback(), FromOrigin(With(Post("/api/w"), "", Cookie()), "http://127.0.0.1:8080"),
       Kind::kAllow},
      {"post, cookie, localhost origin", Loopback(),
       FromOrigin(With(Post("/api/w", "localhost:8080"), "", Cookie()), "http://localhost:8080"), Kind::kAllow},
      {"post, cookie, no origin", Loopback(), With(Post("/api/w"), "", Cookie()), Kind::kForbidden},
      {"post, cookie, foreign origin", Loopback(), FromOrigin(With(Post("/api/w"), "", Cookie()), "http://evil:8080"),
       Kind::kForbidden},
      {"post, bearer, foreign origin", Loopback(), FromOrigin(With(Post("/api/w"), "", "", Bearer()), "http://evil"),
       Kind::kForbidden},
      {"post, origin null", Loopback(), FromOrigin(With(Post("/api/w"), "", Cookie()), "null"), Kind::kForbidden},
      {"post, origin of another scheme", Loopback(),
       FromOrigin(With(Post("/api/w"), "", Cookie()), "https://127.0.0.1:8080"), Kind::kForbidden},
      {"post, origin of another port", Loopback(),
       FromOrigin(With(Post("/api/w"), "", Cookie()), "http://127.0.0.1:9090"), Kind::kForbidden},
      {"post, bearer, no origin", Loopback(), With(Post("/api/w"), "", "", Bearer()), Kind::kAllow},
      {"LAN post over TLS", Lan(),
       FromOrigin(With(Post("/api/w", "192.0.2.7:8443"), "", Cookie()), "https://192.0.2.7:8443"), Kind::kAllow},
  };
  // Each row runs on its own; SCOPED_TRACE names the row in any failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessVerdict v = DecideAccess(c.policy, c.facts);
    // The verdict's reason is printed on a mismatch, which tells which rule refused it.
    EXPECT_EQ(v.kind, c.kind) << v.reason;
    EXPECT_EQ(v.set_cookie, c.set_cookie);
    EXPECT_EQ(v.location, c.location);
    // Every refusal must carry a reason for people; allowed and redirected rows are not checked
    // for one.
    if (c.kind == Kind::kForbidden || c.kind == Kind::kUnauthorized) {
      EXPECT_FALSE(v.reason.empty());
    }
  }
}

TEST(AccessTest, ACrossSiteFetchIsRefusedWhateverItCarries) {
  // Origin and bearer token are both right, so only Sec-Fetch-Site decides between the two
  // answers.
  AccessFacts f = FromOrigin(With(Post("/api/w"), "", "", Bearer()), "http://127.0.0.1:8080");
  f.sec_fetch_site = "cross-site";
  EXPECT_EQ(DecideAccess(Loopback(), f).kind, Kind::kForbidden);
  // Any value other than "cross-site" lets the same request through.
  f.sec_fetch_site = "same-origin";
  EXPECT_EQ(DecideAccess(Loopback(), f).kind, Kind::kAllow);
}

TEST(AccessTest, TheDefaultPortMayBeLeftOut) {
  // Port 443 under TLS makes a Host without a port stand for the served one.
  AccessPolicy https = Lan();
  https.port = 443;
  EXPECT_TRUE(HostAccepted(https, "192.0.2.7"));
  EXPECT_TRUE(HostAccepted(https, "192.0.2.7:443"));
  // An explicit port is compared as given; 80 differs from 443.
  EXPECT_FALSE(HostAccepted(https, "192.0.2.7:80"));
  // A port that does not parse becomes -1 and is refused.
  EXPECT_FALSE(HostAccepted(https, "192.0.2.7:x"));
  // An unclosed bracket cannot be read at all.
  EXPECT_FALSE(HostAccepted(https, "[::1"));
}

TEST(AccessTest, TheCookieIsHttpOnlyStrictAndSecureUnderTls) {
  // The loopback policy has no TLS, so no "; Secure" at the end.
  EXPECT_EQ(TokenCookie(Loopback()), std::string("ddhost_token=") + kToken + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(TokenCookie(Lan()), std::string("ddhost_token=") + kToken + "; HttpOnly; SameSite=Strict; Path=/; Secure");
}

TEST(AccessTest, LoopbackAddresses) {
  // Every 127.x.y.z address counts, besides "::1" and "localhost".
  for (const char* a : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) EXPECT_TRUE(IsLoopbackAddress(a)) << a;
  // Wildcard binds, other addresses, names and "" are not loopback.
  for (const char* a : {"0.0.0.0", "::", "192.0.2.7", "fe80::1", "example.com", ""}) {
    EXPECT_FALSE(IsLoopbackAddress(a)) << a;
  }
}

}  // namespace
}  // namespace gnx::web
