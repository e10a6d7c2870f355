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
// width * channels samples of row `y`: a pointer into the caller's image, or
// `scratch` (that many bytes) filled with them. A pointer must stay valid
// until two more rows are asked for. A large image is coded in two halves
// on two threads: `row_at` is then called from both at once (each half's
// rows in order, each with its own scratch).
std::expected<crypto::Bytes, std::string> encode_png_rows(
    std::uint32_t width, std::uint32_t height, std::uint32_t channels,
    const std::function<const std::uint8_t*(std::uint32_t y, std::uint8_t* scratch)>& row_at);

}  // namespace olv::image
