#include "platform/history/history.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <random>
#include <utility>

#include "platform/error/fail.h"
#include "platform/history/keyed_store.h"

namespace gnx::history {
namespace {

constexpr Failure Fail{"history"};

// The addresses a store takes, each scheme once.
constexpr std::string_view kSqlitePrefix = "sqlite:";
constexpr std::array<std::string_view, 2> kPostgresPrefixes = {"postgresql://", "postgres://"};

// This process's user in the password database: {login name, home folder}, "" when none.
std::pair<std::string, std::string> PasswordEntry() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return {found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
}

// The home folder: $HOME, else the password database's entry.
std::string Home() {
  std::string home = Environment("HOME");
  if (home.empty()) home = PasswordEntry().second;
  return home.empty() ? "." : home;
}

}  // namespace

void KeyedStore::Append(const std::vector<Change>& changes) {
  std::vector<Keyed> keyed;
  keyed.reserve(changes.size());
  for (const Change& c : changes) keyed.push_back({NewChangeKey(), c});
  AppendKeyed(keyed);
}

std::string NewChangeKey() {
  thread_local std::mt19937_64 bits{[] {
    std::random_device seed;
    std::seed_seq seq{seed(), seed(), seed(), seed(), seed(), seed(), seed(), seed()};
    return std::mt19937_64(seq);
  }()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t n = bits();
    for (int i = 0; i < 16; ++i, n >>= 4) key += kHex[n & 0xF];
  }
  return key;
}

void CheckChange(const Change& c) {
  if (c.device_id.empty()) Fail("a change to record names no device");
  if (c.variable.empty()) Fail("a change to " + c.device_id + " names no variable");
  for (const std::string* text :
       {&c.device_id, &c.tag, &c.variable, &c.old_value, &c.new_value, &c.unit, &c.verb, &c.user}) {
    if (text->find('\0') != std::string::npos) {
      Fail("a change to " + c.device_id + " (" + c.variable + ") holds a NUL character");
    }
  }
}

namespace {

// The length of the UTF-8 sequence at `s[i]`, 0 when none starts there (overlong forms,
// surrogates and code points past U+10FFFF included).
std::size_t SequenceAt(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char b = byte(0);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  }
  if (n == 0 || i + n > s.size() || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

void MakeUtf8(std::string& s) {
  std::size_t i = 0;
  for (std::size_t n; i < s.size() && (n = SequenceAt(s, i)) != 0; i += n) {
  }
  if (i == s.size()) return;  // all of it is UTF-8
  std::string out = s.substr(0, i);
  while (i < s.size()) {
    const std::size_t n = SequenceAt(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  s = std::move(out);
}

}  // namespace

Change Storable(const Change& change) {
  Change c = change;
  for (std::string* text : {&c.device_id, &c.tag, &c.variable, &c.old_value, &c.new_value, &c.unit, &c.verb, &c.user}) {
    MakeUtf8(*text);
  }
  return c;
}

std::int64_t ToMillis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::chrono::system_clock::time_point FromMillis(std::int64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

std::string WithoutPassword(std::string_view url) {
  std::string out(url);
  const std::size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const std::size_t authority = scheme + 3;
    const std::size_t end = out.find_first_of("/?", authority);
    const std::size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
    if (at != std::string::npos && at >= authority) {
      const std::size_t colon = out.find(':', authority);
      if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
    }
  }
  // A password=... parameter, wherever it stands.
  for (std::size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
    if (p > 0 && out[p - 1] != '?' && out[p - 1] != '&' && out[p - 1] != ' ') continue;
    const std::size_t end = out.find_first_of("& ", p);
    out.erase(p + 9, (end == std::string::npos ? out.size() : end) - (p + 9));
    out.insert(p + 9, "***");
  }
  return out;
}

std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string DataFolder() {
  std::string base = Environment("XDG_DATA_HOME");
  if (base.empty() || base.front() != '/') base = Home() + "/.local/share";
  return base + "/gnx";
}

std::unique_ptr<Store> OpenStore(std::string_view url) { return OpenKeyedStore(url); }

std::unique_ptr<KeyedStore> OpenKeyedStore(std::string_view url) {
  if (url.starts_with(kSqlitePrefix)) return OpenSqliteStore(std::string(url.substr(kSqlitePrefix.size())));
  for (std::string_view prefix : kPostgresPrefixes) {
    if (url.starts_with(prefix)) return OpenPostgresStore(std::string(url));
  }
  Fail("'" + WithoutPassword(url) + "' is no change history address: sqlite:PATH or postgresql://HOST/DATABASE");
}

std::string DefaultStoreUrl() {
  std::string url = Environment("GNX_HISTORY");
  return url.empty() ? std::string(kSqlitePrefix) + DataFolder() + "/history.sqlite" : url;
}

std::string CurrentUser() {
  std::string user = PasswordEntry().first;
  if (!user.empty()) return user;
  for (const char* name : {"LOGNAME", "USER"}) {
    user = Environment(name);
    if (!user.empty()) return user;
  }
  return "unknown";
}

}  // namespace gnx::history
