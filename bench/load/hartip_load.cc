// hartip_load: N concurrent HART-IP sessions of M requests each against a ddsim process, in
// one or more rounds. Reports per round requests/s, latency percentiles, errors by kind, and
// the server's resident and peak resident memory (VmRSS, VmHWM of /proc/<pid>/status).
//
// With --ddsim FILE the program starts ddsim itself on a loopback port the system chooses
// (with --max-sessions N) and stops it at the end; with --port it loads a server already
// running, whose memory it reads when --pid names its process.
//
// Each session: session initiate, command 0 at polling address 0 to learn the long address,
// then M requests of --command with the long address (each waiting for its reply), then
// session close. Every wait has the --timeout deadline; a session that misses it is closed
// and counted as an error.
// asio looks for clang's coroutine support in <experimental/coroutine>, which libstdc++ does
// not have; its <coroutine> serves clang as well.
#if defined(__clang__) && !defined(ASIO_HAS_CO_AWAIT) && __has_include(<coroutine>)
#define ASIO_HAS_CO_AWAIT 1
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "hart/error.h"
#include "hart/frame.h"
#include "hart/identity.h"
#include "hart/status.h"
#include "transport/hartip.h"

namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
namespace hip = transport::hartip;

struct Options {
  std::string ddsim;
  std::string host = "127.0.0.1";
  int port = 0;
  int pid = 0;
  int sessions = 100;
  int max_sessions = 0;  // of the ddsim started here; 0: as many as `sessions`
  int requests = 1000;
  int rounds = 1;
  int command = 1;
  double timeout_s = 5.0;
  bool json = false;
};

// What went wrong, counted by kind.
struct Errors {
  std::map<std::string, std::uint64_t> kinds;
  void Add(const std::string& kind) { ++kinds[kind]; }
  std::uint64_t Total() const {
    std::uint64_t n = 0;
    for (const auto& [kind, count] : kinds) n += count;
    return n;
  }
};

struct RoundResult {
  std::uint64_t requests = 0;  // answered
  double seconds = 0;
  std::vector<std::uint32_t> latencies_ns;
  Errors errors;
  long rss_kib = -1;
  long peak_rss_kib = -1;
};

