/*
 * Tests SerialMaster and SerialServer over pseudo-terminals, with the test playing the other end
 * by hand through raw file descriptors. Pty owns a pty's master side and gives its slave path to
 * the code under test; RawPort opens a server's link as the master station would. Device sides run
 * on threads that first read the whole request and only then write scripted bytes, so replies
 * never come before the request. Expected frames come from the golden rows, and timing cases use
 * wide latencies or a fake clock so that a loaded machine does not fail them.
 */
#include "transport/serial.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "hart/codec.h"
#include "hart/frame.h"
#include "hart/identity.h"
#include "testing/hart_golden_rows.h"

namespace transport {
namespace {

using hart::golden::Bytes;
using std::chrono::milliseconds;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// --- Helpers ---

Bytes Preambled(const Bytes& frame, int preambles = 5) {
  // Wire form of a frame: `preambles` copies of the preamble byte, then the frame. The default of
  // 5 matches what a new master sends, as the preamble test checks.
  Bytes wire(static_cast<std::size_t>(preambles), hart::kPreamble);
  wire.insert(wire.end(), frame.begin(), frame.end());
  return wire;
}

// Joins byte runs in order, to put noise, echoes or other frames ahead of the frame a case
// expects.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// at() throws for an index past the golden table, so a wrong constant fails the test instead of
// reading beyond it.
const Bytes& Row(std::size_t i) { return hart::golden::FrameRows().at(i).bytes; }
// Golden rows used here: 0 command 0 request, 5 its reply; 4 command 1 long request, 6 its
// reply; 2 command 0 long from a secondary master; 8 a burst frame.
constexpr std::size_t kCmd0Request = 0, kCmd0Reply = 5, kCmd1Request = 4, kCmd1Reply = 6, kBurst = 8;

// A pseudo-terminal whose master side the test holds, playing the device or the master by
// hand; the slave side is what the code under test opens.
class Pty {
 public:
  Pty() {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. grantpt and unlockpt
    // must succeed before the slave path can be opened, and the master side is then set
    // non-blocking so ReadFrom's reads never hang.
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
    char name[128] = {};
    EXPECT_EQ(::grantpt(fd_), 0);
    EXPECT_EQ(::unlockpt(fd_), 0);
    EXPECT_EQ(::ptsname_r(fd_, name, sizeof name), 0);
    slave_ = name;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() { ::close(fd_); }

  const std::string& slave() const { return slave_; }
  // A single write call must take every byte; a short write fails the test rather than dropping
  // the tail.
  void Write(const Bytes& bytes) const { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Reads until `count` bytes came or `within` passed.
  Bytes Read(std::size_t count, milliseconds within = milliseconds(3000)) const { return ReadFrom(fd_, count, within); }

  // Polls in 10 ms slices so the deadline is checked even when nothing comes. It reads at most the
  // bytes still missing, so bytes meant for a later Read stay in the pty. It returns whatever
  // arrived, possibly fewer than `count`; callers compare the result with an expected run or check
  // that it is empty.
  static Bytes ReadFrom(int fd, std::size_t count, milliseconds within) {
    Bytes got;
    const auto deadline = Clock::now() + within;
    while (got.size() < count && Clock::now() < deadline) {
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::uint8_t buffer[256];
      const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

 private:
  int fd_ = -1;
  std::string slave_;
};

// Turns an Error from Open into a test failure and a null pointer, so callers can use ASSERT_NE
// instead of wrapping each open.
std::unique_ptr<SerialMaster> OpenMaster(const std::string& path, SerialMasterOptions options = {}) {
  options.path = path;
  try {
    return SerialMaster::Open(options);
  } catch (const Error& e) {
    ADD_FAILURE() << e.what();
    return nullptr;
  }
}

// A small device for the server: answers command 0 at polling address 0 and command 1 at its
// long address, from the golden rows; nothing else.
std::optional<Bytes> GoldenDevice(std::span<const std::uint8_t> request) {
  const hart::Frame frame = hart::DecodeFrame(request);
  const Bytes bytes(request.begin(), request.end());
  // A request must match a golden request byte for byte, address and checksum included. Any other
  // request, such as one to polling address 5, gets no reply.
  for (auto [req, reply] : {std::pair{kCmd0Request, kCmd0Reply}, std::pair{kCmd1Request, kCmd1Reply}}) {
    if (bytes == Row(req)) return Row(reply);
  }
  (void)frame;
  return std::nullopt;
}

// --- Master side against a device played by hand ---

struct MasterCase {
  const char* name;
  Bytes device_writes;  // after the request has arrived
  hart::TransferStatus status;
  const char* error;  // substring, for kNoReply
  // How long the master waits. A case the device's bytes end (a reply, a damaged frame) ends
  // as soon as they are in, so it may wait long: a busy machine may run the device's thread
  // late. A case that waits out the time is kept short.
  milliseconds wait = milliseconds(200);
};

TEST(SerialMaster, RepliesAmongWhatElseIsOnTheLine) {
  // A copy of the command 1 reply with the top bit of byte 1 cleared and the checksum recomputed
  // over all but the last byte. The frame stays valid and differs only in the master it answers,
  // which the case expects to be skipped rather than reported as damaged.
  Bytes other_master_reply = Row(kCmd1Reply);
  other_master_reply[1] &= 0x7F;  // to the secondary master
  other_master_reply.back() = hart::Checksum(std::span(other_master_reply).first(other_master_reply.size() - 1));
  const Bytes damaged = [] {
    Bytes b = Row(kCmd1Reply);
    // One bit of byte 12 is flipped and the checksum is left alone, so the frame is whole but
    // fails its checksum; its 16 bytes appear in the expected error.
    b[12] ^= 0x01;
    return b;
  }();
  const milliseconds kLong(5000);
  // The first four cases end in the command 1 reply, after bytes the master must pass over: noise,
  // a command 0 reply to another request, the master's own request echoed, or a burst frame. The
  // echo case also shows that a reply with only 2 preambles is still found.
  const MasterCase cases[] = {
      {"plain reply", Preambled(Row(kCmd1Reply)), hart::TransferStatus::kReply, "", kLong},
      {"noise before and between",
       Concat({{0x00, 0x13, 0x86, 0xFF}, Preambled(Row(kCmd0Reply)), {0x55, 0xAA}, Preambled(Row(kCmd1Reply))}),
       hart::TransferStatus::kReply, "", kLong},
      {"echo of the request first", Concat({Preambled(Row(kCmd1Request)), Preambled(Row(kCmd1Reply), 2)}),
       hart::TransferStatus::kReply, "", kLong},
      {"burst frame first", Concat({Preambled(Row(kBurst)), Preambled(Row(kCmd1Reply))}), hart::TransferStatus::kReply,
       "", kLong},
      // Skipped frames leave the master waiting out the time: long enough for the device.
      {"reply to the other master only", Preambled(other_master_reply), hart::TransferStatus::kNoReply,
       "last frame seen and skipped: ACK long 3C:7B:1231E1 (secondary) cmd 1", milliseconds(1000)},
      {"another command's reply only", Preambled(Row(kCmd0Reply)), hart::TransferStatus::kNoReply, "skipped",
       milliseconds(1000)},
      {"bad checksum", Preambled(damaged), hart::TransferStatus::kNoReply, "reply damaged (bad checksum, 16 bytes)",
       kLong},
      {"cut in the middle", Preambled(Bytes(Row(kCmd1Reply).begin(), Row(kCmd1Reply).begin() + 9)),
       hart::TransferStatus::kNoReply, "reply damaged (truncated, 9 bytes)", kLong},
      {"only noise", {0x01, 0x02, 0x03}, hart::TransferStatus::kNoReply, "no reply within 200 ms"},
      {"nothing", {}, hart::TransferStatus::kNoReply, "no reply within 200 ms"},
  };
  // A fresh pty and master for each case, so bytes left over from one case cannot reach the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    // The device here is a thread that a loaded machine may schedule late: a wide latency keeps
    // the reply window out of this test (ReplyTimeoutOfEachRoleOnAFakeClock tests it).
    auto master = OpenMaster(pty.slave(), {.latency = milliseconds(2000)});
    ASSERT_NE(master, nullptr);
    std::thread device([&] {
      // Reads the request with the master's default 5 preambles before writing anything, so the
      // scripted bytes always follow the request.
      EXPECT_EQ(pty.Read(5 + Row(kCmd1Request).size()), Preambled(Row(kCmd1Request)));
      if (!c.device_writes.empty()) pty.Write(c.device_writes);
    });
    // An empty abort callback; each case's wait bounds the transfer.
    const auto result = master->Transfer(Row(kCmd1Request), c.wait, {});
    device.join();
    EXPECT_EQ(result.status, c.status) << result.error;
    if (c.status == hart::TransferStatus::kReply) {
      EXPECT_EQ(result.frame, Row(kCmd1Reply));
    } else {
      EXPECT_THAT(result.error, HasSubstr(c.error));
      // Every failure message names the address in serial:PATH form.
      EXPECT_THAT(result.error, HasSubstr("serial:" + pty.slave()));
    }
  }
}

// A frame cut off, then the whole one (a device that repeats itself): the cut one is reported
// as damaged at once, the master does not wait for its missing bytes.
TEST(SerialMaster, AReplyThatPausesTooLongIsCut) {
  Pty pty;
  SerialMasterOptions options;
  // A 40 ms gap against the device's 150 ms pause splits the reply after its sixth frame byte. The
  // count in the expected error leaves out the preambles.
  options.line.gap = milliseconds(40);
  auto master = OpenMaster(pty.slave(), options);
  std::thread device([&] {
    pty.Read(5 + Row(kCmd1Request).size());
    const Bytes& reply = Row(kCmd1Reply);
    pty.Write(Preambled(Bytes(reply.begin(), reply.begin() + 6)));
    std::this_thread::sleep_for(milliseconds(150));
    pty.Write(Bytes(reply.begin() + 6, reply.end()));
  });
  // The rest of the reply arrives well within 5000 ms, so kNoReply can only come from the first
  // part being taken as a whole, damaged frame.
  const auto result = master->Transfer(Row(kCmd1Request), milliseconds(5000), {});
  device.join();
  EXPECT_EQ(result.status, hart::TransferStatus::kNoReply);
  EXPECT_THAT(result.error, HasSubstr("truncated, 6 bytes"));
}

TEST(SerialMaster, PreamblesFollowTheDevicesRequestWithinFiveToTwenty) {
  // Pairs of asked and sent counts. Requests below 5 are raised to 5 and requests above 20 are cut
  // to 20, so 2 sends 5 and 30 sends 20, while 9 is sent as asked.
  const std::pair<int, int> cases[] = {{9, 9}, {5, 5}, {20, 20}, {2, 5}, {30, 20}};
  Pty pty;
  auto master = OpenMaster(pty.slave());
  EXPECT_EQ(master->preambles(), 5);
  for (auto [asked, sent] : cases) {
    SCOPED_TRACE(asked);
    master->SetRequestPreambles(asked);
    // `sent` is copied into the lambda, which reads it on its own thread.
    std::thread device([&, sent = sent] {
      EXPECT_EQ(pty.Read(static_cast<std::size_t>(sent) + Row(kCmd0Request).size()),
                Preambled(Row(kCmd0Request), sent));
      pty.Write(Preambled(Row(kCmd0Reply)));
    });
    EXPECT_EQ(master->Transfer(Row(kCmd0Request), milliseconds(5000), {}).status, hart::TransferStatus::kReply);
    device.join();
  }
}

TEST(SerialMaster, WaitsForAQuietLineBeforeSending) {
  Pty pty;
  SerialMasterOptions options;
  // The device sends two bytes every 10 ms for about 150 ms. The master, started 20 ms in, must
  // hold its request until 60 ms pass with no byte; the final check measures that gap from the
  // last noise to the request.
  options.silence = milliseconds(60);
  auto master = OpenMaster(pty.slave(), options);
  Clock::time_point last_noise;
  Clock::time_point request_seen;
  std::thread device([&] {
    // Another station keeps talking for a while after the master wants to send.
    for (int i = 0; i < 15; ++i) {
      pty.Write({0x11, 0x22});
      // Written on the device thread and read only after join, which orders the two accesses.
      last_noise = Clock::now();
      std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(pty.Read(5 + Row(kCmd0Request).size()), Preambled(Row(kCmd0Request)));
    request_seen = Clock::now();
    pty.Write(Preambled(Row(kCmd0Reply)));
  });
  // Lets the noise start before Transfer, so the master meets a busy line.
  std::this_thread::sleep_for(milliseconds(20));
  const auto result = master->Transfer(Row(kCmd0Request), milliseconds(2000), {});
  device.join();
  EXPECT_EQ(result.status, hart::TransferStatus::kReply) << result.error;
  EXPECT_GE(request_seen - last_noise, milliseconds(60));
}

TEST(SerialMaster, ALineThatNeverGoesQuietIsNoReply) {
  Pty pty;
  auto master = OpenMaster(pty.slave());
  std::atomic<bool> done{false};
  std::atomic<int> written{0};
  std::thread noise([&] {
    while (!done) {
      pty.Write({0x11});
      ++written;
      std::this_thread::sleep_for(milliseconds(5));
    }
  });
  while (written < 2) std::this_thread::sleep_for(milliseconds(1));
  const auto result = master->Transfer(Row(kCmd0Request), milliseconds(200), {});
  done = true;
  noise.join();
  EXPECT_EQ(result.status, hart::TransferStatus::kNoReply);
  EXPECT_THAT(result.error, HasSubstr("never went quiet"));
  // Nothing was sent.
  EXPECT_TRUE(pty.Read(1, milliseconds(50)).empty());
}

// The reply deadline: the link quiet time of the master's role plus the latency allowance,
// cut short by the caller's timeout. A fake clock that moves 5 ms at every look shows the
// deadline is read from the clock, not from the wall.
TEST(SerialMaster, ReplyTimeoutOfEachRoleOnAFakeClock) {
  struct Case {
    const char* name;
    std::size_t request;
    milliseconds timeout;
    const char* error;
  };
  // Each look at the fake clock moves it 5 ms, so waits run out after a bounded number of looks
  // whatever the wall clock does, and a 1 ms poll slice keeps each look short. Row 2 is a request
  // from the secondary master, whose expected wait is longer. A 100 ms caller timeout wins over
  // the role's longer wait.
  const Case cases[] = {
      {"primary: 33 characters + 50 ms", kCmd0Request, milliseconds(10000), "no reply within 353 ms"},
      {"secondary: 41 characters + 50 ms", 2, milliseconds(10000), "no reply within 426 ms"},
      {"the caller's shorter timeout", kCmd0Request, milliseconds(100), "no reply within 100 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    auto fake = std::make_shared<std::atomic<Clock::rep>>(0);
    SerialMasterOptions options;
    options.line.poll_slice = milliseconds(1);
    options.line.now = [fake] {
      // fetch_add returns the time before the step, so the first look reads zero.
      return Clock::time_point(Clock::duration(fake->fetch_add(std::chrono::nanoseconds(milliseconds(5)).count())));
    };
    auto master = OpenMaster(pty.slave(), options);
    const auto real_start = Clock::now();
    const auto result = master->Transfer(Row(c.request), c.timeout, {});
    EXPECT_EQ(result.status, hart::TransferStatus::kNoReply);
    EXPECT_THAT(result.error, HasSubstr(c.error));
    EXPECT_LT(Clock::now() - real_start, milliseconds(5000)) << "waited on the wall clock";
  }
}

TEST(SerialMaster, AbortEndsEveryWait) {
  struct Case {
    const char* name;
    bool busy_line;  // abort while waiting for silence
    int checks_before_abort;
  };
  const Case cases[] = {
      {"before anything", false, 0},
      {"waiting for the reply", false, 5},
      {"waiting for a quiet line", true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    auto master = OpenMaster(pty.slave());
    std::atomic<bool> done{false};
    std::atomic<int> written{0};
    std::thread noise([&] {
      while (c.busy_line && !done) {
        pty.Write({0x11});
        ++written;
        std::this_thread::sleep_for(milliseconds(2));
      }
    });
    while (c.busy_line && written < 2) std::this_thread::sleep_for(milliseconds(1));
    int checks = 0;
    const auto start = Clock::now();
    // The abort callback answers true once it has been asked checks_before_abort times. With 5 it
    // returns false on calls 0 to 4 and true on the sixth call; with 0 it returns true on the very
    // first call.
    const auto result =
        master->Transfer(Row(kCmd0Request), milliseconds(60000), [&] { return checks++ >= c.checks_before_abort; });
    done = true;
    noise.join();
    EXPECT_EQ(result.status, hart::TransferStatus::kAborted);
    // Ten seconds against a 60 s timeout shows that the abort, not the timeout, ended the
    // transfer.
    EXPECT_LT(Clock::now() - start, milliseconds(10000));
    if (c.checks_before_abort == 0 || c.busy_line) {
      // Aborted before sending: the line carried nothing from the master.
      Bytes seen = pty.Read(64, milliseconds(50));
      // Noise bytes are removed from what was read, so anything left would have come from the
      // master.
      std::erase(seen, 0x11);
      EXPECT_TRUE(seen.empty());
    }
  }
}

TEST(SerialMaster, ARequestThatIsNoFrameIsNotSent) {
  Pty pty;
  auto master = OpenMaster(pty.slave());
  // Three bytes that do not decode as a frame. The transfer fails as a link error before anything
  // is written, as the empty read afterwards checks.
  const auto result = master->Transfer(Bytes{0x02, 0x80, 0x00}, milliseconds(100), {});
  EXPECT_EQ(result.status, hart::TransferStatus::kLinkError);
  EXPECT_THAT(result.error, HasSubstr("the request is not a frame: frame truncated"));
  EXPECT_TRUE(pty.Read(1, milliseconds(50)).empty());
}

TEST(SerialMaster, OpenErrorsNameThePath) {
  // A regular file opens but is not a terminal; the process id keeps parallel runs from sharing
  // the name.
  const auto file = std::filesystem::temp_directory_path() / ("not-a-tty-" + std::to_string(::getpid()));
  std::ofstream(file) << "x";
  Pty pty;
  struct Case {
    SerialMasterOptions options;
    ErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {{.path = "/nonexistent/ttyHART"},
       ErrorCode::kCannotOpen,
       "serial:/nonexistent/ttyHART: No such file or directory"},
      {{.path = file.string()}, ErrorCode::kCannotOpen, "serial:" + file.string() + ": not a terminal"},
      {{.path = pty.slave(), .line = {.baud = 1234}}, ErrorCode::kBadAddress, "unsupported baud rate 1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      SerialMaster::Open(c.options);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  std::filesystem::remove(file);
}

TEST(SerialMaster, APseudoTerminalIsRawAndRtsKeyingIsToleratedWhereItCannotBeDone) {
  Pty pty;
  SerialMasterOptions options;
  options.line.rts = true;
  auto master = OpenMaster(pty.slave(), options);
  ASSERT_NE(master, nullptr);
  // A pty cannot key RTS, yet Open succeeds and records the reason in setup_note.
  EXPECT_THAT(master->setup_note(), HasSubstr("RTS cannot be keyed"));
  EXPECT_EQ(master->Describe(), "serial:" + pty.slave());
  // Raw: a newline-free frame arrives at once and nothing is echoed back.
  std::thread device([&] {
    EXPECT_EQ(pty.Read(5 + Row(kCmd0Request).size()), Preambled(Row(kCmd0Request)));
    pty.Write(Preambled(Row(kCmd0Reply)));
    // After the reply is written, nothing comes back, so the slave side echoes nothing it
    // receives.
    EXPECT_TRUE(pty.Read(1, milliseconds(50)).empty()) << "echo";
  });
  EXPECT_EQ(master->Transfer(Row(kCmd0Request), milliseconds(5000), {}).status, hart::TransferStatus::kReply);
  device.join();
}

TEST(SerialMaster, TapSeesRequestAndReply) {
  Pty pty;
  SerialMasterOptions options;
  std::vector<std::pair<WireDirection, Bytes>> seen;
  // The tap sees frames without preambles: each is compared with a bare golden row. Only the sent
  // frame and the received frame appear, in that order.
  options.line.tap = [&](const WireEvent& e) {
    EXPECT_EQ(e.kind, WireKind::kHartFrame);
    seen.emplace_back(e.direction, Bytes(e.bytes.begin(), e.bytes.end()));
  };
  auto master = OpenMaster(pty.slave(), options);
  std::thread device([&] {
    pty.Read(5 + Row(kCmd0Request).size());
    pty.Write(Preambled(Row(kCmd0Reply)));
  });
  EXPECT_EQ(master->Transfer(Row(kCmd0Request), milliseconds(5000), {}).status, hart::TransferStatus::kReply);
  device.join();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair{WireDirection::kSent, Row(kCmd0Request)}));
  EXPECT_EQ(seen[1], (std::pair{WireDirection::kReceived, Row(kCmd0Reply)}));
}

// --- Device side ---

class SerialServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder for each process and test name, so separate tests do not share a link path.
    dir_ = std::filesystem::temp_directory_path() / ("serial-test-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    link_ = (dir_ / "hart").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  SerialServerOptions PtyOptions() {
    SerialServerOptions options;
    options.pty_link = link_;
    options.line.gap = milliseconds(40);
    // The log callback may run on the server's thread, so log_ is touched only under log_mutex_,
    // and Log hands back a copy.
    options.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
    };
    return options;
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  std::filesystem::path dir_;
  std::string link_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

// The master side of these tests: the pty slave through the link, raw, read and written by hand.
class RawPort {
 public:
  // Opens the server's link as the master station would: raw, so the line discipline passes every
  // byte unchanged, and non-blocking for ReadFrom.
  explicit RawPort(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << path;
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  ~RawPort() { ::close(fd_); }
  void Write(const Bytes& bytes) const { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  Bytes Read(std::size_t count, milliseconds within = milliseconds(3000)) const {
    return Pty::ReadFrom(fd_, count, within);
  }

 private:
  int fd_ = -1;
};

TEST_F(SerialServerTest, MasterAndServerOverAPseudoTerminal) {
  SerialServerOptions options = PtyOptions();
  // The server replies with 7 preambles; the master still finds the reply.
  options.reply_preambles = [] { return 7; };
  SerialServer server(options, GoldenDevice);
  server.Start();
  EXPECT_TRUE(std::filesystem::is_symlink(link_));
  // The link is a symlink to the pty device the server made, and Describe reports both in that
  // order.
  EXPECT_EQ(std::filesystem::read_symlink(link_).string(), server.device_path());
  EXPECT_EQ(server.Describe(), "pty " + link_ + " -> " + server.device_path());

  auto master = OpenMaster(link_);
  ASSERT_NE(master, nullptr);
  auto zero = master->Transfer(Row(kCmd0Request), milliseconds(5000), {});
  ASSERT_EQ(zero.status, hart::TransferStatus::kReply) << zero.error;
  EXPECT_EQ(zero.frame, Row(kCmd0Reply));
  // What a master does with command 0: the device's preambles, then its long address.
  const hart::Frame reply = hart::DecodeFrame(zero.frame);
  const hart::Identity identity = hart::DecodeIdentity(hart::ReplyPayload(reply.data));
  master->SetRequestPreambles(identity.request_preambles);
  const Bytes request = hart::EncodeFrame(hart::MakeRequest(identity.LongAddress(), 1));
  EXPECT_EQ(request, Row(kCmd1Request));
  auto one = master->Transfer(request, milliseconds(5000), {});
  ASSERT_EQ(one.status, hart::TransferStatus::kReply) << one.error;
  EXPECT_EQ(one.frame, Row(kCmd1Reply));

  // Another device's address: no reply, and the master says so within its timeout.
  const Bytes other = hart::EncodeFrame(hart::MakeRequest(hart::Address::Short(5), 0));
  EXPECT_EQ(master->Transfer(other, milliseconds(150), {}).status, hart::TransferStatus::kNoReply);
  server.Stop();
  // Read once the server has stopped: it counts a reply after sending it, so the master may
  // hold the reply before the count has moved.
  EXPECT_EQ(server.replies(), 2u);
  EXPECT_THAT(Log(), ::testing::Contains(HasSubstr("request STX poll 5 cmd 0 bc 0: no reply")));
}

TEST_F(SerialServerTest, RepliesCarryTheDevicesPreambleCount) {
  std::atomic<int> preambles{5};
  SerialServerOptions options = PtyOptions();
  options.reply_preambles = [&] { return preambles.load(); };
  SerialServer server(options, GoldenDevice);
  server.Start();
  RawPort port(link_);
  // Asked and sent counts: the server keeps the count within 5 to 20, so 1 sends 5 and 99 sends
  // 20.
  for (auto [asked, sent] :
       {std::pair{5, 5}, std::pair{12, 12}, std::pair{20, 20}, std::pair{1, 5}, std::pair{99, 20}}) {
    SCOPED_TRACE(asked);
    preambles = asked;
    port.Write(Preambled(Row(kCmd0Request)));
    EXPECT_EQ(port.Read(static_cast<std::size_t>(sent) + Row(kCmd0Reply).size()), Preambled(Row(kCmd0Reply), sent));
  }
}

// Damaged requests get no reply; the next good one does.
TEST_F(SerialServerTest, DamagedRequestsAreNotAnswered) {
  struct Case {
    const char* name;
    Bytes wire;
    const char* log;
  };
  Bytes bad = Row(kCmd0Request);
  // The last byte is the checksum, so flipping one of its bits leaves a whole frame with a wrong
  // checksum.
  bad.back() ^= 0x01;
  const Case cases[] = {
      {"bad checksum", Preambled(bad), "damaged request: bad checksum, 5 bytes; no reply"},
      {"cut in the middle", Preambled(Bytes(Row(kCmd1Request).begin(), Row(kCmd1Request).begin() + 4)),
       "damaged request: truncated, 4 bytes; no reply"},
  };
  SerialServer server(PtyOptions(), GoldenDevice);
  server.Start();
  RawPort port(link_);
  std::uint64_t damaged = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port.Write(c.wire);
    // 200 ms of silence counts as no reply.
    EXPECT_TRUE(port.Read(1, milliseconds(200)).empty()) << "a damaged request was answered";
    // The server's thread may see the damage later than the test's read ends on a busy machine.
    ++damaged;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls the damaged counter for up to 5 s, expecting it to rise by one for each case, so a
    // late server thread does not fail the test.
    while (server.damaged() < damaged && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(server.damaged(), damaged);
    EXPECT_THAT(Log(), ::testing::Contains(HasSubstr(c.log)));
    // Junk bytes come before a good request. The server still finds the preambles and answers, so
    // a damaged request does not stop later ones from being answered.
    port.Write(Concat({{0x42, 0x00}, Preambled(Row(kCmd0Request))}));
    EXPECT_EQ(port.Read(5 + Row(kCmd0Reply).size()), Preambled(Row(kCmd0Reply)));
  }
}

TEST_F(SerialServerTest, AFailingDeviceSendsNothing) {
  struct Case {
    const char* name;
    SerialFrameHandler handler;
    const char* log;
  };
  const Case cases[] = {
      {"no reply", [](auto) { return std::optional<Bytes>(); }, "request STX poll 0 cmd 0 bc 0: no reply"},
      {"throws", [](auto) -> std::optional<Bytes> { throw std::runtime_error("model broke"); },
       "the device failed: model broke; no reply"},
      {"reply not a frame",
       [](auto) {
         return std::optional<Bytes>(Bytes{0x06, 0x80});
       },
       "the device's reply is not a frame (frame truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // A new server for each case on the same link path; the previous case's server was destroyed
    // at the end of its iteration, which removes its link.
    SerialServer server(PtyOptions(), c.handler);
    server.Start();
    RawPort port(link_);
    port.Write(Preambled(Row(kCmd0Request)));
    EXPECT_TRUE(port.Read(1, milliseconds(200)).empty());
    server.Stop();
    EXPECT_THAT(Log(), ::testing::Contains(HasSubstr(c.log)));
    EXPECT_EQ(server.replies(), 0u);
  }
}

TEST_F(SerialServerTest, TheLinkReplacesOnlyALinkAndGoesAway) {
  // A stale link from an earlier run is replaced.
  std::filesystem::create_symlink("/dev/null", link_);
  {
    SerialServer server(PtyOptions(), GoldenDevice);
    EXPECT_EQ(std::filesystem::read_symlink(link_).string(), server.device_path());
  }
  // symlink_status does not follow the link, so a link pointing at a device that is gone still
  // counts as left behind.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_))) << "link left behind";

  // A file is never clobbered.
  std::ofstream(link_) << "keep me";
  try {
    SerialServer server(PtyOptions(), GoldenDevice);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::kCannotOpen);
    EXPECT_THAT(e.what(), HasSubstr(link_ + ": exists and is not a symbolic link"));
  }
  std::string kept;
  // The file's content is read back to show that it was not touched.
  std::getline(std::ifstream(link_), kept);
  EXPECT_EQ(kept, "keep me");

  // A link in a folder that does not exist.
  SerialServerOptions options = PtyOptions();
  options.pty_link = (dir_ / "missing" / "hart").string();
  // There is no folder to put the link in, so construction throws.
  EXPECT_THROW(SerialServer(options, GoldenDevice), Error);
}

TEST_F(SerialServerTest, ServesOnATtyGivenByPath) {
  Pty pty;  // its slave side stands for the modem's tty; the test plays the master on its other side
  SerialServerOptions options;
  options.tty = pty.slave();
  SerialServer server(options, GoldenDevice);
  EXPECT_EQ(server.Describe(), "serial " + pty.slave());
  server.Start();
  // A junk byte before the request, which the server passes over.
  pty.Write(Concat({{0x99}, Preambled(Row(kCmd1Request))}));
  EXPECT_EQ(pty.Read(5 + Row(kCmd1Reply).size()), Preambled(Row(kCmd1Reply)));
}

TEST_F(SerialServerTest, BadSetupsAreClearErrors) {
  struct Case {
    const char* name;
    SerialServerOptions options;
    ErrorCode code;
    const char* message;
  };
  // Setting tty alongside the link makes the 'both' case; a baud of 300 is refused as unsupported.
  SerialServerOptions both = PtyOptions();
  both.tty = "/dev/null";
  SerialServerOptions baud = PtyOptions();
  baud.line.baud = 300;
  const Case cases[] = {
      {"neither", {}, ErrorCode::kBadAddress, "give either a tty or a pseudo-terminal link"},
      {"both", both, ErrorCode::kBadAddress, "give either a tty or a pseudo-terminal link"},
      {"missing tty",
       {.tty = "/nonexistent/ttyS9"},
       ErrorCode::kCannotOpen,
       "/nonexistent/ttyS9: No such file or directory"},
      {"not a tty", {.tty = "/dev/null"}, ErrorCode::kCannotOpen, "/dev/null: not a terminal"},
      {"baud", baud, ErrorCode::kBadAddress, "unsupported baud rate 300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      SerialServer server(c.options, GoldenDevice);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST_F(SerialServerTest, StopEndsRunAndAStartAfterItServesAgain) {
  SerialServer server(PtyOptions(), GoldenDevice);
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    // Run blocks on this thread until Stop; 50 ms later it has still not returned.
    server.Run();
    ended = true;
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(ended);
  server.Stop();
  runner.join();
  EXPECT_TRUE(ended);

  // Started again after a stop, it serves again.
  server.Start();
  RawPort port(link_);
  port.Write(Preambled(Row(kCmd0Request)));
  EXPECT_EQ(port.Read(5 + Row(kCmd0Reply).size()), Preambled(Row(kCmd0Reply)));
  server.Stop();
}

}  // namespace
}  // namespace transport
