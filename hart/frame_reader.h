// The incremental frame reader: turns a byte stream from a serial line into frames.
//
// Bytes come in chunks of any size. The reader skips noise, counts preambles, and once a
// delimiter follows enough preambles it collects one frame and checks it. Every outcome is
// an event of its own, so a master can tell a frame that was cut from one that arrived
// damaged. After anything that is not a frame the reader resynchronises on the next
// preambles. It holds at most one frame's bytes (kMaxFrameBytes) and never grows beyond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hart/frame.h"

namespace hart {

enum class ReaderEventKind {
  kFrame,        // a complete frame with a good checksum; `frame` holds it
  kNoise,        // bytes skipped while hunting for preambles and a delimiter
  kBadChecksum,  // a complete frame whose checksum does not match
  kTruncated,    // a frame that stopped early: the line went quiet (EndOfMessage), or new
                 // preambles and a delimiter began before its checksum
  kOverlong,     // a byte count above the reader's limit; the frame is dropped unread
};

const char* ReaderEventKindName(ReaderEventKind kind);  // "frame", "noise", ...

struct ReaderEvent {
  ReaderEventKind kind = ReaderEventKind::kNoise;
  Frame frame;                      // kFrame only
  std::vector<std::uint8_t> bytes;  // the frame's bytes from the delimiter (kFrame,
                                    // kBadChecksum, kTruncated, kOverlong: what was read);
                                    // for kNoise the skipped bytes, at most kMaxFrameBytes
  std::size_t skipped = 0;          // kNoise: how many bytes were skipped in all
  int preambles = 0;                // preambles counted before the delimiter
};

struct FrameReaderOptions {
  // Preambles that must precede a delimiter. On a serial line a receiver syncs on 2; 0 lets
  // a frame start at any delimiter byte (a stream without preambles).
  int min_preambles = 2;
  // The highest byte count accepted; a larger one is reported as kOverlong.
  std::size_t max_data_bytes = kMaxDataBytes;
};

class FrameReader {
 public:
  explicit FrameReader(FrameReaderOptions options = {});

  // Feeds the next bytes and appends to `events` what they completed, in stream order.
  void Feed(std::span<const std::uint8_t> bytes, std::vector<ReaderEvent>& events);
  std::vector<ReaderEvent> Feed(std::span<const std::uint8_t> bytes);

  // The line went quiet, or the stream ended: a frame in progress is reported as kTruncated,
  // noise not yet reported as kNoise. The reader is then back to hunting.
  void EndOfMessage(std::vector<ReaderEvent>& events);
  std::vector<ReaderEvent> EndOfMessage();

  // Forgets everything, as after a new connection.
  void Reset();

  // True once a delimiter has been accepted and the frame is not yet complete: a master that
  // sees the start of a reply keeps waiting for the rest of it.
  bool InFrame() const;
  // Bytes held for the frame in progress (never above kMaxFrameBytes).
  std::size_t Buffered() const { return frame_.size(); }

 private:
  // Each returns the bytes to read again, if any, before the rest of the input.
  std::vector<std::uint8_t> Step(std::uint8_t byte, std::vector<ReaderEvent>& events);
  std::vector<std::uint8_t> Complete(std::vector<ReaderEvent>& events);
  std::vector<std::uint8_t> CheckEmbedded(std::vector<ReaderEvent>& events);
  // Reads `input` and whatever it hands back, in order.
  void Process(std::vector<std::uint8_t> input, std::vector<ReaderEvent>& events);
  // Where new preambles and a delimiter begin inside the frame in progress (the first
  // preamble's index), or 0.
  std::size_t RestartPoint() const;
  void AddNoise(std::uint8_t byte, std::vector<ReaderEvent>& events);
  void FlushNoise(std::vector<ReaderEvent>& events);
  void ClearFrame();

  FrameReaderOptions options_;
  int preambles_ = 0;                // consecutive 0xFF seen while hunting
  std::vector<std::uint8_t> frame_;  // from the delimiter on
  std::size_t expected_ = 0;         // total bytes of the frame once the byte count is known
  int frame_preambles_ = 0;          // preambles before the frame in progress
  // Frames that may begin inside the one in progress: their delimiters' indexes, and where the
  // search for more goes on.
  std::vector<std::size_t> candidates_;
  std::size_t scan_ = 0;
  std::vector<std::uint8_t> noise_;  // skipped bytes not yet reported
  std::size_t noise_count_ = 0;
};

}  // namespace hart
