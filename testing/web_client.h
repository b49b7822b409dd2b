// Talking to a web view as a page does, for tests: a real `ddhost serve` process and the
// address its first line names, an HTTP client that carries the token, and a reader of the
// event stream on a thread of its own. Every wait has a deadline.
//
//   gnx::testing::ServeProcess serve({"serve", "--device", "hartip://" + at});
//   ASSERT_TRUE(serve.Started());
//   gnx::testing::WebClient web(serve.at());
//   auto device = web.GetJson("/api/device");
//   gnx::testing::EventReader events(serve.at());
//   auto hello = events.WaitFor("hello");
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"

namespace gnx::testing {

using WebJson = nlohmann::ordered_json;

// Where a server is, as its first line says: "ddhost serve: http://127.0.0.1:PORT/?token=T".
struct ServedAt {
  std::string scheme;  // "http" or "https"
  std::string host;    // as printed: "127.0.0.1", "[::1]"
  int port = 0;
  std::string token;
  std::string Origin() const { return scheme + "://" + host + ":" + std::to_string(port); }
};

// The address of a first line, or nothing when it is not one (the exact format is the test).
inline std::optional<ServedAt> ParseServeLine(const std::string& line) {
  static const std::regex kLine(
      R"(^ddhost serve: (https?)://([^/:\[\]]+|\[[0-9a-fA-F:]+\]):([0-9]+)/\?token=([0-9a-f]{32})$)");
  std::smatch m;
  if (!std::regex_match(line, m, kLine)) return std::nullopt;
  return ServedAt{m[1].str(), m[2].str(), std::stoi(m[3].str()), m[4].str()};
}

// A `ddhost serve` process (GNX_DDHOST_FILE); `args` start with "serve".
class ServeProcess {
 public:
  explicit ServeProcess(std::vector<std::string> args, ChildProcess::Errors errors = ChildProcess::Errors::kDropped)
      : child_(WithProgram(std::move(args)), errors) {}

  // Waits for the first line; true when it names an address (at() then holds it).
  bool Started(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    if (!child_.WaitFor("\n", timeout)) return false;
    first_line_ = child_.output().substr(0, child_.output().find('\n'));
    auto at = ParseServeLine(first_line_);
    if (at) at_ = *at;
    return at.has_value();
  }
  const std::string& first_line() const { return first_line_; }
  const ServedAt& at() const { return at_; }
  ChildProcess& child() { return child_; }

  // Sends `signal` and waits for the end: the exit code, -1 when it did not end in `timeout`.
  int EndWith(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    child_.Signal(signal);
    return child_.Wait(timeout);
  }

 private:
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), GNX_DDHOST_FILE);
    return args;
  }

  ChildProcess child_;
  std::string first_line_;
  ServedAt at_;
};

// An HTTP(S) client of one server that shows the token as a bearer (as scripts do); a TLS
// server's certificate is not checked (tests make their own).
class WebClient {
 public:
  explicit WebClient(const ServedAt& at, bool bearer = true)
      : at_(at), client_(at.scheme + "://" + at.host + ":" + std::to_string(at.port)) {
    client_.enable_server_certificate_verification(false);
    client_.set_connection_timeout(std::chrono::seconds(5));
    client_.set_read_timeout(std::chrono::seconds(60));
    if (bearer) headers_.emplace("Authorization", "Bearer " + at.token);
  }

  // The page's event stream, sent as X-Ddhost-Stream from now on ("" to send none).
  void SetStream(const std::string& id) {
    headers_.erase("X-Ddhost-Stream");
    if (!id.empty()) headers_.emplace("X-Ddhost-Stream", id);
  }
  // Headers besides the token (Origin, Cookie, Host...); they replace one of the same name.
  httplib::Headers With(const httplib::Headers& more) const {
    httplib::Headers h = headers_;
    for (const auto& [name, value] : more) {
      h.erase(name);
      h.emplace(name, value);
    }
    return h;
  }

  httplib::Result Get(const std::string& path, const httplib::Headers& more = {}) {
    return client_.Get(path, With(more));
  }
  httplib::Result Post(const std::string& path, const std::string& body, const httplib::Headers& more = {},
                       const std::string& type = "application/json") {
    return client_.Post(path, With(more), body, type);
  }
  httplib::Result Post(const std::string& path, const WebJson& body, const httplib::Headers& more = {}) {
    return Post(path, body.dump(), more);
  }

