// The HART-IP messages a server reads: the input is a TCP stream, cut into messages the way
// the server cuts it (an 8-byte header, then the rest of its byte count), and the same bytes
// as one UDP datagram. Every message that passes must encode to its own bytes again, a
// session initiate body must round-trip, and a PDU taken as a whole frame must be one.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "hart/error.h"
#include "hart/frame.h"
#include "transport/hartip.h"

namespace {

using namespace transport::hartip;

bool KnownType(MessageType type) {
  switch (type) {
    case MessageType::kRequest:
    case MessageType::kResponse:
    case MessageType::kPublish:
    case MessageType::kError:
    case MessageType::kNak:
      return true;
  }
  return false;
}

// One message the stream carried whole; checks what the server does with its parts.
void CheckMessage(std::span<const std::uint8_t> whole) {
  std::string error;
  auto message = DecodeMessage(whole, &error);
  GNX_FUZZ_CHECK(message.has_value(), "a message with a good header and all its bytes is refused");
  const Header& h = message->header;
  GNX_FUZZ_CHECK(h.byte_count == whole.size(), "the byte count is not the message's size");
  GNX_FUZZ_CHECK(message->body.size() + kHeaderSize == whole.size(), "the body lost bytes");
  GNX_FUZZ_CHECK(KnownType(h.type), "a message of an unknown type passed");
  (void)MessageTypeName(h.type);
  (void)MessageIdName(h.id);
  auto again = EncodeMessage(h.type, static_cast<MessageId>(h.id), h.status, h.sequence, message->body);
  GNX_FUZZ_CHECK(std::vector<std::uint8_t>(whole.begin(), whole.end()) == again,
                 "a message does not encode to its own bytes");

  if (auto initiate = DecodeSessionInitiate(message->body)) {
    auto bytes = EncodeSessionInitiate(*initiate);
    GNX_FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), message->body.begin()),
                   "a session initiate body does not round-trip");
  } else {
    GNX_FUZZ_CHECK(message->body.size() < kSessionInitiateSize, "a long enough initiate body is refused");
  }

  if (IsWholeFrame(message->body)) {
    hart::Frame frame = hart::DecodeFrame(message->body);
    GNX_FUZZ_CHECK(hart::EncodeFrame(frame) == message->body, "a whole frame does not encode to its own bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);

  // TCP: message after message until the stream ends, is cut, or a header is bad (the server
  // answers that one and closes the connection).
  for (std::span<const std::uint8_t> rest = input; !rest.empty();) {
    HeaderResult r = DecodeHeader(rest);
    (void)Describe(r.error);
    if (rest.size() < kHeaderSize) {
      GNX_FUZZ_CHECK(r.error == HeaderError::kTruncated && !r.header, "a short header was taken");
      break;
    }
    GNX_FUZZ_CHECK(r.header.has_value(), "eight bytes gave no header to answer");
    if (r.error != HeaderError::kNone) {
      GNX_FUZZ_CHECK(!DecodeMessage(rest.first(std::min(rest.size(), kMaxMessageSize))),
                     "a message with a bad header passed");
      break;
    }
    const std::size_t count = r.header->byte_count;
    GNX_FUZZ_CHECK(count >= kHeaderSize && count <= kMaxMessageSize, "a byte count out of bounds passed");
    if (rest.size() < count) break;  // cut: the server waits for the rest until its deadline
    CheckMessage(rest.first(count));
    rest = rest.subspan(count);
  }

  // UDP: the whole input is one datagram.
  if (auto message = DecodeMessage(input)) {
    GNX_FUZZ_CHECK(message->header.byte_count == size, "a datagram of the wrong size passed");
  }
  return 0;
}
