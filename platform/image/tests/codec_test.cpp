/*
 * Builds small pictures in memory, encodes them with the fixture encoders or the codec's PNG
 * writers, decodes the bytes and compares pixels. Lossless formats must give back the same bytes,
 * while JPEG is held only to its size, channel count and one sample. Damaged and oversized inputs
 * start as valid files whose bytes are then cut or overwritten. The resampling tests use images
 * simple enough to work out the expected output by hand. No state passes between tests, so they
 * may run in any order.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <string>

#include "platform/image/codec.h"
#include "platform/image/tests/image_fixtures.h"

namespace olv::image {
namespace {

using namespace testing;

// ---- decoding ------------------------------------------------------------------

TEST(ImageDecode, EachFormatFromItsSignature) {
  const Pixels rgb = gradient(40, 30);
  const Pixels rgba = gradient(40, 30, 4);

  auto png = decode_image(encode_png(rgba).value());
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->channels, 4u);
  EXPECT_EQ(png->data, rgba.data);

  auto webp = decode_image(webp_lossless_bytes(rgb));
  ASSERT_TRUE(webp) << webp.error();
  EXPECT_EQ(webp->channels, 3u);
  EXPECT_EQ(webp->data, rgb.data);

  auto jpeg = decode_image(jpeg_bytes(rgb));
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->width, 40u);
  EXPECT_EQ(jpeg->height, 30u);
  EXPECT_EQ(jpeg->channels, 3u);
  // Red at pixel (20, 15): the gradient puts 20 * 255 / 40 = 127 there, and JPEG loss may move it
  // by up to 12.
  EXPECT_NEAR(jpeg->data[(15 * 40 + 20) * 3], rgb.data[(15 * 40 + 20) * 3], 12);

  for (bool interlace : {false, true}) {
    auto gif = decode_image(gif_bytes(13, 11, interlace));
    ASSERT_TRUE(gif) << gif.error();
    ASSERT_EQ(gif->channels, 4u);
    for (std::uint32_t y = 0; y < 11; ++y) {
      for (std::uint32_t x = 0; x < 13; ++x) {
        const std::uint8_t* px = gif->data.data() + (y * 13 + x) * 4;
        // Neighbouring pixels differ in index, so a row or column put in the wrong place shows up.
        // For index 3 only alpha is checked; its colour is left open.
        switch ((x + y) % 4) {
          case 0: EXPECT_EQ(px[0], 255); EXPECT_EQ(px[3], 255); break;
          case 1: EXPECT_EQ(px[1], 255); EXPECT_EQ(px[3], 255); break;
          case 2: EXPECT_EQ(px[2], 255); EXPECT_EQ(px[3], 255); break;
          default: EXPECT_EQ(px[3], 0) << "transparent index"; break;
        }
      }
    }
  }
}

// Both PNG writers round-trip every channel layout losslessly.
TEST(ImageEncode, PngWritersRoundTripEveryLayout) {
  for (std::uint32_t channels = 1; channels <= 4; ++channels) {
    const Pixels image = gradient(33, 17, channels);
    for (auto* encode : {&encode_png, &encode_png_fast}) {
      auto png = encode(image);
      ASSERT_TRUE(png) << png.error();
      auto back = decode_image(*png);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(back->channels, channels);
      EXPECT_EQ(back->data, image.data) << channels;
    }
  }
  // 4 x 4 pixels of 3 channels need 48 bytes; a buffer of 10 must be refused, not read past its
  // end.
  EXPECT_FALSE(encode_png_fast(Pixels{4, 4, 3, std::vector<std::uint8_t>(10)}));

  // 32-bit B, G, R, unused rows with padding at the end of each row.
  const Pixels rgb = gradient(5, 3, 3);
  const std::size_t stride = 5 * 4 + 8;
  // The filler stays in each fourth byte and in the padding. This gradient has no 0xEE (238)
  // sample, so a filler byte taken as a pixel breaks the comparison below.
  std::vector<std::uint8_t> bgrx(stride * 3, 0xEE);
  for (std::size_t y = 0; y < 3; ++y) {
    for (std::size_t x = 0; x < 5; ++x) {
      const std::uint8_t* px = rgb.data.data() + (y * 5 + x) * 3;
      std::uint8_t* out = bgrx.data() + y * stride + x * 4;
      out[0] = px[2];
      out[1] = px[1];
      out[2] = px[0];
    }
  }
  auto png = encode_png_fast_bgrx(bgrx.data(), 5, 3, stride);
  ASSERT_TRUE(png) << png.error();
  auto back = decode_image(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->channels, 3u);
  EXPECT_EQ(back->data, rgb.data);
  // A row of 5 pixels takes 20 bytes, so a stride of 19 would make rows overlap.
  EXPECT_FALSE(encode_png_fast_bgrx(bgrx.data(), 5, 3, 19));
}

// The fast writer codes runs as matches one row up or one pixel left; these
// shapes cross its edges: runs split at the longest match with a short tail,
// rows wider than the match window, blank pages, text-like specks, noise.
TEST(ImageEncode, FastWriterRoundTripsPageLikeImages) {
  struct Case {
    const char* name;
    std::uint32_t width, height, channels;
  };
  // PNG puts a filter byte before each row, so width 258 in grey gives 259 bytes. Deflate's
  // longest match is 258 bytes, and these widths leave tails of different lengths after it. 12000
  // * 3 + 1 = 36001 bytes exceeds its 32768-byte window.
  const Case cases[] = {
      {"blank page", 1275, 40, 3},    {"row of 259 bytes", 258, 5, 1}, {"row of 260 bytes", 259, 5, 1},
      {"row of 261 bytes", 260, 5, 1}, {"wider than the window", 12000, 4, 3}, {"grey+alpha", 300, 9, 2},
      {"rgba", 517, 7, 4},             {"page coded in two halves", 1275, 400, 3},
  };
  // A fixed seed makes each run use the same pixels. The state carries over from case to case, so
  // adding or moving a case changes the data of those after it.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (const Case& c : cases) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      Pixels image{c.width, c.height, c.channels, {}};
      image.data.assign(static_cast<std::size_t>(c.width) * c.height * c.channels, 0xFF);
      for (std::size_t i = 0; i < image.data.size(); ++i) {
        // About one byte in 97 is replaced. The shift drops the generator's low bits, which repeat
        // with short periods.
        if (pattern == 1 && next() % 97 == 0) image.data[i] = static_cast<std::uint8_t>(next() >> 13);  // specks
        if (pattern == 2) image.data[i] = static_cast<std::uint8_t>(next() >> 16);                    // noise
      }
      if (pattern == 1) {  // a dark bar across one row, as a rule under a heading
        const std::size_t row = static_cast<std::size_t>(c.width) * c.channels;
        std::fill_n(image.data.begin() + static_cast<std::ptrdiff_t>(row * (c.height / 2)), row, 0x20);
      }
      auto png = encode_png_fast(image);
      ASSERT_TRUE(png) << png.error();
      // Whichever thread codes a large image's lower half, the file is the same.
      EXPECT_EQ(encode_png_fast(image).value(), *png) << c.name << " " << pattern;
      auto back = decode_image(*png);
      ASSERT_TRUE(back) << c.name << " " << pattern << ": " << back.error();
      EXPECT_EQ(back->data, image.data) << c.name << " " << pattern;
    }
  }
}

TEST(ImageDecode, UnknownAndCorruptDataFail) {
  const std::string bmp = "BM\x3a\0\0\0";
  auto unknown = decode_image(crypto::as_bytes(bmp));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "The image format could not be determined");

  crypto::Bytes png = encode_png(gradient(8, 8)).value();
  // Half the file still holds the PNG signature, so the failure comes from the PNG decoder and not
  // from format detection.
  png.resize(png.size() / 2);
  EXPECT_FALSE(decode_image(png));
  crypto::Bytes jpeg = jpeg_bytes(gradient(8, 8));
  // Twenty bytes hold the start marker and the JFIF header but no frame, so the format is
  // recognised and decoding then fails.
  jpeg.resize(20);
  auto cut = decode_image(jpeg);
  ASSERT_FALSE(cut);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(cut.error().rfind("Invalid JPEG image: ", 0), 0u) << cut.error();
}

// Writes v with its highest byte first, as PNG stores integers: 100000 becomes 00 01 86 A0. The
// four bytes from `at` must already exist.
void put_be32(crypto::Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Small files whose headers declare a canvas far beyond the limits.
TEST(ImageDecode, DeclaredSizeOverTheLimitIsRefusedBeforeDecoding) {
  crypto::Bytes png = encode_png(gradient(2, 2)).value();
  put_be32(png, 16, 100000);  // IHDR width
  put_be32(png, 20, 100000);  // IHDR height
  // The chunk's CRC covers its 4-byte type and 13 data bytes, from offset 12. Without a new CRC
  // the file could be refused as corrupt before its size is looked at.
  put_be32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));

  crypto::Bytes jpeg = jpeg_bytes(gradient(16, 16));
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    // After the two marker bytes come a 2-byte length and a 1-byte precision, so height is at i +
    // 5 and width at i + 7. The loop bound keeps i + 8 inside the file.
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // start of frame: height, width
      jpeg[i + 5] = jpeg[i + 7] = 0x7F;
      jpeg[i + 6] = jpeg[i + 8] = 0xFF;
      break;
    }
  }

  crypto::Bytes gif = gif_bytes(4, 4);
  // The screen size follows the 6-byte version tag. The image inside still says 4 x 4, so the
  // refusal has to come from the screen size.
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;  // logical screen 65535 x 65535

  struct Case {
    const char* name;
    crypto::Bytes bytes;
    const char* size;
  };
  const Case cases[] = {{"png", png, "100000x100000"}, {"jpeg", jpeg, "32767x32767"}, {"gif", gif, "65535x65535"}};
  for (const auto& c : cases) {
    EXPECT_LT(c.bytes.size(), 1000u) << c.name;
    const auto start = std::chrono::steady_clock::now();
    auto image = decode_image(c.bytes);
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error().rfind(std::string("The image is too large to decode: ") + c.size, 0), 0u)
        << c.name << ": " << image.error();
    // The time bound backs up the test's name: working through 100000 x 100000 pixels before
    // refusing would take far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
  }
}

// ---- resampling ------------------------------------------------------------------

Pixels grey(std::uint32_t width, std::uint32_t height, auto value_at) {
  // Calls value_at(x, y) row by row and keeps the low byte of the result, so callers return values
  // in 0..255.
  Pixels p{width, height, 1, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) p.data.push_back(static_cast<std::uint8_t>(value_at(x, y)));
  }
  return p;
}

TEST(Lanczos3, ConstantStaysConstantAndSameSizeIsACopy) {
  const Pixels flat = grey(97, 41, [](auto, auto) { return 77; });
  const Pixels small = resize_lanczos3(flat, 13, 7);
  ASSERT_EQ(small.data.size(), 13u * 7u);
  // Holds only if the weights for each output pixel add up to one after rounding; 97 to 13 and 41
  // to 7 are uneven ratios, so the weights vary between pixels.
  for (auto v : small.data) EXPECT_EQ(v, 77);
  const Pixels pattern = gradient(5, 4, 4);
  EXPECT_EQ(resize_lanczos3(pattern, 5, 4).data, pattern.data);
}

TEST(Lanczos3, HalvingARampKeepsItLinearAwayFromTheEdges) {
  // Symmetric weights centred between two inputs give the ramp's value there.
  const Pixels ramp = grey(64, 1, [](auto x, auto) { return 2 * x; });
  const Pixels half = resize_lanczos3(ramp, 32, 1);
  // Stretched for halving, the three-lobe kernel reaches 6 inputs each way. Output 3 is centred at
  // 7 and uses inputs from 1 on; output 28 is centred at 57 and ends at 63. Outputs beyond these
  // would touch the border.
  for (std::uint32_t x = 3; x < 29; ++x) EXPECT_EQ(half.data[x], 4 * x + 1) << x;  // 2 * (2x + 0.5)
}

TEST(Lanczos3, NegativeLobesRingAtAStep) {
  // A box or triangle filter stays within 50..200; Lanczos undershoots before
  // the edge and overshoots after it.
  const Pixels step = grey(64, 1, [](auto x, auto) { return x < 32 ? 50 : 200; });
  const Pixels quarter = resize_lanczos3(step, 16, 1);
  // Outputs 2 and 13 are centred at 10 and 54, more than the kernel's reach of 12 from the edge at
  // 32, so they stay flat. Outputs 6 and 9 lie 6 inputs either side of it, where the ringing
  // shows.
  EXPECT_EQ(quarter.data[2], 50);
  EXPECT_LT(quarter.data[6], 50);
  EXPECT_GT(quarter.data[9], 200);
  EXPECT_EQ(quarter.data[13], 200);
  // The same along the other axis.
  const Pixels column = grey(1, 64, [](auto, auto y) { return y < 32 ? 50 : 200; });
  EXPECT_EQ(resize_lanczos3(column, 1, 16).data, quarter.data);
}

TEST(Lanczos3, AlternatingStripesAverageWhenHalved) {
  const Pixels stripes = grey(40, 2, [](auto x, auto) { return x % 2 ? 255 : 0; });
  const Pixels half = resize_lanczos3(stripes, 20, 2);
  // Each output sits midway between a 0 and a 255. A byte cannot hold 127.5, so the tolerance
  // admits just 127 and 128.
  for (std::uint32_t x = 3; x < 17; ++x) EXPECT_NEAR(half.data[x], 127.5, 0.6) << x;
}

}  // namespace
}  // namespace olv::image
