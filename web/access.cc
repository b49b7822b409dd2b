/*
 * Decides whether the web view answers one request, from plain strings only. DecideAccess checks
 * the Host header first, then looks for the token in the query, in the cookie and in a Bearer
 * header, then applies the extra checks for a POST, and last marks a GET or HEAD of a page that
 * carried ?token= for a cookie and a 303 to the same address without it. SplitHostPort feeds both
 * the Host check and the Origin check, so the two accept the same names and ports. Every token
 * comparison goes through SameSecret.
 */
#include "web/access.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace gnx::web {
namespace {

// Each char goes through unsigned char before tolower, so bytes above 127 never reach it as
// negative values.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Compares in a time that does not depend on where the texts first differ.
bool SameSecret(std::string_view a, std::string_view b) {
  // Unequal lengths return at once; an empty text never matches, whatever the other one is.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  // XOR of every pair is OR-ed together, so all bytes are visited and diff stays 0 only when each
  // pair is equal.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Always yields at least one part and keeps empty ones: "" gives {""}, "a&&b" gives {"a", "",
// "b"}.
std::vector<std::string_view> Split(std::string_view s, char at) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto end = s.find(at);
    parts.push_back(s.substr(0, end));
    if (end == std::string_view::npos) return parts;
    s.remove_prefix(end + 1);
  }
}

bool IsIpv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool IsIpv6(const std::string& s) {
  in6_addr a{};
  return inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

// "name:port" or "[v6]:port" split; the port 0 when absent, -1 when it does not parse.
struct HostPort {
  std::string name;  // lower case, without brackets
  bool bracketed = false;
  int port = 0;
};

HostPort SplitHostPort(std::string_view text) {
  HostPort hp;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // A '[' without ']' (as in "[::1") cannot be read: port -1 makes HostAccepted refuse it.
    if (close == std::string_view::npos) return {.port = -1};
    // For "[::1]:8080" close is 4, so the name is the 3 characters "::1".
    hp.name = Lower(text.substr(1, close - 1));
    hp.bracketed = true;
    text.remove_prefix(close + 1);
    if (text.empty()) return hp;
    // Text after ']' must start with ':'; "[::1]x" is refused.
    if (text.front() != ':') return {.port = -1};
    port = text.substr(1);
  } else {
    const auto colon = text.rfind(':');
    hp.name = Lower(text.substr(0, colon));
    if (colon == std::string_view::npos) return hp;
    port = text.substr(colon + 1);
  }
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), hp.port);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || hp.port <= 0) hp.port = -1;
  return hp;
}

// The token ?token= carries, "" when none.
std::string_view QueryToken(std::string_view query) {
  for (std::string_view pair : Split(query, '&')) {
    // Only the first "token=" pair counts; a bare "token" without '=' is no token here.
    if (pair.substr(0, 6) == "token=") return pair.substr(6);
  }
  return {};
}

std::string WithoutToken(std::string_view path, std::string_view query) {
  std::string rest;
  for (std::string_view pair : Split(query, '&')) {
    // Drops every token pair, bare "token" and empty pieces; "lang=de&token=T&x=1" on "/" gives
    // "/?lang=de&x=1".
    if (pair.empty() || pair.substr(0, 6) == "token=" || pair == "token") continue;
    rest += (rest.empty() ? "" : "&") + std::string(pair);
  }
  return std::string(path) + (rest.empty() ? "" : "?" + rest);
}

bool CookieToken(std::string_view cookies, std::string_view token) {
  for (std::string_view c : Split(cookies, ';')) {
    c = Trim(c);
    const auto eq = c.find('=');
    // The cookie name must equal kTokenCookie exactly after trimming; any one matching cookie
    // among several is enough.
    if (eq != std::string_view::npos && c.substr(0, eq) == kTokenCookie && SameSecret(c.substr(eq + 1), token)) {
      return true;
    }
  }
  return false;
}

bool BearerToken(std::string_view authorization, std::string_view token) {
  authorization = Trim(authorization);
  // The scheme is matched without regard to case, followed by one space; spaces after it are
  // trimmed before the compare.
  if (authorization.size() < 7 || Lower(authorization.substr(0, 7)) != "bearer ") return false;
  return SameSecret(Trim(authorization.substr(7)), token);
}

