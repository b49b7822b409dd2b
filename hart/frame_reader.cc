#include "hart/frame_reader.h"

#include <algorithm>

#include "hart/error.h"

namespace hart {
namespace {

// A new frame inside a damaged one is recognised by at least this many preambles before its
// delimiter, whatever the reader's own minimum.
constexpr int kRestartPreambles = 2;
// The preamble count stops growing here; an endless run of 0xFF holds no memory.
constexpr int kPreambleCountCap = 1 << 20;

}  // namespace

const char* ReaderEventKindName(ReaderEventKind kind) {
  switch (kind) {
    case ReaderEventKind::kFrame:
      return "frame";
    case ReaderEventKind::kNoise:
      return "noise";
    case ReaderEventKind::kBadChecksum:
      return "bad checksum";
    case ReaderEventKind::kTruncated:
      return "truncated";
    case ReaderEventKind::kOverlong:
      return "overlong";
  }
  return "?";
}

FrameReader::FrameReader(FrameReaderOptions options) : options_(options) {
  options_.min_preambles = std::max(options_.min_preambles, 0);
  options_.max_data_bytes = std::min(options_.max_data_bytes, kMaxDataBytes);
  frame_.reserve(kMaxFrameBytes);
}

bool FrameReader::InFrame() const { return !frame_.empty(); }

void FrameReader::Reset() {
  preambles_ = 0;
  frame_.clear();
  expected_ = 0;
  frame_preambles_ = 0;
  noise_.clear();
  noise_count_ = 0;
  replay_.clear();
}

std::vector<ReaderEvent> FrameReader::Feed(std::span<const std::uint8_t> bytes) {
  std::vector<ReaderEvent> events;
  Feed(bytes, events);
  return events;
}

void FrameReader::Feed(std::span<const std::uint8_t> bytes, std::vector<ReaderEvent>& events) {
  for (std::uint8_t byte : bytes) {
    // A damaged frame may hand back its tail to be read again (a new frame began inside it);
    // those bytes come before the rest of the input.
    replay_.assign(1, byte);
    std::size_t next = 0;
    while (next < replay_.size()) {
      const std::uint8_t b = replay_[next++];
      std::vector<std::uint8_t> again = Step(b, events);
      if (!again.empty()) {
        again.insert(again.end(), replay_.begin() + static_cast<std::ptrdiff_t>(next), replay_.end());
        replay_ = std::move(again);
        next = 0;
      }
    }
  }
}

void FrameReader::AddNoise(std::uint8_t byte, std::vector<ReaderEvent>& events) {
  noise_.push_back(byte);
  ++noise_count_;
  if (noise_.size() >= kMaxFrameBytes) FlushNoise(events);
}

void FrameReader::FlushNoise(std::vector<ReaderEvent>& events) {
  if (noise_count_ == 0) return;
  ReaderEvent event;
  event.kind = ReaderEventKind::kNoise;
  event.bytes = std::move(noise_);
  event.skipped = noise_count_;
  events.push_back(std::move(event));
  noise_.clear();
  noise_count_ = 0;
}

std::vector<std::uint8_t> FrameReader::Step(std::uint8_t byte, std::vector<ReaderEvent>& events) {
  if (frame_.empty()) {
    if (byte == kPreamble) {
      if (preambles_ < kPreambleCountCap) ++preambles_;
      return {};
    }
    if (preambles_ >= options_.min_preambles && Delimiter::Decode(byte)) {
      FlushNoise(events);
      frame_.push_back(byte);
      frame_preambles_ = preambles_;
      preambles_ = 0;
      expected_ = 0;
      return {};
    }
    // Too few preambles, or no delimiter: the preambles counted so far were noise too.
    for (int i = 0; i < preambles_; ++i) AddNoise(kPreamble, events);
    preambles_ = 0;
    AddNoise(byte, events);
    return {};
  }

  frame_.push_back(byte);
  const Delimiter delimiter = *Delimiter::Decode(frame_[0]);
  const std::size_t header = delimiter.HeaderSize();
  if (frame_.size() == header) {
    const std::size_t count = frame_[header - 1];
    if (count > options_.max_data_bytes) {
      ReaderEvent event;
      event.kind = ReaderEventKind::kOverlong;
      event.bytes = frame_;
      event.preambles = frame_preambles_;
      events.push_back(std::move(event));
      // The delimiter may have been noise: read everything after it again.
      std::vector<std::uint8_t> again(frame_.begin() + 1, frame_.end());
      frame_.clear();
      return again;
    }
    expected_ = header + count + 1;
  }
  if (expected_ == 0 || frame_.size() < expected_) return {};
  return Complete(events);
}

std::vector<std::uint8_t> FrameReader::Complete(std::vector<ReaderEvent>& events) {
  ReaderEvent event;
  event.preambles = frame_preambles_;
  std::vector<std::uint8_t> again;
  if (Checksum(std::span<const std::uint8_t>(frame_).first(frame_.size() - 1)) == frame_.back()) {
    event.kind = ReaderEventKind::kFrame;
    try {
      event.frame = DecodeFrame(frame_);
    } catch (const Error&) {
      event.kind = ReaderEventKind::kBadChecksum;  // unreachable: the delimiter and length were checked
    }
    event.bytes = std::move(frame_);
  } else {
    // Did new preambles and a delimiter begin inside? Then this frame was cut off and the rest
    // is the start of the next one.
    std::size_t restart = 0;
    for (std::size_t p = 1 + kRestartPreambles; p < frame_.size() && restart == 0; ++p) {
      if (!Delimiter::Decode(frame_[p])) continue;
      std::size_t run = 0;
      while (run < p - 1 && frame_[p - 1 - run] == kPreamble) ++run;
      if (run >= static_cast<std::size_t>(kRestartPreambles)) restart = p - run;
    }
    if (restart != 0) {
      event.kind = ReaderEventKind::kTruncated;
      again.assign(frame_.begin() + static_cast<std::ptrdiff_t>(restart), frame_.end());
      frame_.resize(restart);
      event.bytes = std::move(frame_);
    } else {
      event.kind = ReaderEventKind::kBadChecksum;
      event.bytes = std::move(frame_);
      // Preambles at its end may belong to the next frame.
      int tail = 0;
      for (std::size_t i = event.bytes.size(); i > 1 && event.bytes[i - 1] == kPreamble; --i) ++tail;
      preambles_ = tail;
    }
  }
  events.push_back(std::move(event));
  frame_.clear();
  expected_ = 0;
  return again;
}

void FrameReader::EndOfMessage(std::vector<ReaderEvent>& events) {
  replay_.clear();
  if (!frame_.empty()) {
    ReaderEvent event;
    event.kind = ReaderEventKind::kTruncated;
    event.bytes = std::move(frame_);
    event.preambles = frame_preambles_;
    events.push_back(std::move(event));
    frame_.clear();
    expected_ = 0;
  } else {
    FlushNoise(events);
  }
  preambles_ = 0;
}

std::vector<ReaderEvent> FrameReader::EndOfMessage() {
  std::vector<ReaderEvent> events;
  EndOfMessage(events);
  return events;
}

}  // namespace hart
