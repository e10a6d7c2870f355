#pragma once

// Decoding (PNG, JPEG, GIF, WebP) with size limits, resampling and PNG
// encoding of 8-bit images, for images sent to a model.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/bytes.h"

namespace olv::image {

// 8-bit samples, row after row; 1 to 4 channels: grey, grey+alpha, RGB, RGBA.
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::vector<std::uint8_t> data;
};

// Checked against the size an image declares before any pixel is decoded, so
// a tiny file claiming a huge canvas is refused without allocating it.
struct DecodeLimits {
  std::uint32_t max_side = 32768;
  std::uint64_t max_pixels = std::uint64_t{1} << 26;
};

enum class ImageFormat { png, jpeg, gif, webp };

// From the leading bytes.
std::optional<ImageFormat> guess_format(crypto::ByteView bytes);

// The first frame of the image; the error text names the fault.
std::expected<Pixels, std::string> decode_image(crypto::ByteView bytes, const DecodeLimits& limits = {});

std::expected<crypto::Bytes, std::string> encode_png(const Pixels& image);

// PNG written for speed (see png_rows.h): for large images that are written
// often, such as rendered pages.
std::expected<crypto::Bytes, std::string> encode_png_fast(const Pixels& image);

// The same for rows of 32-bit pixels stored B, G, R, unused (the layout of
// rasterisers' RGB surfaces on little-endian machines), written as RGB one row
// at a time. `stride` is the byte length of a row.
std::expected<crypto::Bytes, std::string> encode_png_fast_bgrx(const std::uint8_t* data, std::uint32_t width,
                                                               std::uint32_t height, std::size_t stride);

// A resampling filter: its weight at a distance in input samples, zero from
// `radius` on.
struct ResampleKernel {
  float (*weight)(float distance);
  float radius;
};

// Separable resampling with `kernel` (widened by the scale when shrinking),
// vertical pass first, rounding to the nearest value.
Pixels resize_separable(const Pixels& image, std::uint32_t width, std::uint32_t height, const ResampleKernel& kernel);

// resize_separable with the Lanczos kernel of window 3.
Pixels resize_lanczos3(const Pixels& image, std::uint32_t width, std::uint32_t height);

}  // namespace olv::image
