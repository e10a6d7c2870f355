/*
 * Checks how a reply message becomes a framed body followed by a status, and how size limits and
 * decode errors turn into statuses. ReplyBody is pulled with next(), which gives a data frame,
 * then trailers, then the end; a message over the limit skips the data. The frame functions are
 * also tested directly at their length boundaries.
 */
#include <gtest/gtest.h>

#include "olv_dashboard/proto/reply_body.h"
#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard/proto/tests/test_util.h"

namespace olv_dashboard {
namespace {

using testing::hex;

TEST(DashboardProtoReplyBody, ChunkThenTrailersThenEnd) {
  ReplyBody<StandardReply> body(StandardReply{"r", "ok"}, std::nullopt);
  auto first = body.next();
  ASSERT_TRUE(std::holds_alternative<ReplyBody<StandardReply>::Data>(first));
  // The frame is one zero byte, a four-byte big-endian length and the message. Here the length is
  // 7: three bytes for "r" and four for "ok".
  EXPECT_EQ(std::get<ReplyBody<StandardReply>::Data>(first).bytes, hex("00 00 00 00 07 0A 01 72 12 02 6F 6B"));
  auto second = body.next();
  ASSERT_TRUE(std::holds_alternative<ReplyBody<StandardReply>::Trailers>(second));
  EXPECT_EQ(std::get<ReplyBody<StandardReply>::Trailers>(second).status, Status{});
  EXPECT_TRUE(std::holds_alternative<ReplyBody<StandardReply>::End>(body.next()));
  // Asking again after the end is allowed and keeps giving End.
  EXPECT_TRUE(std::holds_alternative<ReplyBody<StandardReply>::End>(body.next()));
}

TEST(DashboardProtoReplyBody, OverTheEncodingLimitSendsOnlyTheStatus) {
  EchoObj echo{"0123456789"};  // 12 bytes encoded
  // The limit is inclusive and counts the encoded message without the five-byte frame header, so
  // 12 bytes pass a limit of 12.
  ReplyBody<EchoObj> at_limit(echo, 12);
  EXPECT_TRUE(std::holds_alternative<ReplyBody<EchoObj>::Data>(at_limit.next()));

  ReplyBody<EchoObj> over(echo, 11);
  auto first = over.next();
  ASSERT_TRUE(std::holds_alternative<ReplyBody<EchoObj>::Trailers>(first));
  // The reference points into first, which has to stay alive and unchanged while status is used.
  const Status& status = std::get<ReplyBody<EchoObj>::Trailers>(first).status;
  EXPECT_EQ(status.code, StatusCode::OutOfRange);
  EXPECT_EQ(status.message, "Error, encoded message length too large: found 12 bytes, the limit is: 11 bytes");
  EXPECT_TRUE(std::holds_alternative<ReplyBody<EchoObj>::End>(over.next()));
}

TEST(DashboardProtoReplyBody, FrameLengths) {
  // A message that encodes to nothing still gets its five-byte header.
  EXPECT_EQ(*encode_frame(GetInfoObj{}, std::nullopt), hex("00 00 00 00 00"));
  UploadChunkObj big;
  big.chunk_data.assign(70000, 1);
  const Bytes frame = *encode_frame(big, 67108864);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), hex("00 00 01 11 74"));  // 70004: key, 3-byte length, data
  EXPECT_EQ(frame.size(), 5u + 70004u);

  EXPECT_FALSE(frame_length_error(67108864, 67108864).has_value());
  // 0xFFFFFFFF is the largest length four bytes can hold. One more is refused even with no limit
  // set.
  EXPECT_FALSE(frame_length_error(0xFFFFFFFFULL, std::nullopt).has_value());
  const auto too_big = frame_length_error(0x100000000ULL, std::nullopt);
  ASSERT_TRUE(too_big.has_value());
  EXPECT_EQ(too_big->code, StatusCode::ResourceExhausted);
  EXPECT_EQ(too_big->message, "Cannot return body with more than 4GB of data but got 4294967296 bytes");
  // The limit is checked first.
  EXPECT_EQ(frame_length_error(0x100000000ULL, 67108864)->code, StatusCode::OutOfRange);
}

TEST(DashboardProtoStatus, FromDecodeError) {
  // Key 08 is field 1 with wire type 0, a varint, but msg is a string and needs a length-delimited
  // field.
  auto r = EchoObj::decode(hex("08 01"));
  ASSERT_FALSE(r.has_value());
  const Status s = to_status(r.error());
  EXPECT_EQ(s.code, StatusCode::Internal);
  EXPECT_EQ(s.message,
            "failed to decode Protobuf message: EchoObj.msg: invalid wire type: Varint (expected LengthDelimited)");
}

}  // namespace
}  // namespace olv_dashboard
