// For network tests and benchmarks: plain loopback sockets with deadlines, to play a peer
// that misbehaves (garbage, cut messages, vanishing mid-request) or to measure a bare
// ping-pong. Every wait ends by its deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace gnx::testing {

class RawSocket {
 public:
  enum class Kind { kTcp, kUdp };

  // Connects to 127.0.0.1:port; throws when the socket cannot be made.
  RawSocket(Kind kind, std::uint16_t port) : kind_(kind) {
    fd_ = ::socket(AF_INET, kind == Kind::kTcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in to = Loopback(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
    }
    if (kind == Kind::kTcp) {
      int one = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
  }
  ~RawSocket() { Close(); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes with a reset instead of an orderly shutdown.
  void Abort() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }

  bool Send(std::span<const std::uint8_t> bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // TCP: exactly `n` bytes, or what came before EOF or the deadline. UDP: one datagram.
  std::vector<std::uint8_t> Receive(std::size_t n, std::chrono::milliseconds within = std::chrono::milliseconds(2000)) {
    std::vector<std::uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::vector<std::uint8_t> buffer(kind_ == Kind::kUdp ? 65536 : n);
    while (out.size() < n || (kind_ == Kind::kUdp && out.empty())) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t got = ::recv(fd_, buffer.data(), kind_ == Kind::kUdp ? buffer.size() : n - out.size(), 0);
      if (got <= 0) {
        eof_ = true;
        break;
      }
      out.insert(out.end(), buffer.begin(), buffer.begin() + got);
      if (kind_ == Kind::kUdp) break;
    }
    return out;
  }

  // One HART-IP message over TCP (header, then the count it gives), or one datagram.
  std::vector<std::uint8_t> ReceiveMessage(std::chrono::milliseconds within = std::chrono::milliseconds(2000)) {
    if (kind_ == Kind::kUdp) return Receive(1, within);
    std::vector<std::uint8_t> head = Receive(8, within);
    if (head.size() < 8) return head;
    const std::size_t count = (head[6] << 8) | head[7];
    if (count > 8) {
      auto rest = Receive(count - 8, within);
      head.insert(head.end(), rest.begin(), rest.end());
    }
    return head;
  }

  // True when the peer closed the connection within the time given (TCP).
  bool ClosedByPeer(std::chrono::milliseconds within = std::chrono::milliseconds(2000)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::uint8_t b[256];
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t got = ::recv(fd_, b, sizeof b, 0);
      if (got <= 0) return true;
    }
  }

  int fd() const { return fd_; }

 private:
  Kind kind_;
  int fd_ = -1;
  bool eof_ = false;
};

}  // namespace gnx::testing
