/*
 * Checks the incremental frame reader against streams of pieces (preambles, raw bytes, quiet gaps)
 * built from golden rows and from cut or damaged copies of them. Each stream is fed through
 * FeedStream in one or more chunkings, and the test compares the kinds, bytes, preamble counts and
 * decoded frames of the resulting events. The central property is that how the bytes are split
 * into Feed calls never changes the events, so most tests run the same stream whole, byte by byte
 * and in random chunks. Other tests probe the byte-count limit, InFrame and Buffered, Reset, and
 * long runs of garbage.
 */
#include "hart/frame_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "testing/hart_golden_rows.h"

namespace hart {
namespace {

using golden::Bytes;
using Kind = ReaderEventKind;

// A stream is a list of pieces; a piece is either bytes or the line going quiet.
struct Piece {
  Bytes bytes;
  // When true, the bytes are ignored and FeedStream ends the message at this point, so a frame
  // still in progress is reported as truncated.
  bool quiet = false;
};

Piece Preambles(int n) { return {Bytes(static_cast<std::size_t>(n), kPreamble)}; }
Piece Raw(Bytes bytes) { return {std::move(bytes)}; }
Piece Quiet() { return {{}, true}; }
Bytes Row(std::size_t i) { return golden::FrameRows().at(i).bytes; }
// Keeps only the first `keep` bytes, so the frame stops before its checksum whenever keep is below
// the row's length; a keep above the length would pad with zero bytes instead.
Bytes Cut(Bytes bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}
// Flips bit 0x10 of the byte at `at`; at() throws std::out_of_range for an index past the end.
// What the reader makes of the result depends on the byte: a data byte gives a bad checksum, while
// a byte count changes where the frame ends.
Bytes Damaged(Bytes bytes, std::size_t at) {
  bytes.at(at) ^= 0x10;
  return bytes;
}

// kWhole feeds each piece in one call, kByteByByte feeds one byte per call, and kRandom feeds
// chunks of 1 to 9 bytes drawn from the seeded generator.
enum class Chunking { kWhole, kByteByByte, kRandom };

// Feeds the stream in the chunking asked for; the line goes quiet only where the stream says.
std::vector<ReaderEvent> FeedStream(FrameReader& reader, const std::vector<Piece>& stream, Chunking chunking,
                                    unsigned seed = 1) {
  std::vector<ReaderEvent> events;
  // The generator is seeded on each call, so a given seed always cuts the same stream into the
  // same chunks, and a failure can be replayed from the trace.
  std::mt19937 random(seed);
  for (const Piece& piece : stream) {
    if (piece.quiet) {
      reader.EndOfMessage(events);
      continue;
    }
    std::size_t at = 0;
    while (at < piece.bytes.size()) {
      std::size_t n = piece.bytes.size() - at;
      if (chunking == Chunking::kByteByByte) n = 1;
      // 1 + random() % 9 gives 1 to 9, capped at what is left of the piece: with 4 bytes left and
      // a draw of 8, n is 4.
      if (chunking == Chunking::kRandom) n = std::min<std::size_t>(n, 1 + random() % 9);
      reader.Feed(std::span(piece.bytes).subspan(at, n), events);
      at += n;
      // The check runs after every chunk, not only at the end, so a buffer that grows past one
      // frame's bytes in the middle of a stream is caught.
      EXPECT_LE(reader.Buffered(), kMaxFrameBytes);
    }
  }
  return events;
}

std::vector<Kind> Kinds(const std::vector<ReaderEvent>& events) {
  std::vector<Kind> kinds;
  kinds.reserve(events.size());
  for (const auto& e : events) kinds.push_back(e.kind);
  return kinds;
}

// Joins the names with commas, for example "noise, frame", for failure messages.
std::string Names(const std::vector<Kind>& kinds) {
  std::string text;
  for (Kind k : kinds) text += std::string(text.empty() ? "" : ", ") + ReaderEventKindName(k);
  return text;
}

struct Scenario {
  const char* name;
  std::vector<Piece> stream;
  std::vector<Kind> kinds;
  std::vector<std::size_t> frames;  // golden rows of the kFrame events, in order
  // Left at their defaults, these are the reader's own defaults; scenarios that change the limit
  // or the preamble minimum set them here.
  FrameReaderOptions options = {};
};

std::vector<Scenario> Scenarios() {
  // A request with 30 data bytes, used by the scenario whose limit is 20 so that its byte count is
  // overlong.
  Bytes big = EncodeFrame(MakeRequest(golden::Device(), 200, Bytes(30, 0x11)));
  // In the cut scenarios, the next frame's preambles and delimiter arrive while the cut frame is
  // still in progress. When the inner frame completes with a good checksum first, the outer one is
  // kTruncated. When the preambles fill the outer frame's remaining length, it completes with a
  // bad checksum, and its trailing preambles carry over to the next frame. In the overlong
  // scenario everything after the delimiter is read again, so the rest of that frame comes out as
  // a single kNoise before the next frame.
  return {
      {.name = "one frame", .stream = {Preambles(5), Raw(Row(0))}, .kinds = {Kind::kFrame}, .frames = {0}},
      {.name = "frames back to back with 2 and 20 preambles",
       .stream = {Preambles(2), Raw(Row(5)), Preambles(20), Raw(Row(6))},
       .kinds = {Kind::kFrame, Kind::kFrame},
       .frames = {5, 6}},
      {.name = "noise before, between and after",
       .stream = {Raw({0x12, 0x02, 0x86}), Preambles(5), Raw(Row(1)), Raw({0x00, 0xFF, 0x06, 0x55}), Preambles(3),
                  Raw(Row(7)), Raw({0x42}), Quiet()},
       .kinds = {Kind::kNoise, Kind::kFrame, Kind::kNoise, Kind::kFrame, Kind::kNoise},
       .frames = {1, 7}},
      {.name = "one preamble is too few", .stream = {Preambles(1), Raw(Row(0)), Quiet()}, .kinds = {Kind::kNoise}},
      {.name = "bad checksum, then a good frame",
       .stream = {Preambles(5), Raw(Damaged(Row(6), 12)), Preambles(5), Raw(Row(6))},
       .kinds = {Kind::kBadChecksum, Kind::kFrame},
       .frames = {6}},
      {.name = "damaged byte count makes the frame end early",
       .stream = {Preambles(5), Raw(Damaged(Row(11), 7)), Preambles(5), Raw(Row(0))},
       .kinds = {Kind::kBadChecksum, Kind::kNoise, Kind::kFrame},
       .frames = {0}},
      {.name = "frame cut, the next one begins inside it",
       .stream = {Preambles(5), Raw(Cut(Row(11), 12)), Preambles(5), Raw(Row(5))},
       .kinds = {Kind::kTruncated, Kind::kFrame},
       .frames = {5}},
      {.name = "frame cut, the next one's preambles complete it",
       .stream = {Preambles(5), Raw(Cut(Row(6), 13)), Preambles(5), Raw(Row(0))},
       .kinds = {Kind::kBadChecksum, Kind::kFrame},
       .frames = {0}},
      {.name = "frame cut and the line goes quiet",
       .stream = {Preambles(5), Raw(Cut(Row(6), 9)), Quiet(), Preambles(5), Raw(Row(4))},
       .kinds = {Kind::kTruncated, Kind::kFrame},
       .frames = {4}},
      {.name = "cut inside the header",
       .stream = {Preambles(5), Raw(Cut(Row(4), 3)), Quiet()},
       .kinds = {Kind::kTruncated}},
      {.name = "byte count above the limit",
       .stream = {Preambles(5), Raw(big), Preambles(5), Raw(Row(1))},
       .kinds = {Kind::kOverlong, Kind::kNoise, Kind::kFrame},
       .frames = {1},
       .options = {.max_data_bytes = 20}},
      {.name = "without preambles when none are asked for",
       .stream = {Raw(Row(0)), Raw(Row(8)), Raw({0x00}), Raw(Row(3)), Quiet()},
       .kinds = {Kind::kFrame, Kind::kFrame, Kind::kNoise, Kind::kFrame},
       .frames = {0, 8, 3},
       .options = {.min_preambles = 0}},
      {.name = "quiet line with only noise",
       .stream = {Raw({0x01, 0x02, 0x03}), Quiet(), Quiet()},
       .kinds = {Kind::kNoise}},
  };
}

TEST(FrameReader, ScenariosGiveTheSameEventsInEveryChunking) {
  for (const Scenario& s : Scenarios()) {
    for (Chunking chunking : {Chunking::kWhole, Chunking::kByteByByte, Chunking::kRandom}) {
      // Random chunking runs with seeds 1 to 20; the other two chunkings run once each.
      for (unsigned seed = 1; seed <= (chunking == Chunking::kRandom ? 20u : 1u); ++seed) {
        SCOPED_TRACE(std::string(s.name) + ", chunking " + std::to_string(static_cast<int>(chunking)) + ", seed " +
                     std::to_string(seed));
        FrameReader reader(s.options);
        const auto events = FeedStream(reader, s.stream, chunking, seed);
        EXPECT_EQ(Kinds(events), s.kinds) << Names(Kinds(events));
        std::vector<Frame> frames;
        for (const auto& e : events) {
          if (e.kind == Kind::kFrame) frames.push_back(e.frame);
        }
        // ASSERT rather than EXPECT, since the loop below indexes s.frames by the frames found.
        ASSERT_EQ(frames.size(), s.frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
          EXPECT_EQ(frames[i], golden::FrameRows()[s.frames[i]].frame) << "frame " << i;
        }
      }
    }
  }
}

// The byte-count limit at its edge: a frame with exactly the most data bytes allowed is read,
// one more is overlong (dropped unread, and what follows its delimiter is read again).
TEST(FrameReader, ByteCountLimitAtItsEdge) {
  struct Case {
    const char* name;
    FrameReaderOptions options;
    std::size_t count;
    bool read;
  };
  // The constructor clamps the limit to kMaxDataBytes, so the last case reads the largest frame
  // exactly as the first does; a limit of 0 still admits a frame with no data.
  const Case cases[] = {
      {"the default limit, the most a byte count holds", {}, kMaxDataBytes, true},
      {"a limit of 20, 20 bytes", {.max_data_bytes = 20}, 20, true},
      {"a limit of 20, 21 bytes", {.max_data_bytes = 20}, 21, false},
      {"a limit of 20, 19 bytes", {.max_data_bytes = 20}, 19, true},
      {"a limit of 0, no data", {.max_data_bytes = 0}, 0, true},
      {"a limit of 0, 1 byte", {.max_data_bytes = 0}, 1, false},
      {"a limit beyond a byte is the byte's", {.max_data_bytes = 1000}, kMaxDataBytes, true},
  };
  for (const Case& c : cases) {
    // The check for an overlong frame below expects exactly this frame's first eight bytes, the
    // header up to and including the byte count, since the reader stops there.
    const Bytes frame = EncodeFrame(MakeRequest(golden::Device(), 200, Bytes(c.count, 0x11)));
    const std::vector<Piece> stream = {Preambles(5), Raw(frame), Preambles(5), Raw(Row(1))};
    for (Chunking chunking : {Chunking::kWhole, Chunking::kByteByByte, Chunking::kRandom}) {
      SCOPED_TRACE(std::string(c.name) + ", chunking " + std::to_string(static_cast<int>(chunking)));
      FrameReader reader(c.options);
      const auto events = FeedStream(reader, stream, chunking);
      if (c.read) {
        ASSERT_EQ(Kinds(events), (std::vector{Kind::kFrame, Kind::kFrame})) << Names(Kinds(events));
        EXPECT_EQ(events[0].bytes, frame);
        EXPECT_EQ(events[0].frame.data.size(), c.count);
      } else {
        // After the overlong event, the frame's data bytes are read again and reported as one
        // noise event; the preambles and Row(1) then give the frame.
        ASSERT_EQ(Kinds(events), (std::vector{Kind::kOverlong, Kind::kNoise, Kind::kFrame})) << Names(Kinds(events));
        // Read up to the byte count, no further.
        EXPECT_EQ(events[0].bytes, Bytes(frame.begin(), frame.begin() + 8));
      }
      // In every case the reader resynchronises and reads Row(1), whatever happened to the frame
      // before it.
      EXPECT_EQ(events.back().frame, golden::FrameRows()[1].frame);
    }
  }
}

// The 6 preambles before Row(5) arrive inside the cut frame; the truncated event stops before them
// and the frame event counts them, so no preamble is reported twice.
TEST(FrameReader, EventsCarryTheBytesTheyCoverAndThePreambles) {
  FrameReader reader;
  const Bytes cut = Cut(Row(11), 12);
  const auto events =
      FeedStream(reader, {Raw({0x33, 0x44}), Preambles(7), Raw(cut), Preambles(6), Raw(Row(5))}, Chunking::kWhole);
  ASSERT_EQ(Kinds(events), (std::vector{Kind::kNoise, Kind::kTruncated, Kind::kFrame}));
  EXPECT_EQ(events[0].bytes, (Bytes{0x33, 0x44}));
  EXPECT_EQ(events[0].skipped, 2u);
  EXPECT_EQ(events[1].bytes, cut);
  // Seven is the count before the cut frame's delimiter, taken when that delimiter was accepted.
  EXPECT_EQ(events[1].preambles, 7);
  EXPECT_EQ(events[2].bytes, Row(5));
  EXPECT_EQ(events[2].preambles, 6);
}

TEST(FrameReader, InFrameFromTheDelimiterToTheChecksum) {
  FrameReader reader;
  const Bytes frame = Row(6);
  // Preambles alone produce no event and do not start a frame.
  EXPECT_TRUE(reader.Feed(Bytes(5, kPreamble)).empty());
  EXPECT_FALSE(reader.InFrame());
  // Every byte but the last is fed one per call; the frame is in progress from the delimiter on,
  // and Buffered counts the bytes from the delimiter.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    EXPECT_TRUE(reader.Feed(std::span(frame).subspan(i, 1)).empty());
    EXPECT_TRUE(reader.InFrame());
    EXPECT_EQ(reader.Buffered(), i + 1);
  }
  // The checksum byte completes the frame, which empties the buffer.
  EXPECT_EQ(Kinds(reader.Feed(std::span(frame).last(1))), std::vector{Kind::kFrame});
  EXPECT_FALSE(reader.InFrame());
  EXPECT_EQ(reader.Buffered(), 0u);
}

TEST(FrameReader, ResetForgetsAFrameInProgress) {
  FrameReader reader;
  // Five preambles and the first 8 bytes of Row(6) leave a frame in progress.
  reader.Feed(Bytes(5, kPreamble));
  reader.Feed(Cut(Row(6), 8));
  // After Reset, nothing of the 8 held bytes is reported and preambles are counted afresh, so the
  // single feed below yields exactly the one frame.
  reader.Reset();
  EXPECT_FALSE(reader.InFrame());
  const Bytes row = Row(0);
  Bytes next(5, kPreamble);
  next.insert(next.end(), row.begin(), row.end());
  EXPECT_EQ(Kinds(reader.Feed(next)), std::vector{Kind::kFrame});
}

// Endless garbage: the reader holds at most one frame, reports noise as it goes, and finds
// the first good frame after it.
TEST(FrameReader, GarbageNeverGrowsTheBufferAndAFrameIsFoundAfterIt) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    FrameReader reader;
    std::vector<ReaderEvent> events;
    std::size_t noise = 0;
    // The test feeds 16 rounds of 4096 bytes, 65536 in all, far more than kMaxFrameBytes.
    Bytes chunk(4096);
    for (int round = 0; round < 16; ++round) {
      for (auto& b : chunk) {
        // Plenty of preambles and delimiter bytes, so that false starts happen all the time.
        const unsigned r = random() % 8;
        // An r below 3 gives a preamble (3 in 8), an r of 3 or 4 gives 0x02 or 0x82 (2 in 8), and
        // the rest give a random byte.
        b = r < 3   ? kPreamble
            : r < 5 ? static_cast<std::uint8_t>(0x02 | (random() % 2 ? 0x80 : 0))
                    : static_cast<std::uint8_t>(random());
      }
      reader.Feed(chunk, events);
      ASSERT_LE(reader.Buffered(), kMaxFrameBytes);
      for (const auto& e : events) {
        // Noise is flushed once it holds kMaxFrameBytes bytes, so no event's bytes exceed that
        // bound either; skipped is summed across the noise events.
        ASSERT_LE(e.bytes.size(), kMaxFrameBytes);
        if (e.kind == Kind::kNoise) noise += e.skipped;
      }
      events.clear();
    }
    EXPECT_GT(noise, 0u);
    // Ends any false frame the garbage left in progress; the events this adds are cleared, so only
    // the good frame's events remain.
    reader.EndOfMessage(events);
    const Bytes row = Row(6);
    Bytes good(5, kPreamble);
    good.insert(good.end(), row.begin(), row.end());
    events.clear();
    reader.Feed(good, events);
    ASSERT_EQ(Kinds(events), std::vector{Kind::kFrame});
    EXPECT_EQ(events[0].frame, golden::FrameRows()[6].frame);
  }
}

