// Who may use the web view: the decision on one request, made before any route runs, from
// the request's facts alone (no sockets, no clock), so that every rule can be tried in a table.
//
//   1. Host: the served address (or, for a loopback bind, localhost / 127.0.0.1 / [::1]; for
//      any other bind, an IP literal) with the served port. Anything else is 403: a page of
//      another site that a DNS name was pointed at this machine cannot reach the API.
//   2. Token: ?token=, the cookie ddhost_token or Authorization: Bearer. None right is 401.
//   3. A POST: Sec-Fetch-Site cross-site is 403; an Origin must be the served origin (403);
//      without an Origin only a bearer token lets it in, never the cookie alone.
//   4. The right ?token= sets the cookie; a page fetched with it is sent (303) to its address
//      without the token, so the token does not stay in the address bar or the history.
#pragma once

#include <string>
#include <string_view>

namespace gnx::web {

// The name of the cookie that carries the token.
inline constexpr std::string_view kTokenCookie = "ddhost_token";

// What the server serves: fixed when it starts.
struct AccessPolicy {
  std::string token;
  bool tls = false;
  std::string host;  // as the address is printed: "127.0.0.1", "[::1]", "localhost", "192.0.2.7"
  int port = 0;
  bool loopback = true;  // the bind address is a loopback one
};

// One request as it came: the headers as sent ("" when absent).
struct AccessFacts {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::string query;   // the raw query after '?', "" when none
  std::string host;    // Host
  bool has_origin = false;
  std::string origin;          // Origin
  std::string sec_fetch_site;  // Sec-Fetch-Site
  std::string cookie;          // Cookie (several joined with "; ")
  std::string authorization;   // Authorization
};

struct AccessVerdict {
  enum class Kind { kAllow, kRedirect, kUnauthorized, kForbidden };
  Kind kind = Kind::kAllow;
  std::string reason;       // for people, on a refusal
  bool set_cookie = false;  // the answer carries the token's cookie
  std::string location;     // kRedirect: the same address without ?token=
};

AccessVerdict DecideAccess(const AccessPolicy& policy, const AccessFacts& facts);

// Whether the Host header names the served address (rule 1).
bool HostAccepted(const AccessPolicy& policy, std::string_view host);

// The served origin ("http://127.0.0.1:8080").
std::string ServedOrigin(const AccessPolicy& policy);

// Whether `address` (as --listen gives it, without brackets) is a loopback one.
bool IsLoopbackAddress(std::string_view address);

// The Set-Cookie value that carries the token.
std::string TokenCookie(const AccessPolicy& policy);

// Whether a GET of `path` is a page (answered 303 when it carries the token) rather than the
// API or an asset.
bool IsPagePath(std::string_view path);

}  // namespace gnx::web
