/*
 * Resizes 8-bit images in two one-dimensional passes, so the work per output sample grows with the
 * sum of the two filter spans, not their product. For each axis a table of input spans and weights
 * is built once, then reused for every column or row. The vertical pass fills a float buffer of
 * the new height and old width, which the horizontal pass reads to produce the final bytes.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/image/codec.h"

namespace olv::image {
namespace {

constexpr float window = 3.0f;

float sinc(float t) {
  // The limit at zero; the division below would give 0/0.
  if (t == 0.0f) return 1.0f;
  const float a = t * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float lanczos3(float x) { return std::abs(x) < window ? sinc(x) * sinc(x / window) : 0.0f; }

// The input span and normalised weights of every output position along one axis.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  // Spans differ in length near the edges, so weights are packed end to end: output o owns
  // count[o] entries from offset[o].
  std::vector<std::size_t> offset;  // into weights
  std::vector<float> weights;
};

Taps taps_for(std::uint32_t in_size, std::uint32_t out_size, const ResampleKernel& kernel) {
  Taps taps;
  const float ratio = static_cast<float>(in_size) / static_cast<float>(out_size);
  // Shrinking widens the kernel so that every input sample contributes.
  const float scale = std::max(ratio, 1.0f);
  const float support = kernel.radius * scale;
  for (std::uint32_t o = 0; o < out_size; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    // Example: 100 samples to 50 with radius 3 gives ratio 2 and support 6. Output 0 has centre 1,
    // so -5..7 is cut to samples 0 to 6. The bounds of both clamps keep at least one sample in
    // each span.
    const std::int64_t left = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - support)), 0,
                                                       static_cast<std::int64_t>(in_size) - 1);
    const std::int64_t right = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + support)),
                                                        left + 1, static_cast<std::int64_t>(in_size));
    // Sample i covers [i, i+1); the kernel is centred on the output sample's centre.
    const float at = centre - 0.5f;
    taps.first.push_back(static_cast<std::uint32_t>(left));
    taps.count.push_back(static_cast<std::uint32_t>(right - left));
    taps.offset.push_back(taps.weights.size());
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      // Dividing by scale turns input samples back into kernel units: in that example sample 6
      // lies 5.5 away and is weighed at 2.75.
      const float w = kernel.weight((static_cast<float>(i) - at) / scale);
      taps.weights.push_back(w);
      sum += w;
    }
    // Weights that sum to zero stay as they are rather than turn into NaN.
    if (sum != 0.0f) {
      // Keeps flat areas at their value, also where the border cut the span short.
      for (std::size_t k = taps.offset.back(); k < taps.weights.size(); ++k) taps.weights[k] /= sum;
    }
  }
  return taps;
}

}  // namespace

Pixels resize_separable(const Pixels& image, std::uint32_t width, std::uint32_t height, const ResampleKernel& kernel) {
  // Equal size returns a plain copy; the kernel is not applied.
  if (width == image.width && height == image.height) return image;
  const std::size_t ch = image.channels;

  // Vertical pass into floating point, unclamped.
  const Taps vt = taps_for(image.height, height, kernel);
  // Must start at zero, since weighted rows are added into it. Kernels with negative weights can
  // push sums outside 0 to 255, and those are kept for the second pass.
  std::vector<float> mid(static_cast<std::size_t>(image.width) * height * ch, 0.0f);
  const std::size_t in_stride = static_cast<std::size_t>(image.width) * ch;
  for (std::uint32_t y = 0; y < height; ++y) {
    float* dst = mid.data() + y * in_stride;
    const float* w = vt.weights.data() + vt.offset[y];
    for (std::uint32_t k = 0; k < vt.count[y]; ++k) {
      const std::uint8_t* src = image.data.data() + (vt.first[y] + k) * in_stride;
      for (std::size_t i = 0; i < in_stride; ++i) dst[i] += static_cast<float>(src[i]) * w[k];
    }
  }

  // Horizontal pass, clamped and rounded to the nearest sample value.
  const Taps ht = taps_for(image.width, width, kernel);
  Pixels out;
  out.width = width;
  out.height = height;
  out.channels = image.channels;
  out.data.resize(static_cast<std::size_t>(width) * height * ch);
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* row = mid.data() + y * in_stride;
    std::uint8_t* dst = out.data.data() + static_cast<std::size_t>(y) * width * ch;
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* w = ht.weights.data() + ht.offset[x];
      // Channels are filtered independently; colour is not weighted by alpha.
      for (std::size_t c = 0; c < ch; ++c) {
        float t = 0.0f;
        for (std::uint32_t k = 0; k < ht.count[x]; ++k) t += row[(ht.first[x] + k) * ch + c] * w[k];
        // The clamp must come before the cast, as converting an out-of-range float to a byte is
        // undefined: 260.4 becomes 255, -3 becomes 0.
        dst[x * ch + c] = static_cast<std::uint8_t>(std::round(std::clamp(t, 0.0f, 255.0f)));
      }
    }
  }
  return out;
}

Pixels resize_lanczos3(const Pixels& image, std::uint32_t width, std::uint32_t height) {
  // The radius passed must match the cutoff inside lanczos3, hence the shared constant.
  return resize_separable(image, width, height, {lanczos3, window});
}

}  // namespace olv::image
