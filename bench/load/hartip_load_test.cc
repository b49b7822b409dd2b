// The load program against a real ddsim process over loopback: 100 sessions of 1,000
// requests hold without an error and without the server's memory growing from one round to
// the next; a server that refuses, stays silent or has no session left is reported, not
// taken for a success.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/raw_socket.h"

namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

struct LoadRun {
  int code = -1;
  std::string out;
};

// Runs hartip_load with `args`; killed after `within`.
LoadRun RunLoad(std::vector<std::string> args, std::chrono::seconds within = std::chrono::seconds(120)) {
  args.insert(args.begin(), GNX_HARTIP_LOAD_FILE);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  LoadRun run;
  const auto deadline = Clock::now() + within;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{out[0], POLLIN, 0};
    char buf[4096];
    ssize_t n = 0;
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || (n = ::read(out[0], buf, sizeof buf)) <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (Clock::now() >= deadline) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

nlohmann::json Report(const LoadRun& run) {
  nlohmann::json j = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << run.out;
  return j;
}

// A TCP port with nobody listening: bound by the system, then closed again.
std::uint16_t ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at = gnx::testing::RawSocket::Loopback(0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len), 0);
  ::close(fd);
  return ntohs(at.sin_port);
}

TEST(HartIpLoadTest, HundredSessionsOfAThousandRequestsTwiceWithoutErrorOrGrowth) {
  const LoadRun run = RunLoad({"--ddsim", GNX_DDSIM_FILE, "--sessions", "100", "--requests", "1000", "--rounds", "2",
                               "--timeout", "30", "--json"},
                              std::chrono::seconds(600));
  ASSERT_EQ(run.code, 0) << run.out;
  const nlohmann::json report = Report(run);
  ASSERT_EQ(report["rounds"].size(), 2u);
  EXPECT_EQ(report["errors"], 0);
  for (const auto& round : report["rounds"]) {
    SCOPED_TRACE(round.dump());
    EXPECT_EQ(round["requests"], 100000);
    EXPECT_EQ(round["errors"], 0);
    EXPECT_GT(round["p50_us"].get<double>(), 0.0);
    EXPECT_GE(round["p99_us"].get<double>(), round["p50_us"].get<double>());
    EXPECT_GT(round["server_peak_rss_kib"].get<long>(), 0);
  }
  // The second round serves as many sessions and requests as the first: a server that keeps
  // anything per session or per request raises its peak. 100,000 requests leaking even a few
  // bytes each would pass this margin.
  // Under AddressSanitizer freed memory waits in its quarantine (256 MiB by default) before it
  // is reused, so the peak grows with the traffic whatever the server keeps: the growth is
  // measured by the plain builds, and the sanitizer build reports any real leak itself.
#if !defined(__SANITIZE_ADDRESS__)
  const long first = report["rounds"][0]["server_peak_rss_kib"];
  const long second = report["rounds"][1]["server_peak_rss_kib"];
  EXPECT_LE(second - first, 256) << "the server's peak RSS grew from " << first << " KiB to " << second << " KiB";
#endif
}

TEST(HartIpLoadTest, FailuresAreCountedByKindAndFailTheRun) {
  // A listener that never accepts: the connection is made by the kernel, no reply ever comes.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = gnx::testing::RawSocket::Loopback(0);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(silent, 16), 0);
  socklen_t len = sizeof at;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &len);
  const std::string silent_port = std::to_string(ntohs(at.sin_port));

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string kind;        // the error kind reported
    std::uint64_t count;     // how often
    std::uint64_t answered;  // requests answered in spite of it
  };
  const std::vector<Case> cases = {
      {"nobody listening",
       {"--port", std::to_string(ClosedPort()), "--sessions", "3", "--requests", "5"},
       "connect: Connection refused",
       3,
       0},
      {"no reply within the deadline",
       {"--port", silent_port, "--sessions", "2", "--requests", "5", "--timeout", "0.3"},
       "session initiate: timed out",
       2,
       0},
      {"more sessions than the server serves",
       {"--ddsim", GNX_DDSIM_FILE, "--sessions", "5", "--max-sessions", "2", "--requests", "10"},
       "session initiate: status 15",
       3,
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const LoadRun run = RunLoad(args);
    EXPECT_EQ(run.code, 1) << run.out;
    const nlohmann::json report = Report(run);
    if (report.is_discarded()) continue;
    EXPECT_EQ(report["errors"], c.count);
    const auto& round = report["rounds"][0];
    EXPECT_EQ(round["error_kinds"].value(c.kind, 0u), c.count) << round["error_kinds"].dump();
    EXPECT_EQ(round["requests"], c.answered);
  }
  ::close(silent);
}

TEST(HartIpLoadTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},                                             // no server named
      {"--ddsim", "/nonexistent/ddsim"},              // a server that never gets ready
      {"--port", "1", "--host", "not-an-address"},    // no IP address
      {"--ddsim", GNX_DDSIM_FILE, "--port", "5094"},  // both at once
      {"--port", "1", "--sessions", "0"},             // out of range
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const LoadRun run = RunLoad(args);
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.code, 1) << "usage errors are not load errors";
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("requests_per_second")));
  }
}

}  // namespace
