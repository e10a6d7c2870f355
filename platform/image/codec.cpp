/*
 * Turns PNG, JPEG, GIF and WebP bytes into tightly packed 8-bit pixels, and pixels back into PNG.
 * decode_image picks a decoder by the leading bytes, and each decoder reads the dimensions first,
 * passes them through check_size and only then allocates the pixel buffer, so a small input cannot
 * claim a huge one. Failures come back as text in the unexpected value, with the library's own
 * message where there is one. Two of the encoders hand encode_png_rows a callback that supplies
 * one row at a time, while encode_png goes through libpng's simplified API. The functions share no
 * mutable state; each call keeps its library handles local and releases them on its error paths
 * too.
 */
#include "platform/image/codec.h"

#include "platform/image/png_rows.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace olv::image {
namespace {

using Result = std::expected<Pixels, std::string>;

// Returns the refusal text, or nullopt when the size is acceptable. The arguments are 64-bit so
// that the product of two 32-bit sides cannot wrap: 65536x65536 gives 4294967296 here, where
// 32-bit arithmetic would give 0 and pass the limit.
std::optional<std::string> check_size(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits) {
  if (width == 0 || height == 0) return "The image has zero width or height";
  if (width > limits.max_side || height > limits.max_side || width * height > limits.max_pixels) {
    return "The image is too large to decode: " + std::to_string(width) + "x" + std::to_string(height) +
           " exceeds the limit of " + std::to_string(limits.max_pixels) + " pixels and " +
           std::to_string(limits.max_side) + " pixels a side";
  }
  return std::nullopt;
}

// Zero-filled buffer with no padding between rows. The cast comes first so that the whole product
// is computed in size_t. With four channels the zeros mean fully transparent black, which
// decode_gif relies on for its canvas.
Pixels blank(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  Pixels p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.data.assign(static_cast<std::size_t>(width) * height * channels, 0);
  return p;
}

// ---- PNG ----------------------------------------------------------------------

Result decode_png(crypto::ByteView bytes, const DecodeLimits& limits) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected("Invalid PNG image: " + message);
  }
  if (auto refused = check_size(image.width, image.height, limits)) {
    png_image_free(&image);
    return std::unexpected(*refused);
  }
  // 8-bit samples, keeping colour and alpha as the file has them.
  image.format &= PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_ALPHA;
  // The channel count must be taken after the mask above, since it sizes the buffer libpng writes
  // to: 1 for grey, 2 for grey with alpha, 3 for RGB, 4 for RGBA.
  Pixels out = blank(image.width, image.height, PNG_IMAGE_SAMPLE_CHANNELS(image.format));
  // A row stride of 0 means rows packed without gaps, matching blank(). No background colour is
  // needed because alpha is kept, not composited away.
  if (!png_image_finish_read(&image, nullptr, out.data.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected("Invalid PNG image: " + message);
  }
  return out;
}

// ---- JPEG ---------------------------------------------------------------------

