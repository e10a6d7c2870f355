/*
 * Checks how a base64 image is prepared for the model: what is rescaled or re-encoded, what passes
 * through untouched, and which error each bad input gives. Fixtures generate pictures in memory,
 * encode them as PNG, JPEG or WebP, and the result is decoded again to compare size and pixels.
 * One test goes through a whole thread instead, where a failure to process leads to the original
 * data being sent along with a log line. The last test covers the mapping from media type text to
 * the enum.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/image/codec.h"
#include "platform/image/tests/image_fixtures.h"
#include "src/db/chat/rig_thread_ext/rig_thread_ext.h"
#include "tools/testing/log_capture.h"

namespace olv::db::chat {
namespace {

using namespace olv::image;
using namespace olv::image::testing;

// An image that does not decode is recorded as a failure and returned as empty Pixels, so the
// caller's size checks fail too.
Pixels decoded(const std::string& base64_text) {
  auto bytes = crypto::base64_decode(base64_text);
  EXPECT_TRUE(bytes);
  auto image = decode_image(*bytes);
  EXPECT_TRUE(image) << image.error();
  return image ? *image : Pixels{};
}

TEST(ImageForModel, AnImageTooLargeToDecodeIsPassedOnAsItIs) {
  crypto::Bytes png = encode_png(gradient(2, 2)).value();
  // IHDR width and height: 100000 x 100000, with the chunk's checksum kept valid.
  auto put_be32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put_be32(16, 100000);
  put_be32(20, 100000);
  // After the 8-byte signature and the 4-byte length, the chunk type starts at 12. The checksum
  // covers that type and 13 data bytes, 17 in all, and sits at 29. It has to be computed after
  // both sizes are written, or the header could be refused for its checksum instead of its size.
  put_be32(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));

  // The same refusal inside a history: the image is passed on as it is.
  const std::string data = base64(png);
  olv::test::LogCapture logs({"db::chat::rig_thread_ext"});
  StoredThread thread;
  thread.messages.push_back(Message{{Image{data, "image/png", std::nullopt}}, "user", {}, {}, {}});
  auto history = to_rig_chat_history(thread);
  ASSERT_TRUE(history);
  const auto& user = std::get<rig::UserMessage>(history->at(0));
  EXPECT_EQ(std::get<rig::Image>(user.content.at(0)).data, data);
  EXPECT_EQ(logs.count("Failed to process image, using original: The image is too large to decode"), 1u);
}

// ---- preparing an image for the model ------------------------------------------------

TEST(ImageForModel, LargeImagesAreScaledToFitAsPng) {
  olv::test::LogCapture logs({"db::chat::rig_thread_ext"});
  auto big = image_content_to_rig_user_content(base64(jpeg_bytes(gradient(2048, 1024))), "image/jpeg");
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->media_type, rig::ImageMediaType::png);
  EXPECT_EQ(big->detail, rig::ImageDetail::automatic);
  auto bytes = crypto::base64_decode(big->data).value();
  // Looks at the bytes themselves, since the media type is only a label and could say PNG over
  // JPEG data.
  EXPECT_EQ(guess_format(bytes), ImageFormat::png);
  const Pixels scaled = decode_image(bytes).value();
  // The longer side decides the factor: 1024 / 2048 is one half, so the height goes from 1024 to
  // 512 and the proportions hold.
  EXPECT_EQ(scaled.width, 1024u);
  EXPECT_EQ(scaled.height, 512u);
  // The red channel is a left-to-right ramp: still one after scaling.
  EXPECT_NEAR(scaled.data[(256 * 1024 + 512) * 3], 127, 4);
  EXPECT_EQ(logs.count("Resizing image from 2048x1024 to fit within 1024x1024"), 1u);

  // One pixel over the bound is enough to scale. The height becomes 10 * 1024 / 1025, about 9.99,
  // and has to round to 10, not drop to 9.
  auto thin = image_content_to_rig_user_content(base64(encode_png(gradient(1025, 10)).value()), "image/png");
  ASSERT_TRUE(thin);
  const Pixels thin_px = decoded(thin->data);
  EXPECT_EQ(thin_px.width, 1024u);
  EXPECT_EQ(thin_px.height, 10u);
}

TEST(ImageForModel, ImagesWithinTheBoundKeepTheirData) {
  // Exactly 1024 on both sides still counts as within the bound, so the base64 text comes back
  // identical and the JPEG is not encoded a second time.
  const std::string jpeg = base64(jpeg_bytes(gradient(1024, 1024)));
  auto same = image_content_to_rig_user_content(jpeg, "image/jpeg");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->data, jpeg);
  EXPECT_EQ(same->media_type, rig::ImageMediaType::jpeg);

  // A media type in capitals is no known type, but the image still goes.
  auto capitals = image_content_to_rig_user_content(jpeg, "image/JPEG");
  ASSERT_TRUE(capitals);
  EXPECT_EQ(capitals->data, jpeg);
  EXPECT_EQ(capitals->media_type, std::nullopt);
}

TEST(ImageForModel, WebpIsReencodedAtItsSize) {
  olv::test::LogCapture logs({"db::chat::rig_thread_ext"});
  const Pixels rgb = gradient(800, 600);
  auto png = image_content_to_rig_user_content(base64(webp_lossless_bytes(rgb)), "image/webp");
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->media_type, rig::ImageMediaType::png);
  const Pixels px = decoded(png->data);
  EXPECT_EQ(px.width, 800u);
  EXPECT_EQ(px.height, 600u);
  // Both WebP lossless and PNG keep pixels exactly, so equality is required here, unlike the
  // tolerance used for a scaled JPEG.
  EXPECT_EQ(px.data, rgb.data);
  EXPECT_EQ(logs.count("Converted WebP image to PNG format"), 1u);
  EXPECT_EQ(logs.count("Resizing image"), 0u);
}

TEST(ImageForModel, FailuresNameTheirCause) {
  // Decoding stops at the first bad symbol: the space, code 32, at offset 3, before the
  // exclamation mark is reached. A line feed, code 10, is refused as well, so base64 wrapped over
  // lines does not pass. The third input is valid base64, and fails only once its bytes match no
  // image format.
  auto bad = image_content_to_rig_user_content("not base64!", "image/png");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid symbol 32, offset 3.");
  auto wrapped = image_content_to_rig_user_content("AAAA\nAAAA", "image/png");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error(), "Invalid symbol 10, offset 4.");
  auto not_image = image_content_to_rig_user_content("aGVsbG8=", "image/png");
  ASSERT_FALSE(not_image);
  EXPECT_EQ(not_image.error(), "The image format could not be determined");
}

TEST(ImageForModel, MediaTypesAreExact) {
  // Matching is by exact, case-sensitive text. Both "image/jpeg" and "image/jpg" give jpeg; an
  // unlisted type or an empty string gives no value, not an error.
  EXPECT_EQ(rig_image_media_type("image/jpeg"), rig::ImageMediaType::jpeg);
  EXPECT_EQ(rig_image_media_type("image/jpg"), rig::ImageMediaType::jpeg);
  EXPECT_EQ(rig_image_media_type("image/png"), rig::ImageMediaType::png);
  EXPECT_EQ(rig_image_media_type("image/gif"), rig::ImageMediaType::gif);
  EXPECT_EQ(rig_image_media_type("image/webp"), rig::ImageMediaType::webp);
  EXPECT_EQ(rig_image_media_type("image/PNG"), std::nullopt);
  EXPECT_EQ(rig_image_media_type("image/bmp"), std::nullopt);
  EXPECT_EQ(rig_image_media_type(""), std::nullopt);
}

}  // namespace
}  // namespace olv::db::chat
