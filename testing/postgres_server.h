// A real PostgreSQL server for tests: a fresh cluster (initdb) in a folder of the test's, on a
// port the system chose, listening on 127.0.0.1 only with its socket in that folder. Run as
// root (as CI runs), the server runs as an unprivileged user id (65534, whatever its name),
// since PostgreSQL refuses root. Stop and Start take it away and bring it back (the same
// port, the same data); it is shut down when the object goes.
#pragma once

#include <glob.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"

namespace gnx::testing {

class PostgresServer {
 public:
  // Makes the cluster in `folder` (created, left to the test's temporary folder to remove)
  // and starts the server. error() says why when it did not come up.
  explicit PostgresServer(std::string folder) : folder_(std::move(folder)) {
    bin_ = BinFolder();
    if (bin_.empty()) {
      error_ = "no PostgreSQL server programs in /usr/lib/postgresql/*/bin";
      return;
    }
    port_ = FreePort();
    if (!Prepare() || !Run({bin_ + "/initdb", "-D", Data(), "-U", "gnx", "--auth=trust", "--encoding=UTF8",
                            "--locale=C", "--no-sync"},
                           "initdb")) {
      return;
    }
    Start();
  }
  ~PostgresServer() { Stop(); }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // "" when the server runs (or ran) as asked.
  const std::string& error() const { return error_; }
  // The address the stores take: "postgresql://gnx@127.0.0.1:PORT/postgres".
  std::string Url(const std::string& database = "postgres") const {
    return "postgresql://gnx@127.0.0.1:" + std::to_string(port_) + "/" + database;
  }
  int port() const { return port_; }
  // The folder of the server's programs (createdb, psql, ...).
  const std::string& bin() const { return bin_; }

  // Starts the server and waits (up to 30 s) until it takes connections; false (error() says
  // why) when it did not.
  bool Start() {
    if (server_) return true;
    server_ = std::make_unique<ChildProcess>(
        AsServerUser({bin_ + "/postgres", "-D", Data(), "-p", std::to_string(port_), "-k", folder_, "-c",
                      "listen_addresses=127.0.0.1", "-c", "fsync=off"}),
        ChildProcess::Errors::kDropped);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      ChildProcess ready({bin_ + "/pg_isready", "-q", "-h", "127.0.0.1", "-p", std::to_string(port_), "-t", "2"},
                         ChildProcess::Errors::kDropped);
      if (ready.Wait(std::chrono::seconds(5)) == 0) return true;
      if (server_->Wait(std::chrono::milliseconds(0)) >= 0) break;  // it ended
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "the PostgreSQL server in " + folder_ + " did not come up on port " + std::to_string(port_);
    server_.reset();
    return false;
  }

  // Shuts the server down at once (as a crash would: no checkpoint) and waits for it.
  void Stop() {
    if (!server_) return;
    server_->Signal(SIGQUIT);
    server_->Wait(std::chrono::seconds(20));
    server_.reset();  // killed if it still runs
  }

 private:
  std::string Data() const { return folder_ + "/data"; }

  static std::string BinFolder() {
    glob_t found{};
    std::vector<std::string> folders;
    if (::glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &found) == 0) {
      for (std::size_t i = 0; i < found.gl_pathc; ++i) {
        folders.push_back(std::filesystem::path(found.gl_pathv[i]).parent_path().string());
      }
    }
    ::globfree(&found);
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;  // "9" before "15"
    });
    return folders.empty() ? "" : folders.back();
  }

  static int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
      port = ntohs(a.sin_port);
    }
    ::close(s);
    return port;
  }

  // The folder, owned by the server's user when that is not this one; every folder above it
  // must let that user pass (the test's own temporary folder is opened to it).
  bool Prepare() {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return Failed("cannot create " + folder_ + ": " + ec.message());
    if (::geteuid() != 0) return true;
    if (::chown(folder_.c_str(), kServerId, kServerId) != 0) return Failed("cannot hand " + folder_ + " over");
    std::string temp = ::testing::TempDir();
    if (!temp.ends_with('/')) temp += '/';
    for (std::filesystem::path p = std::filesystem::path(folder_).parent_path(); p != p.root_path();
         p = p.parent_path()) {
      struct stat st {};
      if (::stat(p.c_str(), &st) != 0) return Failed("cannot see " + p.string());
      if ((st.st_mode & S_IXOTH) != 0) continue;
      if (!(p.string() + "/").starts_with(temp)) {
        return Failed(p.string() + " does not let the server's user (" + std::to_string(kServerId) + ") pass");
      }
      ::chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH);
    }
    return true;
  }

  std::vector<std::string> AsServerUser(std::vector<std::string> argv) const {
    if (::geteuid() != 0) return argv;
    const std::string id = std::to_string(kServerId);
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    return argv;
  }

  bool Run(std::vector<std::string> argv, const std::string& what) {
    ChildProcess p(AsServerUser(std::move(argv)), ChildProcess::Errors::kWithOutput);
    p.ReadToEnd(std::chrono::seconds(120));
    const int code = p.Wait(std::chrono::seconds(10));
    return code == 0 || Failed(what + " failed (" + std::to_string(code) + "): " + p.output());
  }

  bool Failed(const std::string& why) {
    error_ = why;
    return false;
  }

  static constexpr unsigned kServerId = 65534;
  std::string folder_;
  std::string bin_;
  int port_ = 0;
  std::string error_;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace gnx::testing