// "VmHWM:     1234 kB" -> 1234; -1 when the process or the field is not there.
long StatusField(int pid, const std::string& field) {
  if (pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// One session as a coroutine. A watchdog closes the socket when the current step's deadline
// passes, which ends the pending operation with an error.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::io_context& io, const Options& options, const tcp::endpoint& at, RoundResult& result)
      : socket_(io), watchdog_(io), options_(options), at_(at), result_(result) {
    Arm();
  }

  void Start() {
    // Each coroutine holds the session through its parameter, taken when it is created.
    asio::co_spawn(socket_.get_executor(), Run(shared_from_this()), asio::detached);
    asio::co_spawn(socket_.get_executor(), Watch(shared_from_this()), asio::detached);
  }

 private:
  std::chrono::nanoseconds Timeout() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(options_.timeout_s));
  }
  // Deadlines only move later, so the watchdog, woken at an older one, waits again.
  void Arm() { deadline_ = Clock::now() + Timeout(); }

  awaitable<void> Watch(std::shared_ptr<Session>) {
    while (!done_) {
      watchdog_.expires_at(deadline_);
      std::error_code ec;
      co_await watchdog_.async_wait(asio::redirect_error(use_awaitable, ec));
      if (done_) break;
      if (Clock::now() >= deadline_) {
        timed_out_ = true;
        socket_.close(ec);
        break;
      }
    }
  }

  // Sends one message and reads the reply to it: a response with the same message id and
  // sequence number. Returns the body, or nullopt after counting the error.
  awaitable<std::optional<Bytes>> Exchange(hip::MessageId id, std::span<const std::uint8_t> body, const char* what) {
    const std::uint16_t sequence = sequence_++;
    Bytes message = hip::EncodeMessage(hip::MessageType::kRequest, id, 0, sequence, body);
    Arm();
    co_await asio::async_write(socket_, asio::buffer(message), use_awaitable);
    std::array<std::uint8_t, hip::kHeaderSize> header_bytes;
    co_await asio::async_read(socket_, asio::buffer(header_bytes), use_awaitable);
    hip::HeaderResult header = hip::DecodeHeader(header_bytes);
    if (!header.header || header.error != hip::HeaderError::kNone) {
      result_.errors.Add(std::string(what) + ": garbled reply header");
      co_return std::nullopt;
    }
    Bytes reply(header.header->byte_count - hip::kHeaderSize);
    if (!reply.empty()) co_await asio::async_read(socket_, asio::buffer(reply), use_awaitable);
    const hip::Header& h = *header.header;
    const bool answer = h.type == hip::MessageType::kResponse || h.type == hip::MessageType::kError;
    if (!answer || h.id != static_cast<std::uint8_t>(id) || h.sequence != sequence) {
      result_.errors.Add(std::string(what) + ": " + std::string(hip::MessageTypeName(h.type)) + " " +
                         std::string(hip::MessageIdName(h.id)) + " in reply");
      co_return std::nullopt;
    }
    // An error message, or a response with a failing status (8: the inactivity timer was moved
    // into the server's bounds, a success).
    if (h.type == hip::MessageType::kError ||
        (h.status != hip::status::kSuccess && h.status != hip::status::kTimerAdjusted)) {
      result_.errors.Add(std::string(what) + ": status " + std::to_string(h.status));
      co_return std::nullopt;
    }
    co_return reply;
  }

  // One HART frame through the session; the reply frame's data, or nullopt after counting.
  awaitable<std::optional<Bytes>> Command(const hart::Frame& request, const char* what) {
    const Bytes frame = hart::EncodeFrame(request);
    auto body = co_await Exchange(hip::MessageId::kTokenPassingPdu, frame, what);
    if (!body) co_return std::nullopt;
    hart::Frame reply;
    try {
      reply = hart::DecodeFrame(*body);
    } catch (const hart::Error&) {
      result_.errors.Add(std::string(what) + ": reply frame does not decode");
      co_return std::nullopt;
    }
    if (reply.type != hart::FrameType::kAck || reply.command != request.command || reply.data.size() < 2) {
      result_.errors.Add(std::string(what) + ": not the reply to the request");
      co_return std::nullopt;
    }
    if (reply.data[0] != 0) {
      result_.errors.Add(std::string(what) + ": response code " + std::to_string(reply.data[0]));
      co_return std::nullopt;
    }
    co_return std::move(reply.data);
  }

  awaitable<void> Run(std::shared_ptr<Session>) {
    const char* step = "connect";
    try {
      Arm();
      co_await socket_.async_connect(at_, use_awaitable);
      socket_.set_option(tcp::no_delay(true));
      step = "session initiate";
      const auto initiate = hip::EncodeSessionInitiate({.master_type = 1, .inactivity_ms = 60000});
      if (!co_await Exchange(hip::MessageId::kSessionInitiate, initiate, step)) co_return Finish();
      step = "command 0";
      auto identity_data = co_await Command(hart::MakeRequest(hart::Address::Short(0), 0), step);
      if (!identity_data) co_return Finish();
      hart::Address device;
      try {
        device = hart::DecodeIdentity(hart::ReplyPayload(*identity_data)).LongAddress();
      } catch (const hart::Error&) {
        result_.errors.Add("command 0: no identity in the reply");
        co_return Finish();
      }
      step = "request";
      const hart::Frame request = hart::MakeRequest(device, static_cast<std::uint8_t>(options_.command));
      for (int i = 0; i < options_.requests; ++i) {
        const auto start = Clock::now();
        if (!co_await Command(request, step)) co_return Finish();
        result_.latencies_ns.push_back(static_cast<std::uint32_t>(std::min<std::int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count(), UINT32_MAX)));
        ++result_.requests;
      }
      step = "session close";
      co_await Exchange(hip::MessageId::kSessionClose, {}, step);
    } catch (const std::system_error& e) {
      result_.errors.Add(std::string(step) + ": " + (timed_out_ ? std::string("timed out") : e.code().message()));
    }
    Finish();
  }

  void Finish() {
    done_ = true;
    std::error_code ec;
    socket_.close(ec);
    watchdog_.cancel();
  }

  tcp::socket socket_;
  asio::steady_timer watchdog_;
  const Options& options_;
  tcp::endpoint at_;
  RoundResult& result_;
  Clock::time_point deadline_;
  std::uint16_t sequence_ = 0;
  bool done_ = false;
  bool timed_out_ = false;
};

