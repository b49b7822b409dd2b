// A program a test runs in a terminal of its own (a pseudo-terminal): its standard input,
// output and error all the terminal, as a user at a console has them. The test reads what
// the terminal showed; every wait has a deadline; the process is killed and reaped when the
// object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"

namespace gnx::testing {

class TerminalProcess {
 public:
  // Starts `argv` (the program's path first).
  explicit TerminalProcess(std::vector<std::string> argv) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    const std::string slave_name = name;
    std::vector<char*> args = ExecArgs(argv);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();  // the terminal becomes its controlling terminal
      const int slave = ::open(slave_name.c_str(), O_RDWR);
      if (slave < 0) ::_exit(126);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~TerminalProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  // Reads what the terminal shows until the program has ended and closed it, or `timeout`
  // passed; then its exit code (128 + the signal that ended it), or -1 when it has not ended.
  int Finish(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadSome(deadline)) {
    }
    return WaitForExit(pid_, deadline);
  }
  // What the terminal showed (its line discipline turns "\n" into "\r\n").
  const std::string& output() const { return output_; }

 private:
  // One read; false once every writer has closed the terminal (EIO) or at `deadline`.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) { return ReadSomeInto(master_, output_, deadline); }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
};

}  // namespace gnx::testing
