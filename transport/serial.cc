/*
 * Carries HART frames over a serial line for both roles: SerialMaster sends one request and waits
 * for its reply, and SerialServer reads requests on a tty or pseudo-terminal and answers them
 * through a handler. Both set the line up with ConfigureLine and share the same helpers for
 * character-time arithmetic, deadline-bounded writes, RTS keying and non-blocking reads. A master
 * transfer always runs three steps in order: AwaitQuietLine, then SendRequest, then AwaitReply.
 * The member last_byte_ carries the time of the latest line activity from one step and one
 * transfer to the next. The server loop feeds every byte it reads into a FrameReader and passes
 * each whole STX frame to Serve, which calls the handler and sends the reply with Send.
 */
#include "transport/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hart/error.h"
#include "hart/frame.h"
#include "hart/frame_reader.h"
#include "transport/error.h"

namespace transport {
namespace {

using hart::TransferStatus;
using std::chrono::milliseconds;

// Maps a numeric baud rate to its termios speed constant; IsSupportedBaud and ConfigureLine both
// search this table.
struct BaudRow {
  int baud;
  speed_t speed;
};
constexpr BaudRow kBauds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                              {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

constexpr int kBitsPerCharacter = 11;  // start, 8 data, odd parity, stop
constexpr int kLinkGrantCharacters = 8;
constexpr int kPrimaryQuietCharacters = 33;
constexpr int kSecondaryQuietCharacters = 41;

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

SteadyNow ClockOf(const SerialLineOptions& line) {
  if (line.now) return line.now;
  return [] { return std::chrono::steady_clock::now(); };
}

// Rounds up to whole milliseconds, e.g. 8 characters at 1200 baud are 8 × 9166 µs = 73328 µs,
// which becomes 74 ms.
milliseconds Characters(int count, int baud) { return std::chrono::ceil<milliseconds>(CharacterTime(baud) * count); }

// A configured gap wins; otherwise the default is 8 character times, 74 ms at 1200 baud.
milliseconds GapOf(const SerialLineOptions& line) {
  return line.gap.count() > 0 ? line.gap : Characters(kLinkGrantCharacters, line.baud);
}

// Gives the poll() timeout: the time left, rounded up and capped at one slice, and never negative.
// For example, 2.3 ms left with a 10 ms slice gives 3, and a passed deadline gives 0.
int PollFor(SteadyTime now, SteadyTime deadline, milliseconds slice) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - now);
  return static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, slice.count()));
}

// Sets the line up. Returns what the device would not take ("" when it took everything);
// throws Error when it is no terminal at all.
std::string ConfigureLine(int fd, int baud, const std::string& path) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) throw Error(ErrorCode::kCannotOpen, SystemError(path + ": not a terminal"));
  // An unlisted baud falls back to 1200 here; both callers reject unlisted rates before they call
  // this function.
  speed_t speed = B1200;
  for (const BaudRow& row : kBauds) {
    if (row.baud == baud) speed = row.speed;
  }
  cfmakeraw(&t);
  // cfmakeraw already strips echo and line editing; these two lines then force 8 data bits, odd
  // parity and one stop bit, with hardware flow control off so RTS stays under manual control.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | PARENB | PARODD | CREAD | CLOCAL;
  // A byte with a parity or framing error is dropped; the frame it belonged to then fails its
  // checksum or is cut, which the frame reader reports.
  t.c_iflag = INPCK | IGNPAR | IGNBRK;
  // Zero VMIN and VTIME make read() return at once with whatever is buffered, so all waiting is
  // done by poll().
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  std::string note;
  // POSIX tcsetattr succeeds if any of the requested changes was applied, so success is checked
  // again by reading the settings back below; a failure here means nothing at all was applied.
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    // Keep at least the raw mode: no echo, no line editing.
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0)
      throw Error(ErrorCode::kCannotOpen, SystemError(path + ": cannot set raw mode"));
    note = "line settings refused (" + std::string(std::strerror(errno)) + "), raw mode only";
    return note;
  }
  // Each setting the device silently dropped, such as parity on a pseudo-terminal, is named in the
  // note instead of causing a failure.
  termios back{};
  if (tcgetattr(fd, &back) == 0) {
    if ((back.c_cflag & (PARENB | PARODD)) != (PARENB | PARODD)) note += "odd parity not held; ";
    if ((back.c_cflag & CSIZE) != CS8) note += "8 data bits not held; ";
    if ((back.c_cflag & CSTOPB) != 0) note += "1 stop bit not held; ";
    if (cfgetospeed(&back) != speed) note += std::to_string(baud) + " baud not held; ";
  }
  // Removes the trailing "; " left by the last entry.
  if (!note.empty()) note.resize(note.size() - 2);
  return note;
}

