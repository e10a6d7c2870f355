// Reading length-prefixed messages out of body bytes as they trickle in.
#include "olv_dashboard/transport/message_reader.h"

#include <gtest/gtest.h>

#include "olv_dashboard/transport/testing/h2_client.h"

namespace olv_dashboard::transport {
namespace {

using testing::frame;
using testing::prefix;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(TransportMessageReader, MessagesSplitAnywhereComeOutWhole) {
  // Ten bytes for "hello" (five of prefix, five of text), then a bare five-byte prefix for an
  // empty message.
  Bytes body = frame(bytes_of("hello"));
  const Bytes second = frame({});
  body.insert(body.end(), second.begin(), second.end());
  MessageReader reader(100, kRequestFlagContext);
  std::vector<std::string> seen;
  for (std::uint8_t b : body) {
    reader.append(std::span(&b, 1));
    // next() has two layers: the outer one fails on a protocol error, the inner one is empty while
    // more bytes are needed. Draining after each byte shows that "hello" appears at the tenth byte
    // and the empty message at the fifteenth, since a prefix announcing zero bytes is already
    // whole.
    for (;;) {
      auto next = reader.next();
      ASSERT_TRUE(next);
      if (!*next) break;
      seen.emplace_back(reinterpret_cast<const char*>((*next)->data()), (*next)->size());
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"hello", ""}));
  // A false result from finish() means the body ended cleanly; otherwise it holds the error
  // status.
  EXPECT_FALSE(reader.finish());
}

// A message taken with its memory leaves the reader with what followed it.
TEST(TransportMessageReader, TakingAMessageKeepsTheBytesAfterIt) {
  const Bytes large(100000, 0x61);
  Bytes body = frame(large);
  const Bytes second = frame(bytes_of("next"));
  // Only three of the second frame's nine bytes arrive with the large message, so the reader holds
  // a partial prefix when the memory is taken.
  body.insert(body.end(), second.begin(), second.begin() + 3);
  MessageReader reader(1 << 20, kRequestFlagContext);
  reader.append(body);
  auto first = reader.next();
  ASSERT_TRUE(first && *first);
  auto taken = reader.take(**first);
  // The message may start at an offset inside the buffer handed over, and the buffer may be longer
  // than the message, so only a lower bound is checked.
  ASSERT_GE(taken.buffer.size(), taken.offset + large.size());
  EXPECT_EQ(Bytes(taken.buffer.begin() + static_cast<std::ptrdiff_t>(taken.offset),
                  taken.buffer.begin() + static_cast<std::ptrdiff_t>(taken.offset + large.size())),
            large);
  // The other six bytes complete the prefix and bring "next". Had take() carried the first three
  // away, these would be read as the start of a prefix.
  reader.append(std::span(second).subspan(3));
  auto next = reader.next();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(Bytes((*next)->begin(), (*next)->end()), bytes_of("next"));
  EXPECT_FALSE(reader.finish());
}

TEST(TransportMessageReader, LengthIsCheckedFromThePrefixAlone) {
  // The limit is inclusive: ten bytes pass with a limit of ten, eleven do not.
  MessageReader at_limit(10, kRequestFlagContext);
  at_limit.append(prefix(10));
  auto ok = at_limit.next();
  ASSERT_TRUE(ok);
  EXPECT_FALSE(*ok);  // waits for the ten bytes

  MessageReader over(10, kRequestFlagContext);
  over.append(prefix(11));
  auto refused = over.next();
  // No payload byte was appended, so the refusal rests on the announced length and comes before
  // any payload is waited for.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, StatusCode::OutOfRange);
  EXPECT_EQ(refused.error().message, "Error, decoded message length too large: found 11 bytes, the limit is: 10 bytes");
}

TEST(TransportMessageReader, CompressionFlagsOtherThanZeroAreRefused) {
  MessageReader one(10, kRequestFlagContext);
  // Flag 1 is a valid value but is refused for want of an encoding, whereas flag 2 is refused as
  // invalid; the two texts differ accordingly.
  one.append(frame(bytes_of("x"), 1));
  auto compressed = one.next();
  ASSERT_FALSE(compressed);
  EXPECT_EQ(compressed.error().code, StatusCode::Internal);
  EXPECT_EQ(compressed.error().message,
            "protocol error: received message with compressed-flag but no grpc-encoding was specified");

  MessageReader two(10, kRequestFlagContext);
  two.append(frame(bytes_of("x"), 2));
  auto invalid = two.next();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message,
            "protocol error: received message with invalid compression flag: 2 (valid flags are 0 and 1), while "
            "sending request");
}

TEST(TransportMessageReader, EndOfBodyInsideAMessage) {
  const Status eof{StatusCode::Internal, "Unexpected EOF decoding stream.", {}, {}};
  {
    MessageReader reader(100, kRequestFlagContext);
    // Three of the five prefix bytes. next() merely reports that it needs more; the error appears
    // only when finish() says that nothing else will come.
    reader.append(Bytes{0, 0, 0});
    EXPECT_FALSE(reader.next().value());
    EXPECT_EQ(reader.finish(), eof);
  }
  {
    MessageReader reader(100, kRequestFlagContext);
    // The prefix announces four bytes and one arrives. That single buffered byte is what separates
    // this case from the next, where finish() reports no error.
    Bytes partial = prefix(4);
    partial.push_back('a');
    reader.append(partial);
    EXPECT_FALSE(reader.next().value());
    EXPECT_EQ(reader.finish(), eof);
  }
  {
    // A complete prefix leaves nothing buffered: the end counts as the end of the messages.
    MessageReader reader(100, kRequestFlagContext);
    reader.append(prefix(4));
    EXPECT_FALSE(reader.next().value());
    EXPECT_FALSE(reader.finish());
  }
}

}  // namespace
}  // namespace olv_dashboard::transport
