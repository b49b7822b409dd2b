// A real MQTT broker for tests: Debian's /usr/sbin/mosquitto with a configuration file of the
// test's own, in a folder of its own under the test's temporary folder (its log, retained
// messages and any password file or certificates live there too).
//
//   MosquittoBroker broker({.user = "poller", .password = "s3cret", .tls = true});
//   ASSERT_TRUE(broker.running()) << broker.Log();
//   fleet::Publisher out({.url = broker.tls_url(), .ca_file = broker.ca_file(), ...});
//   broker.Restart();  // the same ports
//
// Listens on 127.0.0.1 only, on ports picked by binding port 0 (another is tried when the
// broker cannot bind the one picked). Every wait has a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/child_process.h"

namespace gnx::testing {

struct BrokerOptions {
  std::string user;  // when set: anonymous clients are refused, this user with `password` accepted
  std::string password;
  bool tls = false;                  // a TLS listener too, its certificate signed by a CA made here
  bool client_certificates = false;  // the TLS listener asks for a client certificate from that CA
};

// A port on 127.0.0.1 that was free a moment ago; 0 when none could be had.
inline int PickPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// True when something accepts a TCP connection on 127.0.0.1:port.
inline bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Runs a program to its end; its output (with its errors) when it failed, "" when it succeeded.
inline std::string RunToEnd(std::vector<std::string> argv, const std::string& in_folder = "") {
  if (!in_folder.empty()) argv.insert(argv.begin(), {"/usr/bin/env", "-C", in_folder});
  ChildProcess child(argv, ChildProcess::Errors::kWithOutput);
  child.ReadToEnd(std::chrono::seconds(30));
  const int code = child.Wait(std::chrono::seconds(5));
  if (code == 0) return "";
  std::string what = argv[0];
  for (std::size_t i = 1; i < argv.size(); ++i) what += " " + argv[i];
  return what + " ended with " + std::to_string(code) + ": " + child.output();
}

class MosquittoBroker {
 public:
  explicit MosquittoBroker(BrokerOptions options = {}) : options_(std::move(options)) {
    std::string pattern = ::testing::TempDir() + "/mosquitto-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      problem_ = "cannot make the broker's folder";
      return;
    }
    dir_ = pattern;
    if (!options_.user.empty()) {
      problem_ =
          RunToEnd({"/usr/bin/mosquitto_passwd", "-c", "-b", dir_ + "/passwd", options_.user, options_.password});
    }
    if (problem_.empty() && options_.tls) problem_ = MakeCertificates();
    if (!problem_.empty()) return;
    for (int attempt = 0; attempt < 5 && !running(); ++attempt) {
      port_ = PickPort();
      tls_port_ = options_.tls ? PickPort() : 0;
      Start();
    }
  }
  ~MosquittoBroker() { Kill(); }
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  bool running() const { return child_ != nullptr; }
  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  std::string tls_url() const { return "mqtts://127.0.0.1:" + std::to_string(tls_port_); }
  std::string ca_file() const { return dir_ + "/ca.crt"; }
  std::string client_cert_file() const { return dir_ + "/client.crt"; }
  std::string client_key_file() const { return dir_ + "/client.key"; }
  const std::string& folder() const { return dir_; }

  // Why it is not running, and what it logged: for a failed assertion's message.
  std::string Log() const {
    std::ifstream in(dir_ + "/mosquitto.log");
    std::stringstream text;
    text << in.rdbuf();
    return problem_ + (problem_.empty() ? "" : "\n") + text.str();
  }

  // Ends it as an operator would (SIGTERM: it saves its retained messages); true when it ended.
  bool Stop() { return End(SIGTERM); }
  // Ends it at once (SIGKILL), as a crash would.
  bool Kill() { return End(SIGKILL); }
  // Gives `user` the password `password` (a new user, or a new password) and has the broker
  // read its password file again; the broker must have been made with a user.
  std::string SetPassword(const std::string& user, const std::string& password) {
    std::string problem = RunToEnd({"/usr/bin/mosquitto_passwd", "-b", dir_ + "/passwd", user, password});
    if (problem.empty() && child_ != nullptr) child_->Signal(SIGHUP);
    return problem;
  }