struct JpegErrors {
  // Must stay the first member: libjpeg knows only the address of pub, and jpeg_fail casts that
  // address back to the whole struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's error_exit, whose default ends the process. libjpeg requires that this
// function does not return, so it saves the message text and jumps back to the setjmp in run_jpeg.
void jpeg_fail(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Drops warnings and trace messages, which libjpeg would otherwise handle itself and may print to
// stderr. Decoding therefore fails only on errors that reach jpeg_fail.
void jpeg_quiet(j_common_ptr, int) {}

// The caller owns everything with a destructor, so the jump back on a decoding
// error skips nothing but plain C state.
bool run_jpeg(jpeg_decompress_struct& cinfo, JpegErrors& errors, crypto::ByteView bytes,
              const DecodeLimits& limits, Pixels& out, std::string& refused) {
  // The error handlers go in before jpeg_create_decompress because that call can itself fail and
  // report through them.
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = jpeg_fail;
  errors.pub.emit_message = jpeg_quiet;
  // setjmp yields 0 when first called and 1 when jpeg_fail jumps back, so this return is the exit
  // for fatal errors in the calls below. It has to be armed before the first of them.
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (auto too_large = check_size(cinfo.image_width, cinfo.image_height, limits)) {
    // A filled refused tells decode_jpeg that the size was the reason; on a libjpeg error it stays
    // empty and errors.message holds the text.
    refused = *too_large;
    return false;
  }
  // libjpeg turns YCCK into CMYK but neither of them into RGB, so both are decoded as CMYK and
  // converted by hand after the last row.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (cmyk) {
    cinfo.out_color_space = JCS_CMYK;
  } else if (cinfo.num_components == 1) {
    cinfo.out_color_space = JCS_GRAYSCALE;
  } else {
    cinfo.out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(&cinfo);
  const auto decoded_channels = static_cast<std::uint32_t>(cinfo.output_components);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.channels = decoded_channels;
  // Allocated only after jpeg_start_decompress, which settles the output size and component count.
  // The vector belongs to the caller, so a later jump leaves it to be destroyed normally.
  out.data.assign(static_cast<std::size_t>(out.width) * out.height * decoded_channels, 0);
  const std::size_t stride = static_cast<std::size_t>(out.width) * decoded_channels;
  while (cinfo.output_scanline < cinfo.output_height) {
    // libjpeg advances output_scanline itself as rows are read, so the row pointer is recomputed
    // from it on each turn.
    JSAMPROW row = out.data.data() + static_cast<std::size_t>(cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  if (cmyk) {
    // Adobe writes CMYK inverted: each stored value is 255 minus the ink.
    const std::size_t count = static_cast<std::size_t>(out.width) * out.height;
    // Converts in place, four bytes to three. The write position 3i+c never passes the read
    // position 4i+c, and k at 4i+3 lies beyond the three bytes written, so no unread sample is
    // overwritten. Since the values are inverted, multiplying by k darkens: a stored 200 with k
    // 128 gives 200*128/255 = 100.
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned k = out.data[4 * i + 3];
      for (std::size_t c = 0; c < 3; ++c) out.data[3 * i + c] = static_cast<std::uint8_t>(out.data[4 * i + c] * k / 255);
    }
    out.data.resize(count * 3);
    out.channels = 3;
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

// Holds the objects that must survive the jump out of libjpeg. cinfo starts zeroed so that it can
// be destroyed even if its creation failed.
Result decode_jpeg(crypto::ByteView bytes, const DecodeLimits& limits) {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  Pixels out;
  std::string refused;
  const bool ok = run_jpeg(cinfo, errors, bytes, limits, out, refused);
  // Runs on success, refusal and error alike, as run_jpeg returns without releasing the
  // decompressor.
  jpeg_destroy_decompress(&cinfo);
  if (ok) return out;
  if (!refused.empty()) return std::unexpected(refused);
  return std::unexpected("Invalid JPEG image: " + std::string(errors.message));
}

// ---- GIF ----------------------------------------------------------------------

struct GifInput {
  crypto::ByteView bytes;
  // Offset of the next unread byte. It never exceeds bytes.size(), so the subtraction in gif_read
  // cannot wrap.
  std::size_t at = 0;
};

// giflib's input callback. Near the end it copies what is left and returns the shorter count, 0
// once nothing remains, which giflib takes as a read error instead of reading past the buffer.
int gif_read(GifFileType* gif, GifByteType* buffer, int length) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), in->bytes.size() - in->at);
  std::memcpy(buffer, in->bytes.data() + in->at, n);
  in->at += n;
  return static_cast<int>(n);
}

std::string gif_error(int code) {
  // giflib returns null for codes it has no text for.
  const char* text = GifErrorString(code);
  return std::string("Invalid GIF image: ") + (text ? text : "unknown error");
}

// Lets unique_ptr close the decoder on each early return of decode_gif; the close error is dropped
// because the result is already decided by then.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// The first frame drawn on a transparent canvas of the logical screen's size.
Result decode_gif(crypto::ByteView bytes, const DecodeLimits& limits) {
  // Declared before gif so that it outlives the decoder, which keeps a pointer to it.
  GifInput input{bytes, 0};
  int code = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, gif_read, &code));
  if (!gif) return std::unexpected(gif_error(code));
  if (auto refused = check_size(static_cast<std::uint64_t>(gif->SWidth), static_cast<std::uint64_t>(gif->SHeight),
                                limits)) {
    return std::unexpected(*refused);
  }
  // The constant is -1, which no pixel index equals, so without a graphics control block nothing
  // is treated as transparent.
  int transparent = NO_TRANSPARENT_COLOR;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  // Extensions before the first image are walked for their transparency setting; the first image
  // returns from inside the loop, so leaving it at the terminator means that no frame was found.
  do {
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    if (record == EXTENSION_RECORD_TYPE) {
      int function = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &function, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      // All sub-blocks of an extension are consumed, whatever its function, because the next
      // record can be read only after the last one; giflib signals the end with a null block.
      while (block != nullptr) {
        if (function == GRAPHICS_EXT_FUNC_CODE) {
          GraphicsControlBlock gcb{};
          // The first byte of a block is its length and the data follow it. A block of the wrong
          // length is rejected by giflib and leaves the earlier setting in place.
          if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
        }
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      }
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      const GifImageDesc& desc = gif->Image;
      if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) {
        return std::unexpected(std::string("Invalid GIF image: bad frame size"));
      }
      // The frame may claim more than the canvas; it is read in full (and
      // clipped), so it is held to the same limits.
      if (auto refused = check_size(static_cast<std::uint64_t>(desc.Width), static_cast<std::uint64_t>(desc.Height),
                                    limits)) {
        return std::unexpected(*refused);
      }
      // A frame's own colour table takes precedence over the one shared by the whole file.
      const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
      if (colors == nullptr) return std::unexpected(std::string("Invalid GIF image: no colour table"));
      const auto fw = static_cast<std::size_t>(desc.Width);
      const auto fh = static_cast<std::size_t>(desc.Height);
      const auto left = static_cast<std::size_t>(desc.Left);
      const auto top = static_cast<std::size_t>(desc.Top);
      std::vector<GifPixelType> line(fw);
      std::vector<GifPixelType> frame(fw * fh);
      // Interlaced frames store rows in four passes.
      std::vector<std::size_t> order;
      if (desc.Interlace) {
        // For a height of 10 the passes give rows 0 8, then 4, then 2 6, then 1 3 5 7 9, so each
        // row appears once.
        const std::size_t starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
          for (std::size_t y = starts[pass]; y < fh; y += steps[pass]) order.push_back(y);
        }
      } else {
        for (std::size_t y = 0; y < fh; ++y) order.push_back(y);
      }
      // Lines arrive in file order; y is the row where each belongs in the frame.
      for (std::size_t y : order) {
        if (DGifGetLine(gif.get(), line.data(), static_cast<int>(fw)) == GIF_ERROR) {
          return std::unexpected(gif_error(gif->Error));
        }
        std::memcpy(frame.data() + y * fw, line.data(), fw);
      }
      Pixels out = blank(static_cast<std::uint32_t>(gif->SWidth), static_cast<std::uint32_t>(gif->SHeight), 4);
      // Clips to the canvas: with a canvas 10 wide and a frame 5 wide at left 8, only its columns
      // 0 and 1 are drawn.
      for (std::size_t y = 0; y < fh && top + y < out.height; ++y) {
        for (std::size_t x = 0; x < fw && left + x < out.width; ++x) {
          const int index = frame[y * fw + x];
          // Skipped pixels keep the canvas's zero alpha. The check against ColorCount also keeps
          // an index beyond a short table from reading outside it.
          if (index == transparent || index >= colors->ColorCount) continue;
          const GifColorType& c = colors->Colors[index];
          std::uint8_t* px = out.data.data() + ((top + y) * out.width + left + x) * 4;
          px[0] = c.Red;
          px[1] = c.Green;
          px[2] = c.Blue;
          px[3] = 255;
        }
      }
      return out;
    }
  } while (record != TERMINATE_RECORD_TYPE);
  return std::unexpected(std::string("Invalid GIF image: no frame"));
}

