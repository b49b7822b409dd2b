// ddsim as a program: served over HART-IP (TCP and UDP) and a pseudo-terminal, stopped by
// SIGTERM or SIGINT, its log, capture and state file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "hart/codec.h"
#include "hart/frame.h"
#include "hart/identity.h"
#include "hart/status.h"
#include "testing/raw_socket.h"
#include "transport/device_uri.h"
#include "transport/hartip.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// The numbers of the 50 parameters command 144 reads.
constexpr std::uint8_t kParams[] = {
#define SIM_PARAM(name, number, ...) number,
#include "sim/params.def"
#undef SIM_PARAM
};
// The count is pinned so that a change to sim/params.def shows up here rather than as fewer
// parameters read by ReadEverything.
static_assert(std::size(kParams) == 50);

// One ddsim process with its standard output and error read through pipes.
class DdsimProcess {
 public:
  // O_CLOEXEC keeps the parent's pipe ends out of the executed program. dup2 onto descriptors 1
  // and 2 makes copies without that flag, so the child's stdout and stderr survive execv.
  explicit DdsimProcess(std::vector<std::string> args) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::vector<char*> argv;
    // The binary's path serves both as execv's path and as argv[0].
    args.insert(args.begin(), GNX_DDSIM_FILE);
    argv.reserve(args.size() + 1);
    // The pointers point into args' strings, so args must not change before execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    // In the child, a failed execv exits 127, which Stop then returns.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent keeps only the read ends; its copies of the write ends are closed so reads reach
    // end of file once ddsim exits.
    out_ = out[0];
    err_ = err[0];
  }
  // A process not reaped through Stop is killed and reaped here, so a failed assertion never
  // leaves ddsim running.
  ~DdsimProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // The next line of standard output, empty when none comes in time.
  std::string ReadLine(std::chrono::milliseconds within = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      // Complete lines come from the buffer first, so bytes read past a newline are kept for the
      // next call and for RestOfStdout.
      if (auto nl = out_buffer_.find('\n'); nl != std::string::npos) {
        std::string line = out_buffer_.substr(0, nl);
        out_buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Timeout, poll failure, end of file and read error all return an empty string alike.
      if (left.count() <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char b[4096];
      const ssize_t n = ::read(out_, b, sizeof b);
      if (n <= 0) return "";
      out_buffer_.append(b, static_cast<std::size_t>(n));
    }
  }
  // The port of the ready line's HART-IP address.
  std::uint16_t ReadyPort() {
    ready_ = ReadLine();
    std::smatch m;
    // Only the IPv4 loopback form matches, and the trailing space requires another address after
    // it; no match yields port 0, which the tests assert against.
    if (!std::regex_search(ready_, m, std::regex("hartip://127\\.0\\.0\\.1:([0-9]+) "))) return 0;
    return static_cast<std::uint16_t>(std::stoi(m[1]));
  }
  const std::string& ready() const { return ready_; }

  // Sends `signal` (none: waits as it is) and returns the exit code, -1 when it did not end in time.
  int Stop(int signal, std::chrono::milliseconds within = 5s) {
    // A signal of 0 sends nothing and only waits, for processes expected to exit by themselves.
    if (signal) ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + within;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
    // Marks the process reaped so the destructor neither kills nor waits for it again.
    exited_ = true;
    // A process ended by a signal reports 128 plus its number, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Reads without blocking whatever stderr holds so far, so it is complete only once the process
  // has exited.
  std::string Stderr() {
    std::string text;
    char b[4096];
    ssize_t n;
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
    while ((n = ::read(err_, b, sizeof b)) > 0) text.append(b, static_cast<std::size_t>(n));
    return text;
  }
  // What is left of standard output once the process ended.
  std::string RestOfStdout() {
    // Starts with what ReadLine buffered but did not return.
    std::string text = out_buffer_;
    char b[4096];
    ssize_t n;
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    while ((n = ::read(out_, b, sizeof b)) > 0) text.append(b, static_cast<std::size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string out_buffer_;
  std::string ready_;
};

// A transport that cannot be opened records a non-fatal failure and returns null, which each
// caller checks.
std::unique_ptr<hart::Transport> Open(const std::string& uri) {
  try {
    return transport::OpenTransport(transport::ParseDeviceUri(uri), {});
  } catch (const transport::Error& e) {
    ADD_FAILURE() << e.what();
    return nullptr;
  }
}

// Command 0 at polling address 0, then command 144 for every parameter by long address.
void ReadEverything(hart::Transport& t) {
  // Short address 0 reaches the device before its identity is known. data[0] is the response code
  // and data[1] a status byte, so the identity starts at offset 2.
  auto result = t.Transfer(hart::EncodeFrame(hart::MakeRequest(hart::Address::Short(0), 0)), 2s, {});
  ASSERT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
  hart::Frame reply = hart::DecodeFrame(result.frame);
  ASSERT_EQ(reply.command, 0);
  ASSERT_GE(reply.data.size(), 2u);
  ASSERT_EQ(reply.data[0], 0);
  const hart::Identity identity = hart::DecodeIdentity(std::span(reply.data).subspan(2));
  // Each parameter is read by the long address from command 0; the reply echoes the parameter
  // number in data[2].
  for (std::uint8_t param : kParams) {
    SCOPED_TRACE(int{param});
    result = t.Transfer(hart::EncodeFrame(hart::MakeRequest(identity.LongAddress(), 144, {param})), 2s, {});
    ASSERT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
    reply = hart::DecodeFrame(result.frame);
    EXPECT_EQ(reply.command, 144);
    ASSERT_GE(reply.data.size(), 4u);
    EXPECT_EQ(reply.data[0], 0) << "response code";
    EXPECT_EQ(reply.data[2], param);
  }
}

TEST(DdsimServe, HartIpTcpAndUdpTwoClientsAtOnce) {
  // Port 0 lets the system choose a free port, which ReadyPort reads from the ready line.
  DdsimProcess ddsim({"--listen", "127.0.0.1:0"});
  const std::uint16_t port = ddsim.ReadyPort();
  ASSERT_NE(port, 0) << ddsim.ready();
  EXPECT_THAT(ddsim.ready(), HasSubstr("hartip+udp://127.0.0.1:" + std::to_string(port)));
  const std::string at = "127.0.0.1:" + std::to_string(port);
  // The TCP and UDP clients run their full reads at the same time, one thread each, against one
  // process.
  std::thread tcp([&] {
    auto t = Open("hartip://" + at);
    if (t) ReadEverything(*t);
  });
  std::thread udp([&] {
    auto t = Open("hartip+udp://" + at);
    if (t) ReadEverything(*t);
  });
  tcp.join();
  udp.join();
  EXPECT_EQ(ddsim.Stop(SIGTERM), 0) << ddsim.Stderr();
}

TEST(DdsimServe, PseudoTerminal) {
  // The pid in the link name keeps concurrent runs from colliding.
  const std::string link =
      (std::filesystem::temp_directory_path() / ("gnx_ddsim_pty_" + std::to_string(::getpid()))).string();
  DdsimProcess ddsim({"--pty", link});
  const std::string ready = ddsim.ReadLine();
  ASSERT_THAT(ready, HasSubstr("ddsim ready: serial:" + link + " (pty /dev/pts/")) << ddsim.Stderr();
  {
    auto t = Open("serial:" + link);
    ASSERT_TRUE(t);
    ReadEverything(*t);
  }
  EXPECT_EQ(ddsim.Stop(SIGINT), 0) << ddsim.Stderr();
  // After a clean stop the link is gone; symlink_status inspects the link itself, not its target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(DdsimServe, AStopCutsADelayedSerialReplyShort) {
  const std::string link =
      (std::filesystem::temp_directory_path() / ("gnx_ddsim_slow_pty_" + std::to_string(::getpid()))).string();
  // The reply is held far longer than the 500 ms the client waits, so ddsim is still mid-wait at
  // SIGTERM. An exit of 0 within Stop's 5 s shows the stop flag cut that wait short.
  DdsimProcess ddsim({"--pty", link, "--delay", "600000"});
  ASSERT_THAT(ddsim.ReadLine(), HasSubstr("ddsim ready: serial:" + link)) << ddsim.Stderr();
  auto t = Open("serial:" + link);
  ASSERT_TRUE(t);
  // The device executes the request and waits ten minutes before its reply.
  const auto result = t->Transfer(hart::EncodeFrame(hart::MakeRequest(hart::Address::Short(0), 0)), 500ms, {});
  EXPECT_EQ(result.status, hart::TransferStatus::kNoReply);
  EXPECT_EQ(ddsim.Stop(SIGTERM), 0) << ddsim.Stderr();
}

TEST(DdsimServe, ClientKilledMidRequestDoesNotDisturbTheNext) {
  DdsimProcess ddsim({"--listen", "127.0.0.1:0"});
  const std::uint16_t port = ddsim.ReadyPort();
  ASSERT_NE(port, 0) << ddsim.ready();
  const Bytes cmd0 = hart::EncodeFrame(hart::MakeRequest(hart::Address::Short(0), 0));
  // The PDU is built before the fork so that both processes have it.
  const Bytes pdu = transport::hartip::EncodeMessage(transport::hartip::MessageType::kRequest,
                                                     transport::hartip::MessageId::kTokenPassingPdu, 0, 2, cmd0);
  // The child opens a session, then sends all but the last three bytes of the request and blocks
  // in pause. This leaves the server a partial message on a live connection until the kill.
  const pid_t client = ::fork();
  if (client == 0) {
    gnx::testing::RawSocket s(gnx::testing::RawSocket::Kind::kTcp, port);
    auto body = transport::hartip::EncodeSessionInitiate({});
    s.Send(transport::hartip::EncodeMessage(transport::hartip::MessageType::kRequest,
                                            transport::hartip::MessageId::kSessionInitiate, 0, 1, body));
    s.ReceiveMessage();
    s.Send(std::span(pdu).first(pdu.size() - 3));
    ::pause();
    ::_exit(0);
  }
  // Gives the child time to send before it is killed mid-message.
  std::this_thread::sleep_for(200ms);
  ::kill(client, SIGKILL);
  ::waitpid(client, nullptr, 0);
  // A new client must still get command 0 answered after the broken connection.
  auto t = Open("hartip://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(t);
  auto result = t->Transfer(cmd0, 2s, {});
  ASSERT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
  EXPECT_EQ(hart::DecodeFrame(result.frame).command, 0);
  // The transport is closed before the stop so its session ends first.
  t.reset();
  EXPECT_EQ(ddsim.Stop(SIGTERM), 0);
}

// Bytes waiting to be read on `s` now.
int Pending(gnx::testing::RawSocket& s) {
  int n = 0;
  // FIONREAD reports the bytes queued on the socket; an ioctl failure yields -1.
  return ::ioctl(s.fd(), FIONREAD, &n) == 0 ? n : -1;
}

// The device's delay holds each reply on its own session: while one session waits for its
// delayed replies, another is initiated at once and gets its own reply a delay later.
TEST(DdsimServe, ADelayedReplyHoldsOnlyItsOwnSession) {
  namespace hip = transport::hartip;
  using gnx::testing::RawSocket;
  // In the unit of the 600000 used for ten minutes, 2000 is two seconds per reply.
  DdsimProcess ddsim({"--listen", "127.0.0.1:0", "--delay", "2000"});
  const std::uint16_t port = ddsim.ReadyPort();
  ASSERT_NE(port, 0) << ddsim.ready();
  const Bytes cmd0 = hart::EncodeFrame(hart::MakeRequest(hart::Address::Short(0), 0));
  const auto initiate = [](std::uint16_t seq) {
    return hip::EncodeMessage(hip::MessageType::kRequest, hip::MessageId::kSessionInitiate, 0, seq,
                              hip::EncodeSessionInitiate({}));
  };
  const auto command0 = [&](std::uint16_t seq) {
    return hip::EncodeMessage(hip::MessageType::kRequest, hip::MessageId::kTokenPassingPdu, 0, seq, cmd0);
  };
  const auto sequence = [](const Bytes& message) {
    auto m = hip::DecodeMessage(message);
    // -1 marks a message that does not decode or is not a response.
    return m && m->header.type == hip::MessageType::kResponse ? int{m->header.sequence} : -1;
  };

  RawSocket first(RawSocket::Kind::kTcp, port);
  first.Send(initiate(1));
  ASSERT_EQ(sequence(first.ReceiveMessage()), 1);
  // Two requests at once: the second one's reply comes a delay after the first one's.
  first.Send(command0(2));
  first.Send(command0(3));

  RawSocket second(RawSocket::Kind::kUdp, port);
  second.Send(initiate(1));
  ASSERT_EQ(sequence(second.ReceiveMessage()), 1);
  // Nothing has arrived on the first session right after the second was initiated, so its pending
  // replies did not hold up the other session.
  EXPECT_EQ(Pending(first), 0) << "the first session's reply came before the second session began";
  second.Send(command0(2));
  // The 10 s wait covers the 2 s delay with margin.
  const auto reply = hip::DecodeMessage(second.ReceiveMessage(10s));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header.sequence, 2);
  EXPECT_EQ(hart::DecodeFrame(reply->body).command, 0);

  // By now the first session has its first reply only: its second is a delay away.
  std::vector<int> arrived;
  while (Pending(first) > 0) arrived.push_back(sequence(first.ReceiveMessage()));
  EXPECT_THAT(arrived, ::testing::ElementsAre(2));
  // Sequence 3 comes about one more delay later.
  EXPECT_EQ(sequence(first.ReceiveMessage(10s)), 3);
  EXPECT_EQ(ddsim.Stop(SIGTERM), 0) << ddsim.Stderr();
}

TEST(DdsimServe, LogCaptureAndStateOutliveTheProcess) {
  const auto dir = std::filesystem::temp_directory_path() / ("gnx_ddsim_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string pcap = (dir / "traffic.pcap").string();
  const std::string state = (dir / "state.json").string();
  hart::Identity identity;
  std::uint16_t port = 0;
  {
    // With --log, request and reply lines go to stdout; --pcap and --state name files that must
    // exist after the process ends.
    DdsimProcess ddsim({"--listen", "127.0.0.1:0", "--log", "--pcap", pcap, "--state", state});
    port = ddsim.ReadyPort();
    ASSERT_NE(port, 0) << ddsim.ready() << ddsim.Stderr();
    {
      auto t = Open("hartip://127.0.0.1:" + std::to_string(port));
      ASSERT_TRUE(t);
      auto result = t->Transfer(hart::EncodeFrame(hart::MakeRequest(hart::Address::Short(0), 0)), 2s, {});
      ASSERT_EQ(result.status, hart::TransferStatus::kReply);
      const hart::Frame first = hart::DecodeFrame(result.frame);
      identity = hart::DecodeIdentity(std::span(first.data).subspan(2));
      // Command 17: write message.
      Bytes message = hart::PackAscii("SAVED ACROSS A RESTART", 32);
      result = t->Transfer(hart::EncodeFrame(hart::MakeRequest(identity.LongAddress(), 17, message)), 2s, {});
      ASSERT_EQ(result.status, hart::TransferStatus::kReply);
      EXPECT_EQ(hart::DecodeFrame(result.frame).data[0], 0);
    }
    // Checked while ddsim still runs, before SIGTERM.
    EXPECT_FALSE(std::filesystem::exists(pcap)) << "the capture is renamed into place at the end";
    EXPECT_EQ(ddsim.Stop(SIGTERM), 0);
    EXPECT_THAT(ddsim.Stderr(), HasSubstr("SIGTERM, stopping"));
    // RestOfStdout does not block, so it is called only after Stop has reaped the process and its
    // output is complete.
    const std::string log = ddsim.RestOfStdout();
    EXPECT_THAT(log, HasSubstr("> request session initiate seq=1"));
    EXPECT_THAT(log, HasSubstr("> request token-passing PDU seq=2 status=0 bytes=13 command=0"));
    EXPECT_THAT(log, HasSubstr("< response token-passing PDU seq=3"));
    EXPECT_THAT(log, HasSubstr("> request session close"));
  }
  EXPECT_TRUE(std::filesystem::exists(pcap));
  // The decode runs only when tshark is installed. The -d option maps the capture's port to the
  // HART-IP dissector, and each request and reply shows its command. So commands 0 and 17, each
  // answered, print 0, 0, 17, 17.
  if (std::system("command -v tshark >/dev/null 2>&1") == 0) {
    const std::string command = "tshark -r '" + pcap + "' -d tcp.port==" + std::to_string(port) +
                                ",hart_ip -Y hart_ip.pt.command -T fields -e hart_ip.pt.command 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string decoded;
    char b[256];
    while (std::fgets(b, sizeof b, pipe)) decoded += b;
    ::pclose(pipe);
    EXPECT_EQ(decoded, "0\n0\n17\n17\n");
  }
  {
    // A fresh process loads the same state file, this time over UDP. Command 12 at the saved long
    // address returns the message written through command 17, after the response code and status.
    DdsimProcess ddsim({"--listen", "127.0.0.1:0", "--state", state});
    port = ddsim.ReadyPort();
    ASSERT_NE(port, 0);
    auto t = Open("hartip+udp://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(t);
    auto result = t->Transfer(hart::EncodeFrame(hart::MakeRequest(identity.LongAddress(), 12)), 2s, {});
    ASSERT_EQ(result.status, hart::TransferStatus::kReply);
    hart::Frame reply = hart::DecodeFrame(result.frame);
    EXPECT_EQ(Bytes(reply.data.begin() + 2, reply.data.end()), hart::PackAscii("SAVED ACROSS A RESTART", 32));
    t.reset();
    EXPECT_EQ(ddsim.Stop(SIGINT), 0);
  }
  std::filesystem::remove_all(dir);
}

// What the commissioning verbs send, against a real ddsim over HART-IP: the loop test
// (commands 40 and 2), the scan by tag (command 11, silent for another tag) and the device
// reset (command 42: answered, silent while it restarts, then as after a power-up).
TEST(DdsimServe, LoopTestScanByTagAndReset) {
  // A short restart time keeps the silent period after command 42 within the polling loop's
  // deadline.
  DdsimProcess ddsim({"--listen", "127.0.0.1:0", "--restart-time", "0.5"});
  const std::uint16_t port = ddsim.ReadyPort();
  ASSERT_NE(port, 0) << ddsim.ready() << ddsim.Stderr();
  auto t = Open("hartip://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(t);
  // One request; nothing when the device stays silent within `within`.
  const auto ask = [&](const hart::Address& to, std::uint8_t command, const Bytes& data = {},
                       std::chrono::milliseconds within = 2s) -> std::optional<hart::Frame> {
    auto result = t->Transfer(hart::EncodeFrame(hart::MakeRequest(to, command, data)), within, {});
    if (result.status != hart::TransferStatus::kReply) return std::nullopt;
    return hart::DecodeFrame(result.frame);
  };
  // In command 2's reply, the loop current is a float right after the response code and status.
  const auto current = [](const hart::Frame& reply) { return hart::DecodeFloat(std::span(reply.data).subspan(2, 4)); };
  const auto fixed_current = [](float ma) {
    Bytes b;
    hart::AppendFloat(b, ma);
    return b;
  };

  auto hello = ask(hart::Address::Short(0), 0);
  ASSERT_TRUE(hello);
  const hart::Address device = hart::DecodeIdentity(std::span(hello->data).subspan(2)).LongAddress();

  auto own = ask(hart::Address::Broadcast(), 11, hart::PackAscii("VANTORIS", 8));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->data[0], 0);
  // Silence is the expected outcome for a tag that is not the device's, so the wait is kept to 300
  // ms.
  EXPECT_FALSE(ask(hart::Address::Broadcast(), 11, hart::PackAscii("PT-101", 8), 300ms)) << "another tag";

  // Fixing the current at 20 mA sets the fixed-current flag in the status byte.
  auto enter = ask(device, 40, fixed_current(20));
  ASSERT_TRUE(enter);
  EXPECT_EQ(enter->data[0], 0);
  EXPECT_EQ(enter->data[1] & hart::kLoopCurrentFixed, hart::kLoopCurrentFixed);
  auto loop = ask(device, 2);
  ASSERT_TRUE(loop);
  EXPECT_EQ(current(*loop), 20.0f);
  auto too_high = ask(device, 40, fixed_current(23));
  ASSERT_TRUE(too_high);
  // 23 mA is answered with response code 3.
  EXPECT_EQ(too_high->data[0], 3);
  // 0 mA leaves fixed-current mode, so command 2 reads the live value again.
  auto leave = ask(device, 40, fixed_current(0));
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->data[0], 0);
  EXPECT_EQ(leave->data[1] & hart::kLoopCurrentFixed, 0);
  loop = ask(device, 2);
  ASSERT_TRUE(loop);
  EXPECT_EQ(current(*loop), 4.0f);  // live: no pressure applied

  // The current is fixed again before the reset, so the later checks show the reset clearing fixed
  // mode.
  ASSERT_TRUE(ask(device, 40, fixed_current(20)));
  auto reset = ask(device, 42);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->data[0], 0);
  // Asked again until it answers: it does within a deadline, as after a power-up.
  std::optional<hart::Frame> again;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!again && std::chrono::steady_clock::now() < deadline) again = ask(hart::Address::Short(0), 0, {}, 200ms);
  ASSERT_TRUE(again) << "no answer after the reset";
  // The first answer after the reset carries the cold-start flag.
  EXPECT_EQ(again->data[1] & hart::kColdStart, hart::kColdStart);
  loop = ask(device, 2);
  ASSERT_TRUE(loop);
  EXPECT_EQ(current(*loop), 4.0f);
  EXPECT_EQ(loop->data[1] & hart::kLoopCurrentFixed, 0);
  t.reset();
  EXPECT_EQ(ddsim.Stop(SIGTERM), 0) << ddsim.Stderr();
}

TEST(DdsimServe, ListenErrorsAreNamedAndEndTheProcess) {
  // The first process holds a port for the address-in-use case.
  DdsimProcess first({"--listen", "127.0.0.1:0"});
  const std::uint16_t port = first.ReadyPort();
  ASSERT_NE(port, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--listen", "127.0.0.1:" + std::to_string(port)},
       "cannot listen on TCP 127.0.0.1:" + std::to_string(port) + ": Address already in use"},
      {{"--listen", "127.0.0.1"}, "bad listen address '127.0.0.1': missing port (ADDR:PORT)"},
      {{"--listen", "nowhere:5094"}, "cannot listen on nowhere: not an IP address"},
      {{"--listen", "127.0.0.1:0", "--pcap", "/nonexistent/dir/x.pcap"},
       "cannot write capture /nonexistent/dir/x.pcap"},
  };
  // Each case starts a process that must exit by itself with code 2 and name the problem on
  // stderr. The capture case fails before any transport opens.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    DdsimProcess second(c.args);
    // Stop(0) only waits, because these processes end on their own.
    EXPECT_EQ(second.Stop(0), 2);
    EXPECT_THAT(second.Stderr(), HasSubstr(c.message));
  }
  EXPECT_EQ(first.Stop(SIGTERM), 0);
}

}  // namespace