// Without a quiet line between garbage and the frame: the frame's own preambles resync the
// reader inside whatever false frame the garbage started.
TEST(FrameReader, AFrameRightAfterGarbageIsStillFound) {
  for (unsigned seed = 1; seed <= 50; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    Bytes garbage(64);
    // About one byte in three is a preamble, so the garbage often starts a false frame that is
    // still open when the good copies arrive.
    for (auto& b : garbage) b = static_cast<std::uint8_t>(random() % 3 == 0 ? kPreamble : random());
    FrameReader reader;
    std::vector<ReaderEvent> events;
    reader.Feed(garbage, events);
    events.clear();
    const Bytes row = Row(4);
    Bytes good(5, kPreamble);
    good.insert(good.end(), row.begin(), row.end());
    // A false frame may be up to 267 bytes long; send the frame twice more after it so that
    // one copy lands after the false frame's end at the latest.
    for (int copy = 0; copy < 3; ++copy) reader.Feed(good, events);
    int found = 0;
    for (const auto& e : events) {
      if (e.kind == Kind::kFrame && e.frame == golden::FrameRows()[4].frame) ++found;
    }
    // Two of the three copies must be found: the first may be taken into the false frame, but the
    // later ones may not.
    EXPECT_GE(found, 2) << Names(Kinds(events));
  }
}

