#pragma once

// A fast PNG writer for large rendered images (pages, surfaces): 8-bit
// samples, no row filter, matches only against the row above and the pixel
// to the left. Files are larger than zlib's but written several times faster.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/crypto/bytes.h"

namespace olv::image {

// `channels` 1 to 4: grey, grey+alpha, RGB, RGBA. `row_at` gives the
// width * channels samples of row `y`, rows in order: a pointer into the
// caller's image, which must stay valid until the next row is asked for, or
// `scratch` (that many bytes) filled with them.
std::expected<crypto::Bytes, std::string> encode_png_rows(
    std::uint32_t width, std::uint32_t height, std::uint32_t channels,
    const std::function<const std::uint8_t*(std::uint32_t y, std::uint8_t* scratch)>& row_at);

}  // namespace olv::image