RoundResult RunRound(const Options& options, const tcp::endpoint& at, int pid) {
  RoundResult result;
  result.latencies_ns.reserve(static_cast<std::size_t>(options.sessions) * static_cast<std::size_t>(options.requests));
  asio::io_context io;
  const auto start = Clock::now();
  for (int s = 0; s < options.sessions; ++s) std::make_shared<Session>(io, options, at, result)->Start();
  io.run();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.rss_kib = StatusField(pid, "VmRSS");
  result.peak_rss_kib = StatusField(pid, "VmHWM");
  return result;
}

double Percentile(std::vector<std::uint32_t>& values, double p) {
  if (values.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k] / 1000.0;  // µs
}

// The ddsim process this program started: stopped with SIGTERM, killed after 5 s.
class Server {
 public:
  ~Server() { Stop(); }
  // Starts `file` on a free loopback port; false with `error` when it does not say it is ready.
  bool Start(const std::string& file, int max_sessions, std::string& error) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      error = "pipe failed";
      return false;
    }
    std::vector<std::string> args = {file, "--hartip", "127.0.0.1:0", "--max-sessions", std::to_string(max_sessions)};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    const std::regex ready(R"(hartip://[^ ]*:([0-9]+))");
    std::smatch m;
    while (!std::regex_search(text, m, ready)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{out[0], POLLIN, 0};
      char buf[256];
      ssize_t n = 0;
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || (n = ::read(out[0], buf, sizeof buf)) <= 0) {
        ::close(out[0]);
        error = file + " did not report a HART-IP port" + (text.empty() ? "" : ": " + text);
        return false;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);  // the server only writes its log there, which is off
    port_ = std::stoi(m[1]);
    return true;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      ::usleep(10000);
    }
    pid_ = 0;
  }
  int pid() const { return pid_; }
  int port() const { return port_; }

 private:
  int pid_ = 0;
  int port_ = 0;
};

nlohmann::ordered_json RoundJson(RoundResult& r) {
  nlohmann::ordered_json j;
  j["requests"] = r.requests;
  j["errors"] = r.errors.Total();
  j["error_kinds"] = r.errors.kinds;
  j["seconds"] = r.seconds;
  j["requests_per_second"] = r.seconds > 0 ? static_cast<double>(r.requests) / r.seconds : 0.0;
  j["p50_us"] = Percentile(r.latencies_ns, 0.50);
  j["p99_us"] = Percentile(r.latencies_ns, 0.99);
  j["server_rss_kib"] = r.rss_kib;
  j["server_peak_rss_kib"] = r.peak_rss_kib;
  return j;
}