  // The JSON a GET answers; a null document when the request failed or the body is no JSON
  // (`status` says which status came, -1 none).
  WebJson GetJson(const std::string& path, int* status = nullptr) { return JsonOf(Get(path), status); }
  WebJson PostJson(const std::string& path, const WebJson& body, int* status = nullptr) {
    return JsonOf(Post(path, body), status);
  }

  httplib::Client& client() { return client_; }
  const ServedAt& at() const { return at_; }

 private:
  static WebJson JsonOf(const httplib::Result& r, int* status) {
    if (status) *status = r ? r->status : -1;
    if (!r) return nullptr;
    WebJson doc = WebJson::parse(r->body, nullptr, false);
    return doc.is_discarded() ? WebJson(nullptr) : doc;
  }

  ServedAt at_;
  httplib::Client client_;
  httplib::Headers headers_;
};

// What a ddhost process of its own, beside the server, finds on the device:
// `ddhost ARGS --device ADDRESS --json`, its document (null when it failed; the test fails too).
inline WebJson DdhostJson(const std::string& device, std::vector<std::string> args) {
  using namespace std::chrono_literals;
  args.insert(args.begin(), GNX_DDHOST_FILE);
  args.insert(args.end(), {"--device", device, "--json"});
  ChildProcess ddhost(args, ChildProcess::Errors::kDropped);
  ddhost.ReadToEnd(20s);
  const int code = ddhost.Wait(5s);
  EXPECT_EQ(code, 0) << ddhost.output();
  WebJson doc = WebJson::parse(ddhost.output(), nullptr, false);
  return code != 0 || doc.is_discarded() ? WebJson(nullptr) : doc;
}

// One event of the stream as it came.
struct ReadEvent {  // NOLINT(bugprone-exception-escape): a JSON member, made by the reader only
  std::string name;
  WebJson data;
};

// Reads GET /api/events on a thread of its own, keeping every event; Close (or the end of
// the object) drops the connection, as a page that goes away does.
class EventReader {
 public:
  explicit EventReader(const ServedAt& at, const httplib::Headers& headers = {}) : client_(at) {
    client_.client().set_read_timeout(std::chrono::seconds(10));
    thread_ = std::thread([this, headers] {
      auto result = client_.client().Get(
          "/api/events", client_.With(headers),
          [this](const httplib::Response& r) {
            std::lock_guard lock(mutex_);
            status_ = r.status;
            return !closing_;
          },
          [this](const char* data, std::size_t size) { return Take(data, size); });
      std::lock_guard lock(mutex_);
      ended_ = true;
      ready_.notify_all();
      (void)result;
    });
  }
  ~EventReader() { Close(); }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The next event named `name` (events before it are passed over), waiting up to `timeout`.
  std::optional<ReadEvent> WaitFor(const std::string& name,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      while (!events_.empty()) {
        ReadEvent e = std::move(events_.front());
        events_.pop_front();
        if (e.name == name) return e;
      }
      if (ended_ || !ready_.wait_until(lock, deadline, [&] { return ended_ || !events_.empty(); })) {
        if (events_.empty()) return std::nullopt;
      }
    }
  }
  // The stream's id from its hello event ("" when none came in `timeout`).
  std::string StreamId(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (stream_.empty()) {
      if (auto hello = WaitFor("hello", timeout)) stream_ = hello->data.value("stream", "");
    }
    return stream_;
  }
  // Whether the server ended the stream (or the connection failed), waiting up to `timeout`.
  bool Ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, timeout, [&] { return ended_; });
  }
  int status() {
    std::lock_guard lock(mutex_);
    return status_;
  }
  int keep_alives() {
    std::lock_guard lock(mutex_);
    return keep_alives_;
  }
  // Drops the connection.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    client_.client().stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  bool Take(const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    buffer_.append(data, size);
    for (auto end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
      const std::string block = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      ReadEvent e;
      std::string text;
      std::size_t at = 0;
      while (at < block.size()) {
        const auto nl = std::min(block.find('\n', at), block.size());
        const std::string line = block.substr(at, nl - at);
        at = nl + 1;
        if (line.rfind(':', 0) == 0) ++keep_alives_;
        if (line.rfind("event: ", 0) == 0) e.name = line.substr(7);
        if (line.rfind("data: ", 0) == 0) text += line.substr(6);
      }
      if (e.name.empty()) continue;
      e.data = WebJson::parse(text, nullptr, false);
      events_.push_back(std::move(e));
    }
    ready_.notify_all();
    return !closing_;
  }

  WebClient client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ReadEvent> events_;
  std::string buffer_;
  std::string stream_;
  int status_ = -1;
  int keep_alives_ = 0;
  bool closing_ = false;
  bool ended_ = false;
};

}  // namespace gnx::testing