AccessVerdict Refuse(AccessVerdict::Kind kind, std::string reason) {
  return {.kind = kind, .reason = std::move(reason)};
}

// Rule 3: a POST from another site, or one a page could have been made to send.
std::string PostRefusal(const AccessPolicy& policy, const AccessFacts& facts, bool bearer) {
  // Sec-Fetch-Site is checked before the Origin, so cross-site is refused even with a right Origin
  // and a bearer token.
  if (Lower(Trim(facts.sec_fetch_site)) == "cross-site") return "a request from another site is refused";
  if (facts.has_origin) {
    const std::string prefix = policy.tls ? "https://" : "http://";
    const std::string origin = Lower(Trim(facts.origin));
    if (origin.substr(0, prefix.size()) != prefix || !HostAccepted(policy, origin.substr(prefix.size()))) {
      return "a request from another origin is refused";
    }
    return {};
  }
  // With no Origin only a bearer token passes; a cookie alone is refused, since a browser would
  // send it on its own.
  if (!bearer) return "a change needs the page's Origin or an Authorization: Bearer token";
  return {};
}

}  // namespace

bool IsLoopbackAddress(std::string_view address) {
  const std::string a = Lower(address);
  if (a == "localhost" || a == "::1") return true;
  in_addr v4{};
  return inet_pton(AF_INET, a.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool HostAccepted(const AccessPolicy& policy, std::string_view host) {
  const HostPort hp = SplitHostPort(Trim(host));
  const int default_port = policy.tls ? 443 : 80;
  if (hp.port < 0 || (hp.port == 0 ? default_port : hp.port) != policy.port || hp.name.empty()) return false;
  // The served host is split the same way, so a printed "[::1]" compares as "::1".
  const HostPort served = SplitHostPort(policy.host);
  if (hp.name == served.name) return true;
  if (policy.loopback) return hp.name == "localhost" || hp.name == "127.0.0.1" || (hp.bracketed && hp.name == "::1");
  // Any other bind takes any IP literal (IPv6 only in brackets) and never a name, so "localhost"
  // is refused there.
  return hp.bracketed ? IsIpv6(hp.name) : IsIpv4(hp.name);
}

std::string ServedOrigin(const AccessPolicy& policy) {
  return std::string(policy.tls ? "https://" : "http://") + policy.host + ":" + std::to_string(policy.port);
}

std::string TokenCookie(const AccessPolicy& policy) {
  return std::string(kTokenCookie) + "=" + policy.token + "; HttpOnly; SameSite=Strict; Path=/" +
         (policy.tls ? "; Secure" : "");
}

bool IsPagePath(std::string_view path) {
  // "/api" and anything under "/api/" or "/assets/" are not pages; "/apiary" is one.
  return path != "/api" && path.substr(0, 5) != "/api/" && path.substr(0, 8) != "/assets/";
}

AccessVerdict DecideAccess(const AccessPolicy& policy, const AccessFacts& facts) {
  using Kind = AccessVerdict::Kind;
  if (!HostAccepted(policy, facts.host)) {
    return Refuse(Kind::kForbidden, "the Host header does not name this server's address");
  }
  // All three sources are evaluated even when one already matched, because by_query and by_cookie
  // decide the cookie below.
  const bool by_query = SameSecret(QueryToken(facts.query), policy.token);
  const bool by_cookie = CookieToken(facts.cookie, policy.token);
  const bool by_bearer = BearerToken(facts.authorization, policy.token);
  if (!by_query && !by_cookie && !by_bearer) {
    return Refuse(Kind::kUnauthorized, "the token is missing or wrong: open the address ddhost serve printed");
  }
  if (facts.method == "POST") {
    std::string refusal = PostRefusal(policy, facts, by_bearer);
    if (!refusal.empty()) return Refuse(Kind::kForbidden, std::move(refusal));
  }
  AccessVerdict verdict;
  // The cookie is set only when the query carried the right token and no right cookie came with
  // it.
  verdict.set_cookie = by_query && !by_cookie;
  // Only a page fetched with GET or HEAD is redirected; the API and assets answer directly even
  // with ?token=.
  if (by_query && (facts.method == "GET" || facts.method == "HEAD") && IsPagePath(facts.path)) {
    verdict.kind = Kind::kRedirect;
    verdict.location = WithoutToken(facts.path, facts.query);
  }
  return verdict;
}

}  // namespace gnx::web
