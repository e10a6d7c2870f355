// PNG writing for rendered pages. A rendered page is mostly blank paper and
// flat colour: nearly every byte repeats the byte one row up or the pixel to
// its left. A general deflate spends most of its time hunting for matches;
// this writer looks only at those two places and codes what it finds in one
// block with the fixed deflate codes, which is several times faster than
// zlib's fastest level at a somewhat larger file. Rows are written without a
// PNG filter, read in place where the caller has them.

#include "platform/image/png_rows.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace olv::image {
namespace {

struct Code {
  std::uint32_t bits = 0;  // in the order they go out (least significant first)
  std::uint32_t length = 0;
};

std::uint32_t reverse(std::uint32_t code, std::uint32_t length) {
  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < length; ++i) out |= ((code >> i) & 1u) << (length - 1 - i);
  return out;
}

// The fixed literal/length code of deflate.
Code fixed_symbol(std::uint32_t symbol) {
  if (symbol < 144) return {reverse(0x30 + symbol, 8), 8};
  if (symbol < 256) return {reverse(0x190 + symbol - 144, 9), 9};
  if (symbol < 280) return {reverse(symbol - 256, 7), 7};
  return {reverse(0xC0 + symbol - 280, 8), 8};
}

constexpr std::array<std::uint16_t, 29> length_base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> distance_base = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                                                         33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                                                         1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distance_extra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::size_t max_match = 258;
constexpr std::size_t min_match = 3;
constexpr std::size_t kDeflateWindow = 32768;

struct Tables {
  std::array<Code, 256> literal{};
  std::array<Code, max_match + 1> length{};  // symbol and extra bits of each match length
  Code end_of_block;
  Tables() {
    for (std::uint32_t i = 0; i < 256; ++i) literal[i] = fixed_symbol(i);
    end_of_block = fixed_symbol(256);
    for (std::size_t len = min_match; len <= max_match; ++len) {
      std::size_t s = length_base.size() - 1;
      while (length_base[s] > len) --s;
      if (len == 258) s = 28;
      const Code sym = fixed_symbol(static_cast<std::uint32_t>(257 + s));
      const std::uint32_t extra = static_cast<std::uint32_t>(len - length_base[s]);
      length[len] = {sym.bits | (extra << sym.length), sym.length + length_extra[s]};
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

Code distance_code(std::size_t distance) {
  std::size_t s = distance_base.size() - 1;
  while (distance_base[s] > distance) --s;
  const Code sym{reverse(static_cast<std::uint32_t>(s), 5), 5};
  const auto extra = static_cast<std::uint32_t>(distance - distance_base[s]);
  return {sym.bits | (extra << 5), 5u + distance_extra[s]};
}

// Bits least significant first into a buffer sized for the worst case.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}
  void put(std::uint32_t bits, std::uint32_t length) {
    acc_ |= std::uint64_t{bits} << count_;
    count_ += length;
    if (count_ >= 32) {
      const auto word = static_cast<std::uint32_t>(acc_);
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                     static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
      std::memcpy(out_, bytes, 4);
      out_ += 4;
      acc_ >>= 32;
      count_ -= 32;
    }
  }
  // Bits written so far from `start` on, the ones still held included.
  std::size_t bit_count(const std::uint8_t* start) const {
    return static_cast<std::size_t>(out_ - start) * 8 + count_;
  }
  // `count` bits written by another writer from `data` on (its finish() pads
  // the last byte with zeros).
  void append(const std::uint8_t* data, std::size_t count) {
    for (; count >= 32; data += 4, count -= 32) {
      put(static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
              static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24,
          32);
    }
    for (; count > 0; ++data) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, 8));
      put(*data, n);
      count -= n;
    }
  }
  std::uint8_t* finish() {
    while (count_ > 0) {
      *out_++ = static_cast<std::uint8_t>(acc_);
      acc_ >>= 8;
      count_ = count_ > 8 ? count_ - 8 : 0;
    }
    return out_;
  }

 private:
  std::uint8_t* out_;
  std::uint64_t acc_ = 0;
  std::uint32_t count_ = 0;
};

