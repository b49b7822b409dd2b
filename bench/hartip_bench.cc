// One HART-IP request/reply of command 1 over loopback, TCP and UDP, each against a bare
// ping-pong of the same message sizes on the same kind of socket. The HART-IP figure should
// stay within 1.5 times its ping-pong.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "testing/hartip_test_util.h"
#include "testing/raw_socket.h"
#include "transport/hartip_client.h"
#include "transport/hartip_server.h"

namespace {

using gnx::testing::RawSocket;
using transport::hartip::test_util::Bytes;
using transport::hartip::test_util::Command;

// Command 1 and the reply a device gives: unit code and a float.
const Bytes& Request() {
  // Built once on first use, so its cost stays out of the timed loops.
  static const Bytes frame = Command(1);
  return frame;
}
const Bytes& Reply() {
  // The reply is made from the decoded request, so it answers that exact frame.
  static const Bytes frame =
      hart::EncodeFrame(hart::MakeReply(hart::DecodeFrame(Request()), 0, 0, Bytes{7, 0x41, 0x20, 0x00, 0x00}));
  return frame;
}

void BM_HartIpCommand1(benchmark::State& state) {
  // The argument picks the transport: 0 for TCP, 1 for UDP.
  const bool udp = state.range(0) != 0;
  // Port 0 lets the system choose a port, which the client then reads from server.port(). The
  // handler answers every frame with the same reply.
  transport::hartip::Server server({.port = 0, .max_sessions = 4},
                                   [](std::span<const std::uint8_t>) { return std::optional<Bytes>(Reply()); });
  transport::hartip::Client client({.port = server.port(), .udp = udp});
  for (auto _ : state) {
    auto result = client.Transfer(Request(), std::chrono::seconds(2), {});
    // A transfer that ends in anything but a reply stops the run as failed, so no figure includes
    // timeouts or errors.
    if (result.status != hart::TransferStatus::kReply) {
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(result.frame.data());
  }
  state.SetLabel(udp ? "udp" : "tcp");
}
// UseRealTime is needed because the time is spent waiting on sockets, which this thread's CPU time
// would not count.
BENCHMARK(BM_HartIpCommand1)->Arg(0)->Arg(1)->UseRealTime();

// A bare peer that answers every message of the request's size with one of the reply's.
void BM_RawPingPong(benchmark::State& state) {
  const bool udp = state.range(0) != 0;
  // Both sizes include the HART-IP header, so each direction moves as many bytes as the HART-IP
  // exchange does.
  const std::size_t request_size = transport::hartip::kHeaderSize + Request().size();
  const std::size_t reply_size = transport::hartip::kHeaderSize + Reply().size();
  const int type = udp ? SOCK_DGRAM : SOCK_STREAM;
  int listener = ::socket(AF_INET, type, 0);
  sockaddr_in at = RawSocket::Loopback(0);
  socklen_t len = sizeof at;
  // getsockname after binding port 0 writes the chosen port back into at. TCP also needs listen.
  // Any failure skips the run and closes a socket that was opened.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0 || (!udp && ::listen(listener, 1) != 0)) {
    state.SkipWithError("no loopback socket");
    if (listener >= 0) ::close(listener);
    return;
  }
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    // A UDP peer reads on the bound socket itself; a TCP peer accepts one connection and turns off
    // Nagle so each small reply leaves at once.
    int fd = udp ? listener : ::accept(listener, nullptr, nullptr);
    if (!udp) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    std::vector<std::uint8_t> in(65536), out(reply_size, 0x5A);
    while (!stop) {
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      std::size_t got = 0;
      // A stream may split a message, so TCP reads until request_size bytes have arrived; a UDP
      // recvfrom returns one whole datagram at the buffer start. A read of zero or less ends the
      // peer thread.
      while (got < request_size) {
        const ssize_t n = udp ? ::recvfrom(fd, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len)
                              : ::recv(fd, in.data() + got, request_size - got, 0);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
      if (udp) {
        ::sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
      } else {
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      }
    }
    if (!udp) ::close(fd);
  });
  {
    RawSocket client(udp ? RawSocket::Kind::kUdp : RawSocket::Kind::kTcp, ntohs(at.sin_port));
    const Bytes request(request_size, 0xA5);
    for (auto _ : state) {
      client.Send(request);
      auto reply = client.Receive(reply_size);
      if (reply.size() != reply_size) {
        state.SkipWithError("no reply");
        break;
      }
      benchmark::DoNotOptimize(reply.data());
    }
    stop = true;
    if (udp) client.Send(request);  // wakes the peer to see `stop`
  }
  // The peer closes only its accepted TCP socket. For UDP it uses the listener, which is closed
  // here after the join.
  peer.join();
  ::close(listener);
  state.SetLabel(udp ? "udp" : "tcp");
}
BENCHMARK(BM_RawPingPong)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
