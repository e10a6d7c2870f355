/*
 * Makes test pictures and encodes them in memory, so the tests need no image files on disk.
 * gradient() supplies pixels for the JPEG and WebP encoders, which read three packed channels and
 * do not check the channel count, while gif_bytes() draws its own indexed pattern. Each encoder
 * returns bytes the caller owns and releases the codec library's buffers itself.
 */
#pragma once

// Small encoders for test images (the library itself only writes PNG).

#include <gif_lib.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "platform/crypto/base64.h"
#include "platform/image/codec.h"

namespace olv::image::testing {

// A smooth RGB pattern, so lossy codecs keep it recognisable.
inline Pixels gradient(std::uint32_t width, std::uint32_t height, std::uint32_t channels = 3) {
  Pixels p{width, height, channels, {}};
  p.data.resize(static_cast<std::size_t>(width) * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = p.data.data() + (static_cast<std::size_t>(y) * width + x) * channels;
      for (std::uint32_t c = 0; c < channels; ++c) {
        // Red grows with x and green with y, blue is flat and the fourth channel opaque. Integer
        // division keeps the ramps below 255: at width 40 the last column is 39 * 255 / 40 = 248.
        px[c] = static_cast<std::uint8_t>(c == 0 ? x * 255 / width : c == 1 ? y * 255 / height : c == 2 ? 128 : 255);
      }
    }
  }
  return p;
}

inline crypto::Bytes jpeg_bytes(const Pixels& rgb) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  // The handler must be in place before jpeg_create_compress, which can already report errors
  // through it.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates one and replaces it as it grows; `out` and `size` are
  // final only after jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = rgb.width;
  cinfo.image_height = rgb.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; quality comes after, as
  // this call resets it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    auto* row = const_cast<JSAMPROW>(rgb.data.data() + static_cast<std::size_t>(cinfo.next_scanline) * rgb.width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  crypto::Bytes bytes(out, out + size);
  // Destroying the compressor leaves the output buffer to the caller, so it is freed here, after
  // the copy.
  std::free(out);
  return bytes;
}

inline crypto::Bytes webp_lossless_bytes(const Pixels& rgb) {
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGB(rgb.data.data(), static_cast<int>(rgb.width),
                                                 static_cast<int>(rgb.height), static_cast<int>(rgb.width * 3), &out);
  crypto::Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

// A GIF of `width` x `height` with a four-colour table; pixel (x, y) has index
// (x + y) % 4, and index 3 is transparent.
inline crypto::Bytes gif_bytes(int width, int height, bool interlace = false) {
  struct Sink {
    static int write(GifFileType* gif, const GifByteType* data, int length) {
      auto* out = static_cast<crypto::Bytes*>(gif->UserData);
      out->insert(out->end(), data, data + length);
      // giflib takes any count other than `length` as a failed write.
      return length;
    }
  };
  crypto::Bytes bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, Sink::write, &error);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // The version goes out with the screen descriptor, so it is chosen first; transparency needs
  // GIF89a.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 2, 0, map);
  GraphicsControlBlock gcb{};
  gcb.TransparentColor = 3;
  GifByteType ext[4];
  const std::size_t ext_len = EGifGCBToExtension(&gcb, ext);
  // A graphics control block applies to the image that follows, so it is written before the image
  // descriptor.
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(ext_len), ext);
  EGifPutImageDesc(gif, 0, 0, width, height, interlace, nullptr);
  std::vector<std::vector<GifPixelType>> rows(static_cast<std::size_t>(height), std::vector<GifPixelType>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) rows[y][x] = static_cast<GifPixelType>((x + y) % 4);
  }
  std::vector<int> order;
  // giflib writes lines in the order given, even when the interlace flag is set. For height 11 the
  // order is 0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9.
  if (interlace) {
    const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = starts[pass]; y < height; y += steps[pass]) order.push_back(y);
    }
  } else {
    for (int y = 0; y < height; ++y) order.push_back(y);
  }
  for (int y : order) EGifPutLine(gif, rows[y].data(), width);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return bytes;
}

inline std::string base64(const crypto::Bytes& bytes) { return crypto::base64_encode(bytes); }

}  // namespace olv::image::testing
