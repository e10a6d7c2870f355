// The filter in front of the HTTP/2 library: a connection's bytes, cut into
// reads of many sizes, come out with too-long header strings replaced and
// everything else intact, in frames the library accepts, with the header
// table still in step for the blocks that follow.
#include "olv_dashboard/transport/long_field_filter.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <string>
#include <utility>
#include <vector>

#include "olv_dashboard/transport/metadata.h"

namespace olv_dashboard::transport {
namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Writes the nine-byte HTTP/2 frame header, then the payload. Length takes three bytes and the
// stream number four, both high byte first: an 8-byte payload on stream 1 starts 0, 0, 8, type,
// flags, 0, 0, 0, 1. Only the low 24 bits of the length are written, so a payload must stay below
// 16 MiB.
void put_frame(Bytes& out, std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const Bytes& payload) {
  const std::size_t n = payload.size();
  out.insert(out.end(), {static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                         static_cast<std::uint8_t>(n), type, flags, static_cast<std::uint8_t>(stream >> 24),
                         static_cast<std::uint8_t>(stream >> 16), static_cast<std::uint8_t>(stream >> 8),
                         static_cast<std::uint8_t>(stream)});
  out.insert(out.end(), payload.begin(), payload.end());
}

// A header block as a peer's encoder writes it (its table carries over).
Bytes deflate(nghttp2_hd_deflater* deflater, const HeaderList& fields) {
  std::vector<nghttp2_nv> nvs;
  for (const auto& [name, value] : fields) {
    // The library's struct has non-const pointers, hence the casts. The entries point into
    // `fields`, which must stay alive until the block is encoded.
    nvs.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                   NGHTTP2_NV_FLAG_NONE});
  }
  // The bound is a worst-case size; the buffer is cut to the bytes really written below. A
  // negative result records a failure and leaves the block empty.
  Bytes out(nghttp2_hd_deflate_bound(deflater, nvs.data(), nvs.size()));
  const auto n = nghttp2_hd_deflate_hd(deflater, out.data(), out.size(), nvs.data(), nvs.size());
  EXPECT_GE(n, 0);
  out.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  return out;
}

// HEADERS then CONTINUATION frames of at most 16 KiB; the first padded when asked.
void put_block(Bytes& out, std::uint32_t stream, const Bytes& block, bool padded) {
  constexpr std::size_t kMax = 16384;
  // The test on i lets an empty block still produce one HEADERS frame. A block of 90,000 bytes
  // would take six frames: five full ones (81,920 bytes) and one with the remaining 8,080.
  for (std::size_t at = 0, i = 0; at < block.size() || i == 0; ++i) {
    // Eleven bytes are kept free for the pad length byte and the ten bytes of padding, so the
    // padded payload still ends at 16,384. CONTINUATION frames have no padding, so only the first
    // frame is treated this way.
    const std::size_t room = padded && i == 0 ? kMax - 11 : kMax;
    const std::size_t k = std::min(room, block.size() - at);
    Bytes payload;
    if (padded && i == 0) payload.push_back(10);
    payload.insert(payload.end(), block.begin() + static_cast<std::ptrdiff_t>(at),
                   block.begin() + static_cast<std::ptrdiff_t>(at + k));
    if (padded && i == 0) payload.insert(payload.end(), 10, 0);
    at += k;
    // END_HEADERS (0x4) goes on the frame that reaches the end of the block, which may be the
    // HEADERS frame itself; 0x8 is PADDED.
    std::uint8_t flags = at == block.size() ? 0x4 : 0;
    if (padded && i == 0) flags |= 0x8;
    put_frame(out, i == 0 ? 0x1 : 0x9, flags, stream, payload);
  }
}

struct Frame {
  std::uint8_t type, flags;
  std::uint32_t stream;
  Bytes payload;
};

std::vector<Frame> split_frames(std::span<const std::uint8_t> bytes) {
  std::vector<Frame> out;
  std::size_t at = 0;
  while (at + 9 <= bytes.size()) {
    const std::size_t n = (std::size_t{bytes[at]} << 16) | (std::size_t{bytes[at + 1]} << 8) | bytes[at + 2];
    const std::uint32_t stream = (std::uint32_t{bytes[at + 5]} << 24) | (std::uint32_t{bytes[at + 6]} << 16) |
                                 (std::uint32_t{bytes[at + 7]} << 8) | bytes[at + 8];
    // The payload end is clamped to the input, so a frame cut short is not read past the end. The
    // position still advances by the announced length, which makes the check after the loop fail;
    // a tail shorter than a frame header fails it too.
    out.push_back({bytes[at + 3], bytes[at + 4], stream,
                   Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at + 9),
                         bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + 9 + n, bytes.size())))});
    at += 9 + n;
  }
  EXPECT_EQ(at, bytes.size());
  return out;
}