// How many bytes from `a` on equal those from `b` on, at most `limit`; eight
// at a time (`a` and `b` may overlap).
std::size_t same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t i = 0;
  while (i + 8 <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (const std::uint64_t diff = x ^ y; diff != 0) return i + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
    i += 8;
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

// Whether the first three bytes from `a` and `b` on are equal (four are read).
bool starts_alike(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  constexpr std::uint32_t first_three = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
  return ((x ^ y) & first_three) == 0;
}

class RowDeflater {
 public:
  // `row_bytes` without the filter byte that goes before each row.
  RowDeflater(BitWriter& bits, std::size_t row_bytes, std::size_t pixel_bytes)
      : bits_(bits), t_(tables()), pixel_bytes_(pixel_bytes), up_(distance_code(row_bytes + 1)),
        left_(distance_code(pixel_bytes)), up_allowed_(row_bytes + 1 <= kDeflateWindow) {}

  // The row's filter byte (none), then its `n` bytes; `previous` is the row
  // above, null for the first.
  void row(const std::uint8_t* row, const std::uint8_t* previous, std::size_t n) {
    const bool up = previous && up_allowed_;
    if (up && std::memcmp(row, previous, n) == 0) {
      match(n + 1, up_);  // the filter byte too
      return;
    }
    static constexpr std::uint8_t no_filter = 0;
    literals(&no_filter, 1);
    std::size_t k = 0;
    while (k < n) {
      std::size_t above = 0, left = 0;
      // Most bytes of text and pictures match neither place: a match must
      // start with three equal bytes, checked before any scan.
      const bool room = k + 4 <= n;
      if (up && (!room || starts_alike(row + k, previous + k))) above = same_bytes(row + k, previous + k, n - k);
      if (k >= pixel_bytes_ && above < n - k && (!room || starts_alike(row + k, row + k - pixel_bytes_))) {
        left = same_bytes(row + k, row + k - pixel_bytes_, n - k);
      }
      const std::size_t best = std::max(above, left);
      if (best >= min_match) {
        match(best, above >= left ? up_ : left_);
        k += best;
      } else {
        literals(row + k, 1);
        ++k;
        k = skip_literals(row, up ? previous : nullptr, k, n);
      }
    }
  }

  void end() { bits_.put(t_.end_of_block.bits, t_.end_of_block.length); }

 private:
  // In a run of literals (text, pictures), eight bytes are tested at once for
  // a place where three bytes equal those above or one pixel left; bytes
  // before such a place go out as literals. Returns where to look next.
  std::size_t skip_literals(const std::uint8_t* row, const std::uint8_t* previous, std::size_t k, std::size_t n) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t first_six = 0x0000808080808080ull;  // a match may start in bytes 0 to 5
    auto zero_bytes = [](std::uint64_t x) { return ~(((x & low7) + low7) | x | low7); };
    auto starts = [](std::uint64_t zero) { return zero & (zero >> 8) & (zero >> 16); };
    if constexpr (std::endian::native != std::endian::little) return k;
    while (k >= pixel_bytes_ && k + 8 <= n) {
      std::uint64_t here, left;
      std::memcpy(&here, row + k, 8);
      std::memcpy(&left, row + k - pixel_bytes_, 8);
      std::uint64_t candidates = starts(zero_bytes(here ^ left));
      if (previous) {
        std::uint64_t above;
        std::memcpy(&above, previous + k, 8);
        candidates |= starts(zero_bytes(here ^ above));
      }
      candidates &= first_six;
      const std::size_t run = candidates ? static_cast<std::size_t>(std::countr_zero(candidates)) / 8 : 6;
      literals(row + k, run);
      k += run;
      if (run < 6) break;
    }
    return k;
  }

  // Up to three literals share one write.
  void literals(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      const std::size_t part = std::min<std::size_t>(count, 3);
      std::uint32_t bits = 0, length = 0;
      for (std::size_t i = 0; i < part; ++i) {
        const Code& c = t_.literal[bytes[i]];
        bits |= c.bits << length;
        length += c.length;
      }
      bits_.put(bits, length);
      bytes += part;
      count -= part;
    }
  }

  void match(std::size_t length, const Code& distance) {
    while (length > 0) {
      std::size_t part = std::min(length, max_match);
      // Never leave a tail shorter than a match can be.
      if (length > part && length - part < min_match) part = length - min_match;
      const Code& l = t_.length[part];
      bits_.put(l.bits | (distance.bits << l.length), l.length + distance.length);
      length -= part;
    }
  }

  BitWriter& bits_;
  const Tables& t_;
  std::size_t pixel_bytes_;
  Code up_, left_;
  bool up_allowed_;
};

void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

