/*
 * Brings page images within the size bound before they go to the vision model: decode, shrink with
 * a triangle filter if needed, and encode again as PNG.
 */
#include "src/model_engine/models/rig/ocr_image.h"

#include <algorithm>
#include <cmath>

#include "platform/crypto/base64.h"

namespace olv::model_engine {

namespace {

// The triangle (bilinear) kernel: it reaches one sample each way.
float triangle(float x) { return std::max(0.0f, 1.0f - std::abs(x)); }

}  // namespace

// The kernel weighs a sample 1 at distance 0, 0.5 at distance 0.5 and 0 from distance 1 on.
olv::image::Pixels resize_triangle(const olv::image::Pixels& image, std::uint32_t width, std::uint32_t height) {
  return olv::image::resize_separable(image, width, height, {triangle, 1.0f});
}

Result<OcrImageInput> normalize_ocr_image(const OcrImageInput& image) {
  auto bytes = crypto::base64_decode(image.base64_data);
  if (!bytes) return std::unexpected(Error("Failed to decode OCR image", {bytes.error()}));
  auto pixels = olv::image::decode_image(*bytes);
  if (!pixels) return std::unexpected(Error("Failed to decode OCR image bytes", {pixels.error()}));
  // An image that fits keeps its bytes and media type, but only after decoding has shown that it
  // is readable.
  if (pixels->width <= kOcrImageBound && pixels->height <= kOcrImageBound) return image;

  // The smaller ratio rules, so both sides fit and the proportions stay: twice the bound wide and
  // exactly the bound high gives 0.5.
  const double ratio = std::min(static_cast<double>(kOcrImageBound) / pixels->width,
                                static_cast<double>(kOcrImageBound) / pixels->height);
  // A very thin image could round to 0 on its short side, hence the minimum of 1.
  const auto width = static_cast<std::uint32_t>(std::max<long long>(1, std::llround(pixels->width * ratio)));
  const auto height = static_cast<std::uint32_t>(std::max<long long>(1, std::llround(pixels->height * ratio)));
  auto png = olv::image::encode_png(resize_triangle(*pixels, width, height));
  if (!png) return std::unexpected(Error("Failed to encode resized OCR image", {png.error()}));
  return OcrImageInput{image.page_number, crypto::base64_encode(*png), "image/png"};
}

}  // namespace olv::model_engine