// Decodes one whole header block. Blocks must be passed in wire order to the same inflater,
// because its table carries over just as the deflater's does.
HeaderList inflate(nghttp2_hd_inflater* inflater, const Bytes& block) {
  HeaderList out;
  const std::uint8_t* p = block.data();
  std::size_t left = block.size();
  for (;;) {
    nghttp2_nv nv;
    int flags = 0;
    // Each call consumes some input and yields at most one field; the final 1 says that no input
    // follows this block. The field's memory belongs to the inflater, so it is copied out before
    // the next call.
    const auto n = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, p, left, 1);
    if (n < 0) {
      ADD_FAILURE() << "the header decoder refused the block: " << n;
      return out;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    if (flags & NGHTTP2_HD_INFLATE_EMIT) {
      out.emplace_back(std::string(reinterpret_cast<char*>(nv.name), nv.namelen),
                       std::string(reinterpret_cast<char*>(nv.value), nv.valuelen));
    }
    if (flags & NGHTTP2_HD_INFLATE_FINAL) break;
    // When the last bytes yielded a field, one more call with nothing left is needed to reach the
    // final flag.
    if (left == 0 && !(flags & NGHTTP2_HD_INFLATE_EMIT)) break;
  }
  // Without this call the inflater would not be ready for the next block.
  nghttp2_hd_inflate_end_headers(inflater);
  return out;
}

TEST(TransportLongFieldFilter, ReplacesTooLongStringsWhereverTheReadsAreCut) {
  const HeaderList head = {{":method", "POST"}, {":scheme", "http"}, {":path", "/test.Probe/Echo"},
                           {":authority", "localhost"}, {"content-type", "application/grpc"}};
  // Random-looking text gains nothing from Huffman coding: 100,000 bytes stay over the decoder's limit.
  std::string token = "Bearer ";
  // Unsigned arithmetic wraps, so the text is the same on each run. The first two values of x, 1
  // and 1103527590, shift down to 0 and 16838, giving '!' and ')'.
  for (std::uint32_t x = 1; token.size() < 100'000; x = x * 1103515245 + 12345) {
    token.push_back(static_cast<char>('!' + (x >> 16) % 90));
  }
  HeaderList with_token = head;
  with_token.emplace_back("authorization", token);
  with_token.emplace_back("x-after", "kept");
  // Repeats fields of the first block, so the deflater can refer to table entries made there. If
  // replacing the token disturbed the table, this block would decode to something else.
  const HeaderList second = {{":method", "POST"}, {":scheme", "http"}, {":path", "/test.Probe/Echo"},
                             {":authority", "localhost"}, {"x-after", "kept"}};

  nghttp2_hd_deflater* deflater = nullptr;
  ASSERT_EQ(nghttp2_hd_deflate_new(&deflater, 4096), 0);
  Bytes wire(kPreface.begin(), kPreface.end());
  // An empty SETTINGS frame on stream 0: the protocol wants SETTINGS first after the preface.
  put_frame(wire, 0x4, 0, 0, {});
  put_block(wire, 1, deflate(deflater, with_token), false);
  const Bytes data = {0, 0, 0, 0, 3, 'a', 'b', 'c'};
  put_frame(wire, 0x0, 0x1, 1, data);
  put_block(wire, 3, deflate(deflater, second), true);
  nghttp2_hd_deflate_del(deflater);

  HeaderList expected_first = with_token;
  // Five fields come from `head`, so index 5 is the authorization field. Its name stays and only
  // the value changes.
  expected_first[5].second = std::string(kLongFieldMarkerSize, 'x');
  // With reads of 1 or 7 bytes each nine-byte frame header is split; 16393 is a full frame with
  // its header, and the last size delivers everything at once.
  for (const std::size_t read_size : {std::size_t{1}, std::size_t{7}, std::size_t{9}, std::size_t{100},
                                      std::size_t{16393}, wire.size()}) {
    SCOPED_TRACE(read_size);
    LongFieldFilter filter;
    Bytes out;
    bool flagged = false;
    for (std::size_t at = 0; at < wire.size(); at += read_size) {
      const std::span<const std::uint8_t> in(wire.data() + at, std::min(read_size, wire.size() - at));
      std::vector<LongFieldFilter::Piece> pieces;
      filter.feed(in, pieces);
      flagged = flagged || filter.replaced_in(1);
      EXPECT_FALSE(filter.replaced_in(3));
      for (const auto& piece : pieces) {
        // A piece is resolved against the read that produced it, so its bytes are copied before
        // the next read.
        const auto bytes = filter.bytes(in, piece);
        out.insert(out.end(), bytes.begin(), bytes.end());
      }
    }
    EXPECT_TRUE(flagged);
    ASSERT_TRUE(std::equal(kPreface.begin(), kPreface.end(), out.begin()));
    const auto frames = split_frames(std::span(out).subspan(kPreface.size()));

    nghttp2_hd_inflater* inflater = nullptr;
    ASSERT_EQ(nghttp2_hd_inflate_new(&inflater), 0);
    std::vector<HeaderList> blocks;
    Bytes block;
    int continuations = 0;
    for (const auto& f : frames) {
      EXPECT_LE(f.payload.size(), 16384u);
      if (f.type == 0x0) EXPECT_EQ(f.payload, data);
      if (f.type != 0x1 && f.type != 0x9) continue;
      // The payloads are joined as they are, so a pad length byte or padding left in place would
      // end up inside the header block.
      EXPECT_FALSE(f.flags & 0x8) << "padding is dropped";
      if (f.type == 0x9) ++continuations;
      block.insert(block.end(), f.payload.begin(), f.payload.end());
      if (f.flags & 0x4) {
        // The long string came in over more than two CONTINUATION frames; the shortened block must
        // not keep that many.
        EXPECT_LE(continuations, 2);
        blocks.push_back(inflate(inflater, block));
        block.clear();
        continuations = 0;
      }
    }
    nghttp2_hd_inflate_del(inflater);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], expected_first);
    EXPECT_EQ(blocks[1], second);
  }
}

}  // namespace
}  // namespace olv_dashboard::transport