// TIOCMBIS sets the RTS modem bit and TIOCMBIC clears it; returns false when the ioctl fails, for
// example on a pseudo-terminal.
bool SetRts(int fd, bool on) {
  int bits = TIOCM_RTS;
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

// Writes all of `bytes` before `deadline`. False (with `error`) when the line would not take
// them in time, failed, or `stop` said to stop.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes, const SteadyNow& now, SteadyTime deadline,
              milliseconds slice, const std::function<bool()>& stop, std::string* error) {
  // A short write only advances done and retries at once; the stop check, the deadline check and
  // the POLLOUT wait happen only when write() took nothing.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // EAGAIN and EINTR mean the output buffer is full or the call was interrupted, so the loop
    // waits and retries rather than failing.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      *error = SystemError("write");
      return false;
    }
    if (stop && stop()) {
      *error = "stopped while sending";
      return false;
    }
    const SteadyTime t = now();
    if (t >= deadline) {
      *error = "the line took " + std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes in time";
      return false;
    }
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    ::poll(&p, 1, PollFor(t, deadline, slice));
  }
  return true;
}

// Waits until the bytes written have left (for RTS keying), at most until `deadline`.
void WaitSent(int fd, const SteadyNow& now, SteadyTime deadline, milliseconds slice) {
  for (;;) {
    int queued = 0;
    // TIOCOUTQ gives the bytes still queued in the driver; a failed ioctl or an empty queue both
    // end the wait.
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    const SteadyTime t = now();
    if (t >= deadline) return;
    ::poll(nullptr, 0, std::max(1, PollFor(t, deadline, slice)));
  }
}

// Reads what is there; -1 with errno on a failure other than "nothing yet".
ssize_t ReadSome(int fd, std::vector<std::uint8_t>& buffer) {
  // Reads at most 512 bytes per call. A read() returning 0 (end of file) also leaves the buffer
  // empty, and callers tell that case apart by POLLHUP or POLLERR.
  buffer.resize(512);
  const ssize_t n = ::read(fd, buffer.data(), buffer.size());
  if (n < 0) {
    buffer.clear();
    // "Nothing yet" is returned as 0 with an empty buffer, the same as an empty read.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
  }
  buffer.resize(static_cast<std::size_t>(n));
  return n;
}

hart::TransferResult Result(TransferStatus status, std::string error = {}) {
  hart::TransferResult r;
  r.status = status;
  r.error = std::move(error);
  return r;
}

// The reply that answers `sent`: an ACK for the same command from the same device (any long
// address for a broadcast) to the same master.
bool Answers(const hart::Frame& sent, const hart::Frame& f) {
  // The master bit must match, so a reply meant for the other master is never taken as ours. For a
  // broadcast request only the reply's long-address form is checked, because the device's address
  // is not known yet.
  return f.type == hart::FrameType::kAck && f.command == sent.command &&
         f.address.primary_master == sent.address.primary_master &&
         (sent.address.IsBroadcast() ? f.address.is_long : f.address.SameDevice(sent.address));
}

// Puts the preamble bytes in front of a frame: with 5 preambles and a 10-byte frame, 15 bytes go
// on the wire.
std::vector<std::uint8_t> WithPreambles(std::span<const std::uint8_t> frame, int preambles) {
  std::vector<std::uint8_t> wire(static_cast<std::size_t>(preambles), hart::kPreamble);
  wire.insert(wire.end(), frame.begin(), frame.end());
  return wire;
}

}  // namespace

bool IsSupportedBaud(int baud) {
  return std::any_of(std::begin(kBauds), std::end(kBauds), [&](const BaudRow& row) { return row.baud == baud; });
}

std::chrono::microseconds CharacterTime(int baud) {
  // Integer microseconds: 11 × 1000000 / 1200 = 9166 µs at 1200 baud. The max() keeps a baud of 0
  // or less from dividing by zero.
  return std::chrono::microseconds(kBitsPerCharacter * 1000000LL / std::max(baud, 1));
}

// --- Master ---

