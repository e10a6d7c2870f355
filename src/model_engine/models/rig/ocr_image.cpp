#include "src/model_engine/models/rig/ocr_image.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/crypto/base64.h"

namespace olv::model_engine {

namespace {

// The input span and normalised weights of every output position along one axis.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::size_t> offset;
  std::vector<float> weights;
};

Taps taps_for(std::uint32_t in_size, std::uint32_t out_size) {
  Taps taps;
  const float ratio = static_cast<float>(in_size) / static_cast<float>(out_size);
  const float scale = std::max(ratio, 1.0f);
  const float support = scale;  // the triangle reaches one sample each way
  for (std::uint32_t o = 0; o < out_size; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const auto left = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - support)), 0,
                                               static_cast<std::int64_t>(in_size) - 1);
    const auto right = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + support)), left + 1,
                                                static_cast<std::int64_t>(in_size));
    const float at = centre - 0.5f;
    taps.first.push_back(static_cast<std::uint32_t>(left));
    taps.count.push_back(static_cast<std::uint32_t>(right - left));
    taps.offset.push_back(taps.weights.size());
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      const float w = std::max(0.0f, 1.0f - std::abs((static_cast<float>(i) - at) / scale));
      taps.weights.push_back(w);
      sum += w;
    }
    if (sum > 0.0f) {
      for (std::size_t k = taps.offset.back(); k < taps.weights.size(); ++k) taps.weights[k] /= sum;
    }
  }
  return taps;
}

}  // namespace

db::chat::Pixels resize_triangle(const db::chat::Pixels& image, std::uint32_t width, std::uint32_t height) {
  if (width == image.width && height == image.height) return image;
  const std::size_t ch = image.channels;
  const std::size_t in_stride = static_cast<std::size_t>(image.width) * ch;

  const Taps vt = taps_for(image.height, height);
  std::vector<float> mid(in_stride * height, 0.0f);
  for (std::uint32_t y = 0; y < height; ++y) {
    float* dst = mid.data() + y * in_stride;
    const float* w = vt.weights.data() + vt.offset[y];
    for (std::uint32_t k = 0; k < vt.count[y]; ++k) {
      const std::uint8_t* src = image.data.data() + (vt.first[y] + k) * in_stride;
      for (std::size_t i = 0; i < in_stride; ++i) dst[i] += static_cast<float>(src[i]) * w[k];
    }
  }

  const Taps ht = taps_for(image.width, width);
  db::chat::Pixels out;
  out.width = width;
  out.height = height;
  out.channels = image.channels;
  out.data.resize(static_cast<std::size_t>(width) * height * ch);
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* row = mid.data() + y * in_stride;
    std::uint8_t* dst = out.data.data() + static_cast<std::size_t>(y) * width * ch;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* w = ht.weights.data() + ht.offset[x];
      for (std::size_t c = 0; c < ch; ++c) {
        float sum = 0.0f;
        for (std::uint32_t k = 0; k < ht.count[x]; ++k) sum += row[(ht.first[x] + k) * ch + c] * w[k];
        dst[x * ch + c] = static_cast<std::uint8_t>(std::lround(std::clamp(sum, 0.0f, 255.0f)));
      }
    }
  }
  return out;
}

Result<OcrImageInput> normalize_ocr_image(const OcrImageInput& image) {
  auto bytes = crypto::base64_decode(image.base64_data);
  if (!bytes) return std::unexpected(Error("Failed to decode OCR image", {bytes.error()}));
  auto pixels = db::chat::decode_image(*bytes);
  if (!pixels) return std::unexpected(Error("Failed to decode OCR image bytes", {pixels.error()}));
  if (pixels->width <= kOcrImageBound && pixels->height <= kOcrImageBound) return image;

  const double ratio = std::min(static_cast<double>(kOcrImageBound) / pixels->width,
                                static_cast<double>(kOcrImageBound) / pixels->height);
  const auto width = static_cast<std::uint32_t>(std::max<long long>(1, std::llround(pixels->width * ratio)));
  const auto height = static_cast<std::uint32_t>(std::max<long long>(1, std::llround(pixels->height * ratio)));
  auto png = db::chat::encode_png(resize_triangle(*pixels, width, height));
  if (!png) return std::unexpected(Error("Failed to encode resized OCR image", {png.error()}));
  return OcrImageInput{image.page_number, crypto::base64_encode(*png), "image/png"};
}

}  // namespace olv::model_engine
