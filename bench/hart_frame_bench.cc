// The HART frame library's share of one transaction: building a command 144 request, parsing
// its reply, and finding that reply in a serial byte stream. The baseline copies the same
// bytes, so the figures read as a multiple of touching the data at all.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "hart/codec.h"
#include "hart/frame.h"
#include "hart/frame_reader.h"
#include "hart/status.h"

namespace {

// The single long address that every request and reply in these benchmarks is built for.
const hart::Address kDevice = hart::Address::Long(0x3C, 0x7B, 0x1231E1);

std::vector<std::uint8_t> Reply144() {
  hart::Frame request = hart::MakeRequest(kDevice, 144, {152});
  std::vector<std::uint8_t> payload = {152, 7};
  hart::AppendFloat(payload, 0.0123f);
  return hart::EncodeFrame(hart::MakeReply(request, 0, 0, payload));
}

// ClobberMemory after each memcpy keeps the copy from being treated as dead, so the loop really
// touches every byte.
void BM_CopyBaseline(benchmark::State& state) {
  const std::vector<std::uint8_t> reply = Reply144();
  std::vector<std::uint8_t> copy(reply.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), reply.data(), reply.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyBaseline);

void BM_EncodeRequest144(benchmark::State& state) {
  hart::Frame request = hart::MakeRequest(kDevice, 144, {152});
  std::vector<std::uint8_t> out;
  // Reserving the largest frame plus preambles and clearing, which keeps capacity, means the loop
  // times encoding and not reallocation.
  out.reserve(hart::kMaxFrameBytes + hart::kMaxPreambles);
  for (auto _ : state) {
    out.clear();
    hart::AppendFrame(request, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EncodeRequest144);

void BM_DecodeReply144(benchmark::State& state) {
  const std::vector<std::uint8_t> reply = Reply144();
  for (auto _ : state) {
    const hart::Frame frame = hart::DecodeFrame(reply);
    const hart::ReplyStatus status = hart::DecodeReplyStatus(frame.data);
    // ByteReader reads in sequence, so the one-byte index and unit must be read before the float,
    // matching how Reply144 built the payload.
    hart::ByteReader fields(hart::ReplyPayload(frame.data));
    const auto index = fields.Unsigned(1);
    const auto unit = fields.Unsigned(1);
    const float value = fields.Float();
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(index + unit);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_DecodeReply144);

void BM_ReadReply144FromTheLine(benchmark::State& state) {
  // Five preamble bytes precede the frame, as on a serial line. The same reader and stream are
  // reused each iteration, with the events cleared first.
  std::vector<std::uint8_t> wire(5, hart::kPreamble);
  const std::vector<std::uint8_t> reply = Reply144();
  wire.insert(wire.end(), reply.begin(), reply.end());
  hart::FrameReader reader;
  std::vector<hart::ReaderEvent> events;
  for (auto _ : state) {
    events.clear();
    reader.Feed(wire, events);
    benchmark::DoNotOptimize(events.data());
  }
}
BENCHMARK(BM_ReadReply144FromTheLine);

}  // namespace
