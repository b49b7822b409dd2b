// A real ddsim process for tests that talk to it over sockets or a pseudo-terminal.
//
// Needs GNX_DDSIM_FILE (the build defines it for every test executable once ddsim exists).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace gnx::testing {

class DdsimProcess {
 public:
  // Starts ddsim with `args`; its standard output is kept for the ready line, its standard
  // error goes to /dev/null unless `keep_stderr`.
  explicit DdsimProcess(std::vector<std::string> args, bool keep_stderr = false) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    args.insert(args.begin(), GNX_DDSIM_FILE);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      if (!keep_stderr) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~DdsimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  DdsimProcess(const DdsimProcess&) = delete;
  DdsimProcess& operator=(const DdsimProcess&) = delete;

  // The first line ddsim prints, which names where it listens; "" when none comes in time.
  std::string ReadyLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char b[512];
      ssize_t n = ::read(out_, b, sizeof b);
      if (n <= 0) return "";
      line.append(b, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

  // "127.0.0.1:PORT" of a ready line's HART-IP address, "" when it names none.
  static std::string HartIpAt(const std::string& ready) {
    std::smatch m;
    return std::regex_search(ready, m, std::regex(R"(hartip://(127\.0\.0\.1:[0-9]+))")) ? m[1].str() : "";
  }

  // Ends it with SIGTERM; its exit code, -1 when it did not end within 5 s.
  int Stop() {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace gnx::testing
