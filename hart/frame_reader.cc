#include "hart/frame_reader.h"

#include <algorithm>

#include "hart/error.h"

namespace hart {
namespace {

// A new frame inside a damaged or unfinished one is recognised by at least this many
// preambles before its delimiter, whatever the reader's own minimum.
constexpr std::size_t kRestartPreambles = 2;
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
}

bool FrameReader::InFrame() const { return !frame_.empty(); }

void FrameReader::ClearFrame() {
  frame_.clear();
  expected_ = 0;
  candidates_.clear();
  scan_ = 0;
}

void FrameReader::Reset() {
  ClearFrame();
  preambles_ = 0;
  frame_preambles_ = 0;
  noise_.clear();
  noise_count_ = 0;
}

std::vector<ReaderEvent> FrameReader::Feed(std::span<const std::uint8_t> bytes) {
  std::vector<ReaderEvent> events;
  Feed(bytes, events);
  return events;
}

void FrameReader::Feed(std::span<const std::uint8_t> bytes, std::vector<ReaderEvent>& events) {
  for (std::uint8_t byte : bytes) {
    std::vector<std::uint8_t> again = Step(byte, events);
    if (!again.empty()) Process(std::move(again), events);
  }
}

void FrameReader::Process(std::vector<std::uint8_t> input, std::vector<ReaderEvent>& events) {
  std::size_t next = 0;
  while (next < input.size()) {
    std::vector<std::uint8_t> again = Step(input[next++], events);
    if (!again.empty()) {
      again.insert(again.end(), input.begin() + static_cast<std::ptrdiff_t>(next), input.end());
      input = std::move(again);
      next = 0;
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
      return {};
    }
    // Too few preambles, or no delimiter: the preambles counted so far were noise too.
    for (int i = 0; i < preambles_; ++i) AddNoise(kPreamble, events);
    preambles_ = 0;
    AddNoise(byte, events);
    return {};
  }

  frame_.push_back(byte);
  const std::size_t header = Delimiter::Decode(frame_[0])->HeaderSize();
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
      ClearFrame();
      return again;
    }
    expected_ = header + count + 1;
  }
  if (expected_ != 0 && frame_.size() >= expected_) return Complete(events);
  return CheckEmbedded(events);
}

std::size_t FrameReader::RestartPoint() const {
  for (std::size_t p = 1 + kRestartPreambles; p < frame_.size(); ++p) {
    if (!Delimiter::Decode(frame_[p])) continue;
    std::size_t run = 0;
    while (run < p - 1 && frame_[p - 1 - run] == kPreamble) ++run;
    if (run >= kRestartPreambles) return p - run;
  }
  return 0;
}

// A frame that began inside the one in progress and is complete with a good checksum shows
// that the one in progress was cut off: report both now rather than when the outer one ends.
std::vector<std::uint8_t> FrameReader::CheckEmbedded(std::vector<ReaderEvent>& events) {
  for (scan_ = std::max(scan_, 1 + kRestartPreambles); scan_ < frame_.size(); ++scan_) {
    if (frame_[scan_ - 1] == kPreamble && frame_[scan_ - 2] == kPreamble && Delimiter::Decode(frame_[scan_])) {
      candidates_.push_back(scan_);
    }
  }
  for (std::size_t i = 0; i < candidates_.size();) {
    const std::size_t at = candidates_[i];
    const std::size_t header = Delimiter::Decode(frame_[at])->HeaderSize();
    if (frame_.size() < at + header) {
      ++i;
      continue;
    }
    const std::size_t count = frame_[at + header - 1];
    const std::size_t end = at + header + count + 1;
    if (count > options_.max_data_bytes) {
      candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (frame_.size() < end) {
      ++i;
      continue;
    }
    const auto inner = std::span<const std::uint8_t>(frame_).subspan(at, end - at);
    if (Checksum(inner.first(inner.size() - 1)) != inner.back()) {
      candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    std::size_t start = at;
    while (start > 1 && frame_[start - 1] == kPreamble) --start;
    ReaderEvent cut;
    cut.kind = ReaderEventKind::kTruncated;
    cut.bytes.assign(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(start));
    cut.preambles = frame_preambles_;
    events.push_back(std::move(cut));
    ReaderEvent found;
    found.kind = ReaderEventKind::kFrame;
    found.frame = DecodeFrame(inner);
    found.bytes.assign(inner.begin(), inner.end());
    found.preambles = static_cast<int>(at - start);
    events.push_back(std::move(found));
    std::vector<std::uint8_t> again(frame_.begin() + static_cast<std::ptrdiff_t>(end), frame_.end());
    ClearFrame();
    return again;
  }
  return {};
}

std::vector<std::uint8_t> FrameReader::Complete(std::vector<ReaderEvent>& events) {
  ReaderEvent event;
  event.preambles = frame_preambles_;
  std::vector<std::uint8_t> again;
  if (Checksum(std::span<const std::uint8_t>(frame_).first(frame_.size() - 1)) == frame_.back()) {
    event.kind = ReaderEventKind::kFrame;
    event.frame = DecodeFrame(frame_);  // cannot throw: delimiter, length and checksum are good
    event.bytes = frame_;
  } else if (const std::size_t restart = RestartPoint(); restart != 0) {
    // New preambles and a delimiter began inside: this frame was cut off, and the rest is the
    // start of the next one.
    event.kind = ReaderEventKind::kTruncated;
    event.bytes.assign(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(restart));
    again.assign(frame_.begin() + static_cast<std::ptrdiff_t>(restart), frame_.end());
  } else {
    event.kind = ReaderEventKind::kBadChecksum;
    event.bytes = frame_;
  }
  events.push_back(std::move(event));
  // Preambles at the end of a damaged frame may belong to the next one.
  int tail = 0;
  if (again.empty() && events.back().kind == ReaderEventKind::kBadChecksum) {
    for (std::size_t i = frame_.size(); i > 1 && frame_[i - 1] == kPreamble; --i) ++tail;
  }
  ClearFrame();
  preambles_ = tail;
  return again;
}

void FrameReader::EndOfMessage(std::vector<ReaderEvent>& events) {
  // A frame that stops early is truncated; a frame that began inside it is read on its own,
  // and may stop early too.
  while (!frame_.empty()) {
    const std::size_t restart = RestartPoint();
    ReaderEvent event;
    event.kind = ReaderEventKind::kTruncated;
    event.preambles = frame_preambles_;
    std::vector<std::uint8_t> again;
    if (restart != 0) {
      event.bytes.assign(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(restart));
      again.assign(frame_.begin() + static_cast<std::ptrdiff_t>(restart), frame_.end());
    } else {
      event.bytes = frame_;
    }
    events.push_back(std::move(event));
    ClearFrame();
    preambles_ = 0;
    if (!again.empty()) Process(std::move(again), events);
  }
  FlushNoise(events);
  preambles_ = 0;
}

std::vector<ReaderEvent> FrameReader::EndOfMessage() {
  std::vector<ReaderEvent> events;
  EndOfMessage(events);
  return events;
}

}  // namespace hart