int Main(int argc, char** argv) {
  Options options;
  CLI::App app{"hartip_load: concurrent HART-IP sessions against a ddsim process"};
  auto* ddsim = app.add_option("--ddsim", options.ddsim, "start this ddsim on a free loopback port and load it");
  auto* port = app.add_option("--port", options.port, "load a server already listening on this TCP port")
                   ->check(CLI::Range(1, 65535))
                   ->excludes(ddsim);
  app.add_option("--host", options.host, "the server's address with --port (default 127.0.0.1)")->needs(port);
  app.add_option("--pid", options.pid, "the server's process, for its memory figures, with --port")->needs(port);
  app.add_option("--sessions,-n", options.sessions, "concurrent sessions (default 100)")->check(CLI::Range(1, 1024));
  app.add_option("--requests,-m", options.requests, "requests per session and round (default 1000)")
      ->check(CLI::Range(0, 10000000));
  app.add_option("--max-sessions", options.max_sessions, "sessions the started ddsim serves (default: --sessions)")
      ->check(CLI::Range(1, 1024))
      ->needs(ddsim);
  app.add_option("--rounds", options.rounds, "rounds, each with new sessions (default 1)")->check(CLI::Range(1, 100));
  app.add_option("--command", options.command, "the command each request sends (default 1)")->check(CLI::Range(0, 255));
  app.add_option("--timeout", options.timeout_s, "seconds any one step may take (default 5)")
      ->check(CLI::Range(0.001, 3600.0));
  app.add_flag("--json", options.json, "print one JSON object instead of the table");
  CLI11_PARSE(app, argc, argv);
  if (options.ddsim.empty() && options.port == 0) {
    std::cerr << "hartip_load: give --ddsim FILE or --port PORT\n";
    return 2;
  }

  Server server;
  int pid = options.pid;
  if (!options.ddsim.empty()) {
    std::string error;
    if (!server.Start(options.ddsim, options.max_sessions > 0 ? options.max_sessions : options.sessions, error)) {
      std::cerr << "hartip_load: " << error << "\n";
      return 2;
    }
    options.port = server.port();
    pid = server.pid();
  }
  asio::error_code ec;
  const auto address = asio::ip::make_address(options.host, ec);
  if (ec) {
    std::cerr << "hartip_load: '" << options.host << "' is no IP address\n";
    return 2;
  }
  const tcp::endpoint at(address, static_cast<std::uint16_t>(options.port));

  nlohmann::ordered_json report;
  report["sessions"] = options.sessions;
  report["requests_per_session"] = options.requests;
  report["command"] = options.command;
  report["rounds"] = nlohmann::ordered_json::array();
  std::uint64_t errors = 0;
  for (int r = 0; r < options.rounds; ++r) {
    RoundResult result = RunRound(options, at, pid);
    errors += result.errors.Total();
    report["rounds"].push_back(RoundJson(result));
  }
  report["errors"] = errors;
  server.Stop();

  if (options.json) {
    std::cout << report.dump(2) << "\n";
  } else {
    std::printf("%d sessions x %d requests of command %d, %zu round(s)\n", options.sessions, options.requests,
                options.command, report["rounds"].size());
    std::printf("%-6s %10s %12s %10s %10s %8s %14s %14s\n", "round", "requests", "requests/s", "p50 us", "p99 us",
                "errors", "server RSS KiB", "server peak KiB");
    int n = 1;
    for (const auto& r : report["rounds"]) {
      std::printf("%-6d %10llu %12.0f %10.1f %10.1f %8llu %14ld %14ld\n", n++,
                  static_cast<unsigned long long>(r["requests"].get<std::uint64_t>()),
                  r["requests_per_second"].get<double>(), r["p50_us"].get<double>(), r["p99_us"].get<double>(),
                  static_cast<unsigned long long>(r["errors"].get<std::uint64_t>()), r["server_rss_kib"].get<long>(),
                  r["server_peak_rss_kib"].get<long>());
      for (const auto& [kind, count] : r["error_kinds"].items()) {
        std::printf("       %llu x %s\n", static_cast<unsigned long long>(count.get<std::uint64_t>()), kind.c_str());
      }
    }
  }
  return errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "hartip_load: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "hartip_load: unexpected failure\n";
  }
  return 2;
}
