// A program a test starts and talks to as a user would: its standard input from a pipe the
// test writes (or the test's own), its standard output read as it comes, its standard error
// dropped, kept with the output, or the test's own. Every wait has a deadline; the process is
// killed and reaped when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace gnx::testing {

// One read of `fd` into `output`; false at its end (or an error) or at `deadline`.
inline bool ReadSomeInto(int fd, std::string& output, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd p{fd, POLLIN, 0};
  if (fd < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char b[512];
  const ssize_t n = ::read(fd, b, sizeof b);
  if (n <= 0) return false;
  output.append(b, static_cast<std::size_t>(n));
  return true;
}

// `argv` as execv takes it: pointers into the strings, then a null.
inline std::vector<char*> ExecArgs(std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  return args;
}

// Waits until `deadline` for the process `pid` to end: its exit code (128 + the signal that
// ended it), and `pid` becomes -1; -1 when it has not ended (or there is none).
inline int WaitForExit(pid_t& pid, std::chrono::steady_clock::time_point deadline) {
  if (pid <= 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ChildProcess {
 public:
  enum class Errors { kDropped, kWithOutput, kInherited };
  enum class Input { kInherited, kPipe };

  // Starts `argv` (the program's path first).
  ChildProcess(std::vector<std::string> argv, Errors errors, Input input = Input::kInherited) {
    int out[2], in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (input == Input::kPipe && ::pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<char*> args = ExecArgs(argv);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (in[0] >= 0) ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (errors == Errors::kWithOutput) ::dup2(out[1], 2);
      if (errors == Errors::kDropped) ::dup2(::open("/dev/null", O_WRONLY), 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    if (in[0] >= 0) ::close(in[0]);
    in_ = in[1];
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    CloseInput();
    if (out_ >= 0) ::close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes to its standard input (Input::kPipe); CloseInput is its end of input.
  void Write(const std::string& text) {
    if (in_ >= 0 && !text.empty()) (void)!::write(in_, text.data(), text.size());
  }
  void CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Reads its output until `text` has appeared (true), the output ended, or `timeout` passed.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }
  // Reads its output to the end, or until `timeout` passed.
  void ReadToEnd(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadSome(deadline)) {
    }
  }
  const std::string& output() const { return output_; }

  void Signal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);  // never -1: that would reach every process
  }
  // Its exit code (128 + the signal that ended it) once it has ended; -1 when it has not
  // within `timeout`.
  int Wait(std::chrono::milliseconds timeout) { return WaitForExit(pid_, std::chrono::steady_clock::now() + timeout); }

 private:
  // One read of its output; false at its end or at `deadline`.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) { return ReadSomeInto(out_, output_, deadline); }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string output_;
};

}  // namespace gnx::testing
