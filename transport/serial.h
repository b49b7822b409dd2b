// HART over a serial line: the master side (a hart::Transport on a tty, for a HART modem)
// and the device side (a loop that serves a frame handler on a tty or on a pseudo-terminal).
//
// The line is 1200 baud, 8 data bits, odd parity, 1 stop bit. On a pseudo-terminal the
// settings a pty cannot hold are tolerated; it stays raw (no echo, no line editing).
//
// Timing, in character times (11 bits each: 9.17 ms at 1200 baud), after the HART data link:
//   - before sending, the master waits until the line has been quiet for 8 character times
//     (the link grant time), reading and dropping what still arrives;
//   - a reply must begin within the link quiet time after the request's last byte: 33
//     character times for a primary master, 41 for a secondary one (plus `latency`, for the
//     modem and the driver), and never later than the timeout the caller gives;
//   - once a reply has begun, a pause longer than `gap` between two bytes ends it as a
//     truncated frame. HART allows one character time; modems and USB drivers hand bytes
//     over in bursts, so the default is 8.
// Every wait polls the abort check at least every `poll_slice` and ends at its deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hart/frame.h"
#include "hart/transport.h"
#include "transport/error.h"
#include "transport/wire_tap.h"

namespace transport {

using SteadyTime = std::chrono::steady_clock::time_point;
// Where the serial side reads the time; tests pass a clock they move themselves.
using SteadyNow = std::function<SteadyTime()>;

// The baud rates a line may be set to.
bool IsSupportedBaud(int baud);
// One character (start, 8 data, parity, stop) at `baud`.
std::chrono::microseconds CharacterTime(int baud);

struct SerialLineOptions {
  int baud = 1200;
  bool rts = false;  // key RTS while sending, for a half-duplex modem
  // A pause longer than this inside a frame ends it; 0 means 8 character times.
  std::chrono::milliseconds gap{0};
  std::chrono::milliseconds poll_slice{10};
  SteadyNow now;  // empty: std::chrono::steady_clock::now
  // Sees every frame that crosses the line, from the delimiter through the checksum: what this
  // side sent and every whole frame it read (the other master's too).
  WireTap tap;
};

struct SerialMasterOptions {
  std::string path;  // the modem's tty
  SerialLineOptions line;
  int preambles = 5;  // until the device asks for another count
  // Quiet line before sending; 0 means 8 character times.
  std::chrono::milliseconds silence{0};
  // Allowance on top of the link quiet time for the modem and the driver.
  std::chrono::milliseconds latency{50};
};

// The master side. Transfer() sends one request and returns the reply that answers it: an ACK
// for the same command from the same device to this master (the master bit of the request).
// Anything else on the line (the other master's traffic, burst frames, an echo of our own
// request, noise) is skipped. A damaged reply (bad checksum, cut off) ends the wait at once
// with kNoReply and says so in `error`, so that the caller's retry comes without delay.
class SerialMaster final : public hart::Transport {
 public:
  // Opens and sets up the tty. Throws Error naming the path and the reason: kCannotOpen, or
  // kBadAddress for a baud rate the line cannot be set to.
  static std::unique_ptr<SerialMaster> Open(const SerialMasterOptions& options);
  ~SerialMaster() override;

  SerialMaster(const SerialMaster&) = delete;
  SerialMaster& operator=(const SerialMaster&) = delete;

  hart::TransferResult Transfer(std::span<const std::uint8_t> request, std::chrono::milliseconds timeout,
                                const hart::AbortCheck& aborted) override;
  // Held within 5–20.
  void SetRequestPreambles(int count) override;
  std::string Describe() const override;  // "serial:/dev/ttyUSB0"

  int preambles() const { return preambles_; }
  // False when the tty refused a setting (a pseudo-terminal): `setup_note` says which.
  bool fully_configured() const { return setup_note_.empty(); }
  const std::string& setup_note() const { return setup_note_; }

 private:
  SerialMaster(SerialMasterOptions options, int fd, std::string setup_note);
  // The steps of a transfer; each gives the transfer's result when it ends it, else nothing.
  std::optional<hart::TransferResult> AwaitQuietLine(std::chrono::milliseconds timeout,
                                                     const hart::AbortCheck& aborted);
  std::optional<hart::TransferResult> SendRequest(std::span<const std::uint8_t> request,
                                                  const hart::AbortCheck& aborted, SteadyTime& sent_end);
  hart::TransferResult AwaitReply(const hart::Frame& sent, SteadyTime sent_end, std::chrono::milliseconds timeout,
                                  const hart::AbortCheck& aborted);
  void Tap(WireDirection direction, std::span<const std::uint8_t> frame) const;

  SerialMasterOptions options_;
  int fd_ = -1;
  int preambles_ = 5;
  std::string setup_note_;
  SteadyTime last_byte_{};  // when the line last carried a byte
};

// Gives the reply frame for one request frame (delimiter through checksum, no preambles), or
// nothing for no reply (another device's address, a frame the device ignores).
using SerialFrameHandler =
    std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t> request_frame)>;

struct SerialServerOptions {
  // Exactly one of the two: a tty to serve on, or a symbolic link to create for the slave
  // side of a new pseudo-terminal (an existing symbolic link there is replaced; anything else
  // there is an error).
  std::string tty;
  std::string pty_link;
  SerialLineOptions line;
  // The number of preambles a reply starts with (the device's setting); empty: 5.
  std::function<int()> reply_preambles;
  // One line per request and reply, and per damaged frame.
  std::function<void(const std::string& line)> log;
};

// The device side: reads requests, hands every good STX frame to the handler and sends its
// reply. Damaged frames get no reply. Runs until Stop().
class SerialServer {
 public:
  // Opens the tty or creates the pseudo-terminal and its link. Throws Error naming the path
  // when it cannot (kCannotOpen; kBadAddress for options that name no line).
  SerialServer(SerialServerOptions options, SerialFrameHandler handler);
  ~SerialServer();  // Stop(); removes the link it made

  SerialServer(const SerialServer&) = delete;
  SerialServer& operator=(const SerialServer&) = delete;

  // Serves on the calling thread until Stop().
  void Run();
  // Serves on a thread of its own.
  void Start();
  // Ends Run() (from any thread, or a signal handler's thread) and joins the thread Start() made.
  void Stop();

  // The tty served, or the pseudo-terminal's slave side a master opens.
  const std::string& device_path() const { return device_path_; }
  // "pty /tmp/hart -> /dev/pts/3" or "serial /dev/ttyS0".
  std::string Describe() const;

  // Requests answered, and frames that arrived damaged, so far.
  std::uint64_t replies() const { return replies_.load(); }
  std::uint64_t damaged() const { return damaged_.load(); }

 private:
  void Serve(std::span<const std::uint8_t> request);
  void Send(std::span<const std::uint8_t> wire);
  void Log(const std::string& line) const;

  SerialServerOptions options_;
  SerialFrameHandler handler_;
  int fd_ = -1;       // what the server reads and writes
  int hold_fd_ = -1;  // pseudo-terminal: the slave side, held open so the line never hangs up
  int stop_pipe_[2] = {-1, -1};
  std::string device_path_;
  std::string link_;  // the link this server made, removed at the end
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> replies_{0};
  std::atomic<std::uint64_t> damaged_{0};
  std::thread thread_;
};

}  // namespace transport
