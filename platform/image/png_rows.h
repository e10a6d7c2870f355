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

// `channels` 1 to 4: grey, grey+alpha, RGB, RGBA. `read_row` fills `row`
// with the width * channels samples of row `y`; rows are asked for in order.
std::expected<crypto::Bytes, std::string> encode_png_rows(
    std::uint32_t width, std::uint32_t height, std::uint32_t channels,
    const std::function<void(std::uint32_t y, std::uint8_t* row)>& read_row);

}  // namespace olv::image