  // Stops it (when running) and starts it again on the same ports; true once it accepts
  // connections. Tries for a few seconds should the ports be taken meanwhile.
  bool Restart() {
    Stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Start() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return running();
  }

 private:
  bool End(int signal) {
    if (child_ == nullptr) return true;
    child_->Signal(signal);
    const bool ended = child_->Wait(std::chrono::seconds(10)) >= 0;
    child_.reset();
    return ended;
  }

  std::string Configuration() const {
    const passwd* me = ::getpwuid(::getuid());
    std::string c = "per_listener_settings false\n";
    c += "user " + std::string(me != nullptr ? me->pw_name : "root") + "\n";
    c += "persistence true\npersistence_location " + dir_ + "/\n";
    c += "log_dest file " + dir_ + "/mosquitto.log\nlog_type all\nconnection_messages true\n";
    if (options_.user.empty()) {
      c += "allow_anonymous true\n";
    } else {
      c += "allow_anonymous false\npassword_file " + dir_ + "/passwd\n";
    }
    c += "listener " + std::to_string(port_) + " 127.0.0.1\n";
    if (options_.tls) {
      c += "listener " + std::to_string(tls_port_) + " 127.0.0.1\n";
      c += "cafile " + ca_file() + "\ncertfile " + dir_ + "/server.crt\nkeyfile " + dir_ + "/server.key\n";
      if (options_.client_certificates) c += "require_certificate true\n";
    }
    return c;
  }

  // Starts it with the current ports; true once every listener accepts connections, false
  // (and nothing running) when it ended first (a port taken) or did not listen within 10 s.
  bool Start() {
    std::ofstream(dir_ + "/mosquitto.conf") << Configuration();
    child_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir_ + "/mosquitto.conf"},
                                       ChildProcess::Errors::kWithOutput);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (child_->Wait(std::chrono::milliseconds(0)) >= 0) break;
      if (Accepts(port_) && (tls_port_ == 0 || Accepts(tls_port_))) {
        problem_.clear();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child_->ReadToEnd(std::chrono::milliseconds(100));
    problem_ = "mosquitto did not start: " + child_->output();
    child_.reset();
    return false;
  }

  // A CA, the server's certificate for 127.0.0.1 and a client's, all signed by it.
  std::string MakeCertificates() const {
    const std::string ssl = "/usr/bin/openssl";
    const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto request = [&](const std::string& name, const std::string& subject, bool self_signed) {
      std::vector<std::string> argv{ssl, "req"};
      if (self_signed) argv.insert(argv.end(), {"-x509", "-days", "2"});
      argv.insert(argv.end(), ec.begin(), ec.end());
      argv.insert(argv.end(),
                  {"-keyout", name + ".key", "-out", name + (self_signed ? ".crt" : ".csr"), "-subj", subject});
      return RunToEnd(argv, dir_);
    };
    auto sign = [&](const std::string& name, const std::string& serial, const std::string& extensions) {
      std::vector<std::string> argv{ssl,    "x509",   "-req",   "-in",    name + ".csr",
                                    "-CA",  "ca.crt", "-CAkey", "ca.key", "-set_serial",
                                    serial, "-days",  "2",      "-out",   name + ".crt"};
      if (!extensions.empty()) {
        std::ofstream(dir_ + "/" + name + ".ext") << extensions << "\n";
        argv.insert(argv.end(), {"-extfile", name + ".ext"});
      }
      return RunToEnd(argv, dir_);
    };
    std::string problem = request("ca", "/CN=gnx test authority", true);
    if (problem.empty()) problem = request("server", "/CN=127.0.0.1", false);
    if (problem.empty()) problem = sign("server", "1", "subjectAltName=IP:127.0.0.1,DNS:localhost");
    if (problem.empty()) problem = request("client", "/CN=gnx test client", false);
    if (problem.empty()) problem = sign("client", "2", "");
    return problem;
  }

  BrokerOptions options_;
  std::string dir_;
  std::string problem_;
  int port_ = 0;
  int tls_port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace gnx::testing