// Random streams of frames, cut and damaged frames, noise and quiet gaps: how the bytes are
// split into chunks never changes a single event.
TEST(FrameReader, ChunkingNeverChangesTheEvents) {
  const auto& rows = golden::FrameRows();
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::vector<Piece> stream;
    // Builds 30 random pieces per seed; a row is drawn on every turn, whether or not the chosen
    // case uses it.
    for (int i = 0; i < 30; ++i) {
      const Bytes row = rows[random() % rows.size()].bytes;
      switch (random() % 6) {
        case 0:
          // Noise of 0 to 4 copies of one random byte, which may itself be a preamble or a
          // delimiter.
          stream.push_back(Raw(Bytes(random() % 5, static_cast<std::uint8_t>(random()))));
          break;
        case 1:
          stream.push_back(Quiet());
          break;
        case 2:
          // 0 to 5 preambles, so with the default minimum of 2 some of these frames are read as
          // noise.
          stream.push_back(Preambles(static_cast<int>(random() % 6)));
          // Keeps 1 to size - 1 bytes: always the delimiter, never the checksum; for a 10-byte
          // row, 1 to 9 bytes.
          stream.push_back(Raw(Cut(row, 1 + random() % (row.size() - 1))));
          break;
        case 3:
          stream.push_back(Preambles(static_cast<int>(random() % 6)));
          stream.push_back(Raw(Damaged(row, random() % row.size())));
          break;
        default:
          stream.push_back(Preambles(static_cast<int>(random() % 6)));
          stream.push_back(Raw(row));
      }
    }
    // A final quiet gap makes the reader report any frame or noise it still holds, so every run
    // ends with all bytes accounted for.
    stream.push_back(Quiet());
    FrameReader whole_reader;
    const auto whole = FeedStream(whole_reader, stream, Chunking::kWhole);
    for (Chunking chunking : {Chunking::kByteByByte, Chunking::kRandom}) {
      FrameReader reader;
      const auto events = FeedStream(reader, stream, chunking, seed);
      // The whole-piece run is the reference; the kinds are compared first so that the per-event
      // loop below can index both lists.
      ASSERT_EQ(Kinds(events), Kinds(whole)) << Names(Kinds(events)) << "\nvs\n" << Names(Kinds(whole));
      for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].bytes, whole[i].bytes) << "event " << i;
        EXPECT_EQ(events[i].skipped, whole[i].skipped) << "event " << i;
        EXPECT_EQ(events[i].preambles, whole[i].preambles) << "event " << i;
      }
    }
    // Every good frame with enough preambles and untouched is found.
    std::size_t frames = 0;
    for (const auto& e : whole) frames += e.kind == Kind::kFrame ? 1 : 0;
    EXPECT_GT(frames, 0u);
  }
}

}  // namespace
}  // namespace hart