// ---- WebP ---------------------------------------------------------------------

Result decode_webp(crypto::ByteView bytes, const DecodeLimits& limits) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected(std::string("Invalid WebP image"));
  }
  // Refused up front, as the simple decoding calls below handle still images only.
  if (features.has_animation) return std::unexpected(std::string("Animated WebP images are not supported"));
  if (auto refused = check_size(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height),
                                limits)) {
    return std::unexpected(*refused);
  }
  Pixels out = blank(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                     features.has_alpha ? 4 : 3);
  const int stride = static_cast<int>(out.width * out.channels);
  // Both calls write straight into out and return null on failure. The choice must agree with the
  // channel count given to blank(), four bytes a pixel with alpha and three without.
  const std::uint8_t* done =
      features.has_alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride)
                         : WebPDecodeRGBInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride);
  if (done == nullptr) return std::unexpected(std::string("Invalid WebP image"));
  return out;
}

// The length is compared first, so input shorter than the prefix, empty input included, gives
// false without being read.
bool starts_with(crypto::ByteView bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::optional<ImageFormat> guess_format(crypto::ByteView bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::png;
  if (starts_with(bytes, "\xff\xd8\xff")) return ImageFormat::jpeg;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::gif;
  // RIFF is a general container: bytes 4 to 7 hold its size and the type follows at offset 8, so
  // both marks are needed and at least 12 bytes.
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return ImageFormat::webp;
  return std::nullopt;
}

std::expected<Pixels, std::string> decode_image(crypto::ByteView bytes, const DecodeLimits& limits) {
  const auto format = guess_format(bytes);
  if (!format) return std::unexpected(std::string("The image format could not be determined"));
  switch (*format) {
    case ImageFormat::png: return decode_png(bytes, limits);
    case ImageFormat::jpeg: return decode_jpeg(bytes, limits);
    case ImageFormat::gif: return decode_gif(bytes, limits);
    case ImageFormat::webp: return decode_webp(bytes, limits);
  }
  // guess_format yields only the four formats handled above; this return covers a value without a
  // case.
  return std::unexpected(std::string("The image format could not be determined"));
}

std::expected<crypto::Bytes, std::string> encode_png(const Pixels& pixels) {
  // The data must match the dimensions exactly, because libpng receives only a pointer and would
  // read past a shorter buffer. The channel check also guards the formats index below.
  if (pixels.channels < 1 || pixels.channels > 4 ||
      pixels.data.size() != static_cast<std::size_t>(pixels.width) * pixels.height * pixels.channels) {
    return std::unexpected(std::string("PNG encoding failed: inconsistent image buffer"));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = pixels.width;
  image.height = pixels.height;
  // Indexed by channels minus one, so 3 channels select RGB.
  static constexpr png_uint_32 formats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB, PNG_FORMAT_RGBA};
  image.format = formats[pixels.channels - 1];
  // One compression pass into a buffer of the largest size the encoder can
  // produce, trimmed afterwards.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  crypto::Bytes out(size);
  // size goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize below uses.
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected("PNG encoding failed: " + message);
  }
  out.resize(size);
  return out;
}