std::unique_ptr<SerialMaster> SerialMaster::Open(const SerialMasterOptions& options) {
  const std::string name = "serial:" + options.path;
  // The baud rate is checked before the device is opened, so an unsupported rate never touches the
  // tty.
  if (!IsSupportedBaud(options.line.baud)) {
    throw Error(ErrorCode::kBadAddress, name + ": unsupported baud rate " + std::to_string(options.line.baud));
  }
  // O_NOCTTY keeps the tty from becoming the process's controlling terminal. O_NONBLOCK lets every
  // read and write return at once so poll() can keep deadlines.
  const int fd = ::open(options.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Error(ErrorCode::kCannotOpen, SystemError(name));
  std::string note;
  try {
    // Only a device that is no terminal, or that refuses even raw mode, throws; the descriptor is
    // closed before the error passes on.
    note = ConfigureLine(fd, options.line.baud, name);
  } catch (const Error&) {
    ::close(fd);
    throw;
  }
  // RTS starts low so a half-duplex modem listens until a request is sent; if keying fails, that
  // is appended to the setup note.
  if (options.line.rts && !SetRts(fd, false)) {
    note += std::string(note.empty() ? "" : "; ") + "RTS cannot be keyed";
  }
  // Discards whatever was already queued in either direction before the first transfer.
  tcflush(fd, TCIOFLUSH);
  return std::unique_ptr<SerialMaster>(new SerialMaster(options, fd, note));
}

SerialMaster::SerialMaster(SerialMasterOptions options, int fd, std::string setup_note)
    : options_(std::move(options)), fd_(fd), setup_note_(std::move(setup_note)) {
  // The clock is chosen once here, so every later step can call now() without checking for an
  // empty function.
  options_.line.now = ClockOf(options_.line);
  SetRequestPreambles(options_.preambles);
  // Puts the last line activity an hour in the past, so the first transfer finds the line already
  // quiet unless bytes are waiting to be read.
  last_byte_ = options_.line.now() - std::chrono::hours(1);
}

SerialMaster::~SerialMaster() {
  if (fd_ >= 0) {
    if (options_.line.rts) SetRts(fd_, false);
    ::close(fd_);
  }
}

void SerialMaster::SetRequestPreambles(int count) {
  // Out-of-range counts are clamped to the preamble limits rather than rejected.
  preambles_ = std::clamp(count, hart::kMinPreambles, hart::kMaxPreambles);
}

std::string SerialMaster::Describe() const { return "serial:" + options_.path; }

void SerialMaster::Tap(WireDirection direction, std::span<const std::uint8_t> frame) const {
  if (options_.line.tap) options_.line.tap({.kind = WireKind::kHartFrame, .direction = direction, .bytes = frame});
}

hart::TransferResult SerialMaster::Transfer(std::span<const std::uint8_t> request, milliseconds timeout,
                                            const hart::AbortCheck& aborted) {
  hart::Frame sent;
  try {
    // The request is decoded only to learn its command and address for matching the reply; a
    // request that is not a frame returns kLinkError before anything is sent.
    sent = hart::DecodeFrame(request);
  } catch (const hart::Error& e) {
    return Result(TransferStatus::kLinkError, Describe() + ": the request is not a frame: " + e.what());
  }
  if (aborted && aborted()) return Result(TransferStatus::kAborted);
  // Each step returns a result only when it ends the transfer; nullopt means go on to the next
  // step.
  if (auto ended = AwaitQuietLine(timeout, aborted)) return *ended;
  SteadyTime sent_end;
  if (auto ended = SendRequest(request, aborted, sent_end)) return *ended;
  return AwaitReply(sent, sent_end, timeout, aborted);
}

// A quiet line: what still arrives (the end of an earlier reply, another master's traffic,
// bursts) is read and dropped.
std::optional<hart::TransferResult> SerialMaster::AwaitQuietLine(milliseconds timeout,
                                                                 const hart::AbortCheck& aborted) {
  const SteadyNow& now = options_.line.now;
  const milliseconds slice = std::max(options_.line.poll_slice, milliseconds(1));
  // The required quiet time is 74 ms at 1200 baud unless options set one.
  const milliseconds silence =
      options_.silence.count() > 0 ? options_.silence : Characters(kLinkGrantCharacters, options_.line.baud);
  // Gives at least two silences to wait for quiet, so a very short caller timeout still allows a
  // quiet line to be seen.
  const SteadyTime quiet_deadline = now() + std::max(timeout, silence * 2);
  std::vector<std::uint8_t> buffer;
  // Bytes that came while nobody was reading count as traffic that just happened.
  if (ReadSome(fd_, buffer) > 0) last_byte_ = now();
  for (;;) {
    const SteadyTime t = now();
    // Succeeds as soon as silence has passed since the last byte. For example, a byte read at T
    // lets the request go at T + 74 ms if nothing else arrives.
    if (t - last_byte_ >= silence) return std::nullopt;
    if (t >= quiet_deadline) return Result(TransferStatus::kNoReply, Describe() + ": the line never went quiet");
    if (aborted && aborted()) return Result(TransferStatus::kAborted);
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    // Sleeps until the line would count as quiet or the deadline comes, whichever is first, capped
    // at one slice so the abort check runs often.
    if (::poll(&p, 1, PollFor(t, std::min(last_byte_ + silence, quiet_deadline), slice)) > 0) {
      if (ReadSome(fd_, buffer) < 0) return Result(TransferStatus::kLinkError, SystemError(Describe()));
      if (!buffer.empty()) last_byte_ = now();
      // A hang-up only counts when nothing was read, so the data that came together with the
      // hang-up is still counted as traffic.
      if ((p.revents & (POLLHUP | POLLERR)) != 0 && buffer.empty()) {
        return Result(TransferStatus::kLinkError, Describe() + ": the line hung up");
      }
    }
  }
}

// Sends the request, RTS keyed around it when asked for; `sent_end` is when its last byte left.
std::optional<hart::TransferResult> SerialMaster::SendRequest(std::span<const std::uint8_t> request,
                                                              const hart::AbortCheck& aborted, SteadyTime& sent_end) {
  const SteadyNow& now = options_.line.now;
  const milliseconds slice = std::max(options_.line.poll_slice, milliseconds(1));
  const std::vector<std::uint8_t> wire = WithPreambles(request, preambles_);
  // The expected transmit time for the request, e.g. 15 characters at 1200 baud are 137490 µs,
  // rounded up to 138 ms.
  const auto on_air =
      std::chrono::ceil<milliseconds>(CharacterTime(options_.line.baud) * static_cast<int>(wire.size()));
  const SteadyTime send_start = now();
  // Allows twice the transmit time plus a second, 1276 ms in the example, for the driver to accept
  // the bytes.
  const SteadyTime send_deadline = send_start + on_air * 2 + milliseconds(1000);
  const auto is_aborted = [&] { return aborted && aborted(); };
  // RTS is raised before writing and lowered only after the driver's queue has drained, so the
  // modem carrier covers the whole frame.
  if (options_.line.rts) SetRts(fd_, true);
  std::string error;
  const bool written = WriteAll(fd_, wire, now, send_deadline, slice, is_aborted, &error);
  if (options_.line.rts) {
    // RTS is lowered even when the write failed, so the line is never left keyed.
    if (written) WaitSent(fd_, now, send_deadline, slice);
    SetRts(fd_, false);
  }
  if (!written) {
    // When the write stopped, the abort check is asked again to tell an abort apart from a line
    // failure.
    if (is_aborted()) return Result(TransferStatus::kAborted);
    return Result(TransferStatus::kLinkError, Describe() + ": " + error);
  }
  Tap(WireDirection::kSent, request);
  // The bytes leave the port at line speed after write() took them.
  sent_end = std::max(now(), send_start + on_air);
  // Counts the request as line traffic, so the next transfer's quiet wait starts from its end.
  last_byte_ = sent_end;
  return std::nullopt;
}

// The reply: it must begin within the link quiet time, and never later than the timeout.
hart::TransferResult SerialMaster::AwaitReply(const hart::Frame& sent, SteadyTime sent_end, milliseconds timeout,
                                              const hart::AbortCheck& aborted) {
  const SteadyNow& now = options_.line.now;
  const milliseconds slice = std::max(options_.line.poll_slice, milliseconds(1));
  // A primary master allows 33 character times, 303 ms at 1200 baud, and a secondary master 41,
  // 376 ms.
  const milliseconds quiet =
      Characters(sent.address.primary_master ? kPrimaryQuietCharacters : kSecondaryQuietCharacters, options_.line.baud);
  // Example: a primary master at 1200 baud with 50 ms latency needs the reply to begin within 353
  // ms of sent_end, unless the timeout is shorter.
  const SteadyTime start_deadline = sent_end + std::min(timeout, quiet + options_.latency);
  const milliseconds gap = GapOf(options_.line);
  hart::FrameReader reader;
  std::vector<hart::ReaderEvent> events;
  std::vector<std::uint8_t> buffer;
  // The gap timer starts from the end of the request.
  SteadyTime last_rx = sent_end;
  std::string skipped;
  for (;;) {
    for (const hart::ReaderEvent& e : events) {
      if (e.kind == hart::ReaderEventKind::kNoise) continue;
      // Any event that is neither noise nor a whole frame, such as a bad checksum or a cut frame,
      // ends the wait at once.
      if (e.kind != hart::ReaderEventKind::kFrame) {
        return Result(TransferStatus::kNoReply, Describe() + ": reply damaged (" + hart::ReaderEventKindName(e.kind) +
                                                    ", " + std::to_string(e.bytes.size()) + " bytes)");
      }
      Tap(WireDirection::kReceived, e.bytes);
      if (Answers(sent, e.frame)) {
        hart::TransferResult r = Result(TransferStatus::kReply);
        r.frame = e.bytes;
        return r;
      }
      // Keeps only the most recent frame that was not our reply, so the no-reply message can name
      // it.
      skipped = hart::DescribeFrame(e.frame);
    }
    events.clear();
    if (aborted && aborted()) return Result(TransferStatus::kAborted);
    const SteadyTime t = now();
    SteadyTime deadline = start_deadline;
    // While a frame is being read, only the gap limits the wait. A reply that began in time can
    // therefore finish after start_deadline.
    if (reader.InFrame()) {
      deadline = last_rx + gap;
      if (t >= deadline) {
        // A gap longer than allowed ends the partial frame; the events it produces are handled at
        // the top of the next pass.
        reader.EndOfMessage(events);
        continue;
      }
    } else if (t >= start_deadline) {
      std::string why = Describe() + ": no reply within " +
                        std::to_string(std::chrono::ceil<milliseconds>(start_deadline - sent_end).count()) + " ms";
      if (!skipped.empty()) why += " (last frame seen and skipped: " + skipped + ")";
      return Result(TransferStatus::kNoReply, why);
    }
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    // A timeout or an interrupted poll just loops back to check the deadlines again.
    if (::poll(&p, 1, PollFor(t, deadline, slice)) <= 0) continue;
    if (ReadSome(fd_, buffer) < 0) return Result(TransferStatus::kLinkError, SystemError(Describe()));
    // Readable with nothing to read, together with a hang-up, means the device went away, not that
    // data is late.
    if (buffer.empty()) {
      if ((p.revents & (POLLHUP | POLLERR)) != 0) {
        return Result(TransferStatus::kLinkError, Describe() + ": the line hung up");
      }
      continue;
    }
    // last_byte_ follows the reply too, so the next transfer's quiet wait counts from the reply's
    // last byte.
    last_rx = now();
    last_byte_ = last_rx;
    reader.Feed(buffer, events);
  }
}

// --- Device side ---

SerialServer::SerialServer(SerialServerOptions options, SerialFrameHandler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {
  options_.line.now = ClockOf(options_.line);
  // Closes what is open so far and throws, so a constructor that fails leaves no descriptors open.
  auto fail = [this](const std::string& message) {
    if (fd_ >= 0) ::close(fd_);
    if (hold_fd_ >= 0) ::close(hold_fd_);
    fd_ = hold_fd_ = -1;
    throw Error(ErrorCode::kCannotOpen, message);
  };
  // True both when both fields are empty and when both are set; exactly one of them must be given.
  if (options_.tty.empty() == options_.pty_link.empty()) {
    throw Error(ErrorCode::kBadAddress, "serial server: give either a tty or a pseudo-terminal link");
  }
  if (!IsSupportedBaud(options_.line.baud)) {
    throw Error(ErrorCode::kBadAddress, "serial server: unsupported baud rate " + std::to_string(options_.line.baud));
  }
  if (!options_.tty.empty()) {
    device_path_ = options_.tty;
    fd_ = ::open(options_.tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) fail(SystemError(options_.tty));
    try {
      ConfigureLine(fd_, options_.line.baud, options_.tty);
    } catch (const Error& e) {
      fail(e.what());
    }
    // Errors from RTS and from the line setup note are ignored on the device side; the line is
    // used as it was set up.
    if (options_.line.rts) SetRts(fd_, false);
    tcflush(fd_, TCIOFLUSH);
  } else {
    const std::string& link = options_.pty_link;
    struct stat st {};
    // An existing plain file or other non-link at the path is never replaced; only a symbolic link
    // or a free name goes ahead.
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      fail(link + ": exists and is not a symbolic link; not replaced");
    }
    // posix_openpt takes no O_NONBLOCK here, so the master side is made non-blocking with fcntl
    // below.
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) fail(SystemError("posix_openpt"));
    char name[128] = {};
    // grantpt and unlockpt must succeed before the slave side can be opened; ptsname_r gives its
    // path.
    if (::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0 || ::ptsname_r(fd_, name, sizeof name) != 0) {
      fail(SystemError("pseudo-terminal"));
    }
    device_path_ = name;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // Holding the slave side open keeps the pair from hanging up between masters, and gives
    // the place to set the pair's line: raw, whatever a pty holds of the rest.
    hold_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (hold_fd_ < 0) fail(SystemError(device_path_));
    try {
      ConfigureLine(hold_fd_, options_.line.baud, device_path_);
    } catch (const Error& e) {
      fail(e.what());
    }
    // The link appears whole or not at all: made under a temporary name, then renamed.
    const std::string temp = link + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    // Any stale temporary link is removed first so symlink() does not fail with EEXIST. rename()
    // then replaces an existing link at the final name in one step.
    if (::symlink(name, temp.c_str()) != 0) fail(SystemError(link));
    if (::rename(temp.c_str(), link.c_str()) != 0) {
      const std::string message = SystemError(link);
      ::unlink(temp.c_str());
      fail(message);
    }
    link_ = link;
  }
  // The pipe is non-blocking so Stop() never blocks on a full pipe and Run() can drain it in a
  // loop.
  if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) fail(SystemError("pipe"));
}

