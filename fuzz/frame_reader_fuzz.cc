// The serial frame reader on any byte stream, cut into chunks of any size.
//
// Input: byte 0 picks the reader's options (bits 0-1: preambles required, 0-3; bit 2: a byte
// count limit of 16 instead of 255); bytes 1-4 are chunk sizes (1-32) used in turn; the rest
// is the stream. The stream is read twice, chunked and whole, and both readings must give
// the same frames, errors and noise count. Every frame must encode to the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/check.h"
#include "hart/frame.h"
#include "hart/frame_reader.h"

namespace {

using hart::ReaderEvent;
using hart::ReaderEventKind;

struct Reading {
  std::vector<ReaderEvent> events;  // everything but noise
  std::size_t noise = 0;
};

void Collect(std::vector<ReaderEvent>& events, Reading& out) {
  for (ReaderEvent& e : events) {
    GNX_FUZZ_CHECK(e.bytes.size() <= hart::kMaxFrameBytes, "an event holds more than one frame's bytes");
    if (e.kind == ReaderEventKind::kNoise) {
      GNX_FUZZ_CHECK(e.skipped > 0, "an empty noise event");
      out.noise += e.skipped;
      continue;
    }
    if (e.kind == ReaderEventKind::kFrame) {
      GNX_FUZZ_CHECK(hart::EncodeFrame(e.frame) == e.bytes, "a frame does not encode to the bytes it came from");
      GNX_FUZZ_CHECK(hart::DecodeFrame(e.bytes) == e.frame, "a frame's bytes decode to another frame");
    }
    out.events.push_back(std::move(e));
  }
  events.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gnx::fuzz::Cursor in(data, size);
  const std::uint8_t mode = in.Byte();
  hart::FrameReaderOptions options{.min_preambles = mode & 3, .max_data_bytes = (mode & 4) ? 16u : hart::kMaxDataBytes};
  std::size_t chunks[4];
  for (std::size_t& c : chunks) c = in.Byte() % 32 + 1;
  const auto stream = in.Rest();

  Reading chunked;
  {
    hart::FrameReader reader(options);
    std::vector<ReaderEvent> events;
    std::size_t at = 0;
    for (std::size_t turn = 0; at < stream.size(); ++turn) {
      std::size_t n = std::min(chunks[turn % 4], stream.size() - at);
      reader.Feed(stream.subspan(at, n), events);
      at += n;
      GNX_FUZZ_CHECK(reader.Buffered() <= hart::kMaxFrameBytes, "the reader holds more than one frame");
      Collect(events, chunked);
    }
    reader.EndOfMessage(events);
    GNX_FUZZ_CHECK(!reader.InFrame() && reader.Buffered() == 0, "a frame is still in progress after the end");
    Collect(events, chunked);
  }

  Reading whole;
  {
    hart::FrameReader reader(options);
    std::vector<ReaderEvent> events = reader.Feed(stream);
    reader.EndOfMessage(events);
    Collect(events, whole);
  }

  GNX_FUZZ_CHECK(chunked.noise == whole.noise, "the chunking changed how many bytes were skipped");
  GNX_FUZZ_CHECK(chunked.events.size() == whole.events.size(), "the chunking changed the events");
  for (std::size_t i = 0; i < whole.events.size(); ++i) {
    const ReaderEvent& a = chunked.events[i];
    const ReaderEvent& b = whole.events[i];
    GNX_FUZZ_CHECK(a.kind == b.kind && a.bytes == b.bytes && a.preambles == b.preambles,
                   "the chunking changed an event");
  }
  return 0;
}
