// Page reading: one request per image, images over 1024 pixels shrunk to PNG,
// the failure texts, and the options reaching the request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/crypto/base64.h"
#include "platform/json/parse.h"
#include "src/model_engine/models/rig/ocr_image.h"
#include "src/model_engine/tests/rig_fixture.h"

namespace olv::model_engine {
namespace {

using namespace testing;
using test::FakeReply;

json::Value options(std::string_view text) { return *json::parse(text); }

OcrImageInput page(std::uint64_t number, std::string base64, std::string media_type = "image/png") {
  return {number, std::move(base64), std::move(media_type)};
}

// The image of a request, decoded.
olv::image::Pixels sent_image(const json::Value& body, std::string* url_prefix = nullptr) {
  // Looks at the last part of the last message, so it relies on the image following any prompt
  // text.
  const auto& content = body["messages"].back()["content"];
  std::string url = content.is_array() ? content.back()["image_url"]["url"].get<std::string>() : "";
  auto comma = url.find(',');
  // The comma stays in the prefix, so a caller can compare it with the whole
  // "data:image/png;base64,".
  if (url_prefix) *url_prefix = url.substr(0, comma + 1);
  return *olv::image::decode_image(*crypto::base64_decode(url.substr(comma + 1)));
}

class Ocr : public ::testing::Test {
 protected:
  void SetUp() override {
    // The template decides whether the model counts as able to see images; with "plain" instead,
    // the same call is refused.
    server.set_chat_template("<image>");
    // The index counts requests from 0, so page 1 is answered with "page text 0", and the order of
    // the texts shows the order of the requests.
    server.on_chat([](const json::Value&, std::size_t index) { return FakeReply().content("page text " + std::to_string(index)); });
  }
  test::FakeOpenAiServer server;
};

TEST_F(Ocr, ReadsEachImageInOrderAndShrinksLargeOnes) {
  auto local = local_rig(server);
  // The two images sit on either side of the bound: 1024 by 1024 is still allowed, while 1025 by
  // 10 is one pixel over on its longer side only.
  const std::string small = png_base64(1024, 1024);
  auto texts = local.rig->ocr_images("Read this page.", {page(1, small), page(2, png_base64(1025, 10))},
                                     options(R"({"tokenWindow":32000,"allowThinking":false,"disableTools":true,"temperature":0})"));
  ASSERT_TRUE(texts.has_value()) << texts.error().chain();
  EXPECT_EQ(*texts, (std::vector<std::string>{"page text 0", "page text 1"}));
  EXPECT_EQ(local.launches->at(0).token_window, 32000u);  // loaded on demand with the options

  auto requests = server.chat_requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string prefix;
  const auto& first = requests[0];
  EXPECT_FALSE(first.contains("tools"));
  EXPECT_FALSE(first.contains("stream"));
  EXPECT_EQ(first["temperature"], 0);
  EXPECT_EQ(first["enable_thinking"], false);
  ASSERT_EQ(first["messages"].size(), 1u);
  EXPECT_EQ(first["messages"][0]["content"][0], (json::Value{{"type", "text"}, {"text", "Read this page."}}));
  // Within the bound: the bytes go as they came.
  EXPECT_EQ(first["messages"][0]["content"][1]["image_url"]["url"], "data:image/png;base64," + small);
  auto shrunk = sent_image(requests[1], &prefix);
  EXPECT_EQ(prefix, "data:image/png;base64,");
  EXPECT_EQ(shrunk.width, 1024u);
  // The height scales with the width and is rounded: 10 * 1024 / 1025 is about 9.99, which gives
  // 10, where cutting off the fraction would give 9.
  EXPECT_EQ(shrunk.height, 10u);
}

TEST_F(Ocr, AnUnreadableImageFailsTheWholeCall) {
  auto local = local_rig(server);
  std::vector<OcrImageInput> pages;
  // Only page 3 of the five is broken, so there are good pages both before and after the failure.
  for (std::uint64_t i = 1; i <= 5; ++i) pages.push_back(page(i, i == 3 ? "not base64!" : png_base64(8, 8)));
  auto result = local.rig->ocr_images("p", pages, std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Failed to prepare OCR image for page 3");
  ASSERT_FALSE(result.error().causes.empty());
  EXPECT_EQ(result.error().causes[0], "Failed to decode OCR image");
  // Pages 1 and 2 had already been sent when page 3 failed, and 4 and 5 never were. The caller
  // gets the error alone, without the two texts already read.
  EXPECT_EQ(server.chat_requests().size(), 2u);

  // Bytes that are no image; no page number.
  auto no_number = local.rig->ocr_images("p", {OcrImageInput{std::nullopt, crypto::base64_encode(crypto::as_bytes("text")), "image/png"}}, std::nullopt);
  EXPECT_EQ(no_number.error().message, "Failed to prepare OCR image");
  EXPECT_EQ(no_number.error().causes.at(0), "Failed to decode OCR image bytes");
}

TEST_F(Ocr, AModelWithoutVisionIsRefusedBeforeAnyImageIsRead) {
  server.set_chat_template("plain");
  auto local = local_rig(server);
  // The broken base64 is deliberate: if the image were read first, the error would be about
  // preparing page 1 and not about vision.
  auto result = local.rig->ocr_images("p", {page(1, "not base64!")}, std::nullopt);
  EXPECT_EQ(result.error().message, "Current model does not support vision/image input");
  EXPECT_TRUE(server.chat_requests().empty());
}

TEST_F(Ocr, EmptyListStillLoads) {
  auto local = local_rig(server);
  // No pages means no requests and an empty list as a success, but the server is still launched
  // once.
  auto result = local.rig->ocr_images("p", {}, std::nullopt);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(local.launches->size(), 1u);
}

TEST_F(Ocr, FailedRequestNamesThePageAndThePrompt) {
  server.on_chat([](const json::Value&, std::size_t) { return FakeReply::status(500, "down"); });
  auto local = local_rig(server);
  // An empty prompt is reported as "prompt provided: false", and the 4 in the message is the
  // caller's page number, not the position in the list.
  auto result = local.rig->ocr_images("", {page(4, png_base64(8, 8))}, std::nullopt);
  EXPECT_EQ(result.error().message,
            "OCR inference failed for page 4 (media type: image/png, prompt provided: false): "
            "CompletionError: ProviderError: 500 Internal Server Error: down");
  // Without a prompt only the image goes.
  auto content = server.chat_requests().at(0)["messages"][0]["content"];
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0]["type"], "image_url");
}

TEST(OcrImage, NormalisationKeepsSmallImagesAndShrinksLargeOnes) {
  // PNG bytes labelled as JPEG: because the image is within the bound, both the data and the label
  // must come back untouched, which shows that nothing was encoded again.
  const std::string jpeg_like = png_base64(800, 600);
  auto kept = normalize_ocr_image(page(1, jpeg_like, "image/jpeg"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->base64_data, jpeg_like);
  EXPECT_EQ(kept->media_type, "image/jpeg");

  // The longer side goes from 2048 to 1024, a factor of one half, so the height of 1000 becomes
  // 500. The result is labelled PNG and keeps its page number.
  auto wide = normalize_ocr_image(page(2, png_base64(2048, 1000)));
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->media_type, "image/png");
  EXPECT_EQ(wide->page_number, 2u);
  auto pixels = olv::image::decode_image(*crypto::base64_decode(wide->base64_data));
  EXPECT_EQ(pixels->width, 1024u);
  EXPECT_EQ(pixels->height, 500u);
  // A flat grey image stays flat through the filter.
  EXPECT_EQ(pixels->data.front(), 128);
  // The last byte lies at the opposite end of the image from the first, so a filter that darkened
  // the borders would show at one of them.
  EXPECT_EQ(pixels->data.back(), 128);
}

}  // namespace
}  // namespace olv::model_engine