SerialServer::~SerialServer() {
  Stop();
  if (!link_.empty()) {
    // Only our own link: another server may have taken the name since.
    char target[256] = {};
    // readlink does not terminate the string, so n bytes are compared; a failure or a different
    // target leaves the link in place.
    const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0 && device_path_ == std::string(target, static_cast<std::size_t>(n))) ::unlink(link_.c_str());
  }
  // Every descriptor is closed only after Stop() has joined the serving thread.
  for (int fd : {fd_, hold_fd_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string SerialServer::Describe() const {
  return link_.empty() ? "serial " + device_path_ : "pty " + link_ + " -> " + device_path_;
}

void SerialServer::Start() {
  // A running thread is left alone, so calling Start twice starts only one thread.
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

void SerialServer::Stop() {
  stopping_ = true;
  // Writing to the pipe wakes Run() out of poll() at once instead of after the next slice; the
  // write result is ignored because a full pipe already holds a wake-up.
  if (stop_pipe_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_pipe_[1], &byte, 1);
  }
  // Calling Stop() from the serving thread, such as from within the handler, only sets the flag,
  // because a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialServer::Log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

void SerialServer::Run() {
  const SteadyNow& now = options_.line.now;
  const milliseconds slice = std::max(options_.line.poll_slice, milliseconds(1));
  const milliseconds gap = GapOf(options_.line);
  hart::FrameReader reader;
  std::vector<hart::ReaderEvent> events;
  std::vector<std::uint8_t> buffer;
  // Starts the gap timer at startup; it only matters once the reader is inside a frame.
  SteadyTime last_rx = now();
  while (!stopping_) {
    for (const hart::ReaderEvent& e : events) {
      if (e.kind == hart::ReaderEventKind::kNoise) continue;
      if (e.kind != hart::ReaderEventKind::kFrame) {
        Log(std::string("damaged request: ") + hart::ReaderEventKindName(e.kind) + ", " +
            std::to_string(e.bytes.size()) + " bytes; no reply");
        ++damaged_;  // after its line: a count that has moved has its line in the log
        continue;
      }
      // Only requests; our own replies echoed by a half-duplex modem and burst frames are not.
      if (e.frame.type == hart::FrameType::kStx) Serve(e.bytes);
    }
    events.clear();
    const SteadyTime t = now();
    // Without a partial frame, the loop wakes every slice to check stopping_.
    SteadyTime deadline = t + slice;
    if (reader.InFrame()) {
      if (t >= last_rx + gap) {
        reader.EndOfMessage(events);
        continue;
      }
      // Inside a frame, the loop wakes no later than the moment the gap runs out, so a cut frame
      // is ended on time.
      deadline = std::min(deadline, last_rx + gap);
    }
    pollfd p[2] = {{.fd = fd_, .events = POLLIN, .revents = 0}, {.fd = stop_pipe_[0], .events = POLLIN, .revents = 0}};
    // Waits on the tty and the stop pipe together, so Stop() ends the wait at once.
    const int ready = ::poll(p, 2, PollFor(t, deadline, slice));
    if (ready <= 0) continue;
    // The stop pipe is checked first; after draining it the loop condition reads stopping_.
    if ((p[1].revents & POLLIN) != 0) {
      // Empty the pipe: a Start() after this Stop() must not see the old wake-up.
      char drain[16];
      while (::read(stop_pipe_[0], drain, sizeof drain) > 0) {
      }
      continue;
    }
    if ((p[0].revents & POLLIN) != 0) {
      // After a read error the loop sleeps one slice before retrying, so a failing device does not
      // spin the loop.
      if (ReadSome(fd_, buffer) < 0) {
        Log(SystemError("read " + device_path_));
        ::poll(nullptr, 0, static_cast<int>(slice.count()));
        continue;
      }
      if (buffer.empty()) continue;
      last_rx = now();
      reader.Feed(buffer, events);
    } else if ((p[0].revents & (POLLHUP | POLLERR)) != 0) {
      // A tty whose modem went away: wait for it to come back, without spinning.
      ::poll(nullptr, 0, static_cast<int>(slice.count()));
    }
  }
}

void SerialServer::Serve(std::span<const std::uint8_t> request) {
  if (options_.line.tap)
    options_.line.tap({.kind = WireKind::kHartFrame, .direction = WireDirection::kReceived, .bytes = request});
  std::optional<std::vector<std::uint8_t>> reply;
  std::string request_text;
  try {
    // If the request does not decode, the handler is not called and no reply is sent.
    request_text = hart::DescribeFrame(hart::DecodeFrame(request));
    reply = handler_(request);
  } catch (const std::exception& e) {
    Log("request " + request_text + ": the device failed: " + e.what() + "; no reply");
    return;
  }
  // An empty reply from the handler is a normal choice, such as another device's address, and is
  // logged without sending.
  if (!reply) {
    Log("request " + request_text + ": no reply");
    return;
  }
  std::string reply_text;
  try {
    // The handler's reply is decoded before sending, so only whole frames go on the wire.
    reply_text = hart::DescribeFrame(hart::DecodeFrame(*reply));
  } catch (const hart::Error& e) {
    Log("request " + request_text + ": the device's reply is not a frame (" + e.what() + "); not sent");
    return;
  }
  // The device's preamble setting is read for each reply and clamped to the HART limits; without a
  // callback the default count is used.
  const int preambles = std::clamp(options_.reply_preambles ? options_.reply_preambles() : hart::kDefaultPreambles,
                                   hart::kMinPreambles, hart::kMaxPreambles);
  Send(WithPreambles(*reply, preambles));
  if (options_.line.tap)
    options_.line.tap({.kind = WireKind::kHartFrame, .direction = WireDirection::kSent, .bytes = *reply});
  ++replies_;
  Log("request " + request_text + " -> reply " + reply_text);
}

void SerialServer::Send(std::span<const std::uint8_t> wire) {
  const SteadyNow& now = options_.line.now;
  const milliseconds slice = std::max(options_.line.poll_slice, milliseconds(1));
  const auto on_air =
      std::chrono::ceil<milliseconds>(CharacterTime(options_.line.baud) * static_cast<int>(wire.size()));
  // The same budget as the master's send: twice the transmit time plus one second.
  const SteadyTime deadline = now() + on_air * 2 + milliseconds(1000);
  if (options_.line.rts) SetRts(fd_, true);
  std::string error;
  // Stopping the server ends a write that is still waiting for the line to take bytes.
  const bool written = WriteAll(
      fd_, wire, now, deadline, slice, [this] { return stopping_.load(); }, &error);
  if (options_.line.rts) {
    if (written) WaitSent(fd_, now, deadline, slice);
    SetRts(fd_, false);
  }
  // A failed send is only logged; the server goes on serving, and replies_ has already been
  // counted by the caller.
  if (!written) Log("reply not sent: " + error);
}

}  // namespace transport