std::expected<crypto::Bytes, std::string> encode_png_rows(
    std::uint32_t width, std::uint32_t height, std::uint32_t channels,
    const std::function<const std::uint8_t*(std::uint32_t y, std::uint8_t* scratch)>& row_at) {
  if (width == 0 || height == 0 || channels < 1 || channels > 4 || width > 0x7fffffffu / channels) {
    return std::unexpected(std::string("PNG encoding failed: inconsistent image buffer"));
  }
  const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
  const std::size_t raw = (row_bytes + 1) * height;  // each row with its filter byte
  // Worst case: every byte a 9-bit literal, plus the end of block.
  const std::size_t idat_bound = 2 + raw / 8 * 9 + 64 + 4;
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const std::size_t header = 8 + 25 + 8;  // signature, IHDR chunk, IDAT length and type
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[header + idat_bound + 4 + 12]);
  if (!buffer) return std::unexpected(std::string("PNG encoding failed: out of memory"));
  std::uint8_t* p = buffer.get();
  std::memcpy(p, signature, 8);
  std::uint8_t* ihdr = p + 8;
  put_u32(ihdr, 13);
  std::memcpy(ihdr + 4, "IHDR", 4);
  put_u32(ihdr + 8, width);
  put_u32(ihdr + 12, height);
  static constexpr std::uint8_t color_types[] = {0, 4, 2, 6};
  ihdr[16] = 8;
  ihdr[17] = color_types[channels - 1];
  ihdr[18] = ihdr[19] = ihdr[20] = 0;
  put_u32(ihdr + 21, static_cast<std::uint32_t>(libdeflate_crc32(0, ihdr + 4, 17)));
  std::uint8_t* idat = ihdr + 25;
  std::memcpy(idat + 4, "IDAT", 4);
  std::uint8_t* z = idat + 8;
  z[0] = 0x78;  // deflate, 32 KiB window
  z[1] = 0x01;
  BitWriter bits(z + 2);
  bits.put(1 | (1 << 1), 3);  // the last block, fixed codes
  RowDeflater deflater(bits, row_bytes, channels);
  static constexpr std::uint8_t no_filter = 0;
  // Rows [first, last) after the row `previous`; scratch rows used in turn,
  // so the row above stays readable.
  auto encode = [&](RowDeflater& to, std::uint32_t first, std::uint32_t last, const std::uint8_t* previous,
                    std::uint8_t* scratch, std::uint32_t adler) {
    for (std::uint32_t y = first; y < last; ++y) {
      const std::uint8_t* row = row_at(y, scratch + (y % 2) * row_bytes);
      adler = libdeflate_adler32(adler, &no_filter, 1);
      adler = libdeflate_adler32(adler, row, row_bytes);
      to.row(row, previous, row_bytes);
      previous = row;
    }
    return std::pair{adler, previous};
  };

  // A large image's lower half is coded on a second thread into a bit string
  // of its own, appended after the upper half. Whoever claims the lower half
  // first codes it: on a busy machine where the thread has not started by
  // the time the upper half is done, this thread goes on with it.
  const std::uint32_t middle = height / 2;
  const bool split = raw >= (std::size_t{1} << 20) && height >= 64 && std::thread::hardware_concurrency() > 1;
  struct Lower {
    std::atomic<bool> claimed{false};
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t bits = 0;
    std::uint32_t adler = 1;
  };
  // Shared, so that a thread that starts after this one took the lower half
  // can still look at the claim and leave, detached.
  const auto shared = std::make_shared<Lower>();
  Lower& lower = *shared;
  std::thread helper;
  if (split) {
    try {
      helper = std::thread([&, shared] {
        if (shared->claimed.exchange(true)) return;
        const std::size_t lower_raw = (row_bytes + 1) * (height - middle);
        std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[lower_raw / 8 * 9 + 64]);
        std::unique_ptr<std::uint8_t[]> rows(new (std::nothrow) std::uint8_t[row_bytes * 3]);
        if (!out || !rows) return;
        BitWriter lower_bits(out.get());
        RowDeflater lower_deflater(lower_bits, row_bytes, channels);
        const std::uint8_t* above = row_at(middle - 1, rows.get() + 2 * row_bytes);
        lower.adler = encode(lower_deflater, middle, height, above, rows.get(), 1).first;
        lower.bits = lower_bits.bit_count(out.get());
        lower_bits.finish();
        lower.bytes = std::move(out);
      });
    } catch (const std::system_error&) {
      // No thread to spare: every row is coded here.
    }
  }
  std::vector<std::uint8_t> scratch(row_bytes * 2, 0);
  auto [adler, previous] = encode(deflater, 0, split ? middle : height, nullptr, scratch.data(), 1);
  if (split) {
    const bool here = !lower.claimed.exchange(true);
    if (helper.joinable()) {
      if (here) {
        helper.detach();
      } else {
        helper.join();
      }
    }
    if (here || !lower.bytes) {
      std::tie(adler, previous) = encode(deflater, middle, height, previous, scratch.data(), adler);
    } else {
      bits.append(lower.bytes.get(), lower.bits);
      adler = static_cast<std::uint32_t>(
          adler32_combine(adler, lower.adler, static_cast<z_off_t>((row_bytes + 1) * (height - middle))));
    }
  }
  deflater.end();
  std::uint8_t* end = bits.finish();
  put_u32(end, adler);
  end += 4;
  const std::size_t idat_length = static_cast<std::size_t>(end - z);
  if (idat_length > 0x7fffffffu) return std::unexpected(std::string("PNG encoding failed: image too large"));
  put_u32(idat, static_cast<std::uint32_t>(idat_length));
  put_u32(end, static_cast<std::uint32_t>(libdeflate_crc32(0, idat + 4, idat_length + 4)));
  end += 4;
  static constexpr std::uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  std::memcpy(end, iend, 12);
  end += 12;
  return crypto::Bytes(buffer.get(), end);
}

}  // namespace olv::image