namespace {

}  // namespace

std::expected<crypto::Bytes, std::string> encode_png_fast(const Pixels& pixels) {
  if (pixels.channels < 1 || pixels.channels > 4 ||
      pixels.data.size() != static_cast<std::size_t>(pixels.width) * pixels.height * pixels.channels) {
    return std::unexpected(std::string("PNG encoding failed: inconsistent image buffer"));
  }
  const std::size_t row_bytes = static_cast<std::size_t>(pixels.width) * pixels.channels;
  // The rows are already in PNG sample order, so the callback returns a pointer into pixels and
  // leaves its scratch argument unused.
  return encode_png_rows(pixels.width, pixels.height, pixels.channels,
                         [&](std::uint32_t y, std::uint8_t*) { return pixels.data.data() + y * row_bytes; });
}

// Encodes four-byte pixels stored blue, green, red and an ignored byte as opaque RGB. stride is in
// bytes and may exceed width*4 when rows are padded: at width 3 it must be at least 12, and 16
// skips 4 bytes a row. The caller must ensure that data covers (height-1)*stride + width*4 bytes,
// since the length is not passed and cannot be checked.
std::expected<crypto::Bytes, std::string> encode_png_fast_bgrx(const std::uint8_t* data, std::uint32_t width,
                                                               std::uint32_t height, std::size_t stride) {
  if (!data || width == 0 || height == 0 || stride < static_cast<std::size_t>(width) * 4) {
    return std::unexpected(std::string("PNG encoding failed: inconsistent image buffer"));
  }
  return encode_png_rows(width, height, 3, [&](std::uint32_t y, std::uint8_t* scratch) -> const std::uint8_t* {
    const std::uint8_t* in = data + y * stride;
    std::uint8_t* out = scratch;
    for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
      // Swaps the outer two samples: bytes 10, 20, 30 and a fourth become 30, 20, 10.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
    return scratch;
  });
}

}  // namespace olv::image
