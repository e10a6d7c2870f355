/*
 * Builds ready-made Reply values for test handlers: text, redirects, timed chunks, ranged bytes
 * and gzip bodies. No socket is touched here; the server later sends stream when it is set and
 * body otherwise. Ranged content goes through parse_range, whose result picks between the whole
 * content, one slice and a 416.
 */
#include <zlib.h>

#include <charconv>
#include <stdexcept>
#include <utility>

#include "platform/http/testing/server.h"

namespace olv::http::testing {
namespace {

// Accepts digits that fill the whole string: "12x", "" and values past 64 bits all give nullopt.
// parse_range relies on the empty case to spot an omitted end.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Both ends are inclusive offsets and mean something only while satisfiable is true.
struct ByteRange {
  bool satisfiable = true;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// One "bytes=" range against a size; nullopt when the header is malformed or
// asks for several ranges, which a server may answer with the whole content.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  const auto dash = header.find('-');
  if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) return std::nullopt;
  auto first = number(header.substr(0, dash));
  auto last = number(header.substr(dash + 1));
  if (!first) {  // suffix form "-n": the last n bytes
    // A nonzero dash position means text stood before the dash but was no number, as in "x-", so
    // the header is malformed.
    if (!last || dash != 0) return std::nullopt;
    if (*last == 0 || size == 0) return ByteRange{false};
    // The min keeps the unsigned subtraction from wrapping: "-30" against 10 bytes gives 0 to 9.
    return ByteRange{true, size - std::min(*last, size), size - 1};
  }
  // "7-" ends at the dash and is open-ended, while "7-x" is malformed.
  if (dash + 1 != header.size() && !last) return std::nullopt;
  if (last && *last < *first) return std::nullopt;
  if (*first >= size) return ByteRange{false};
  // An end past the content is clamped, so "8-100" of 10 bytes becomes 8 to 9. size is above first
  // here, so size - 1 cannot wrap.
  return ByteRange{true, *first, last ? std::min(*last, size - 1) : size - 1};
}

}  // namespace

Reply Reply::text(std::string body, int status, std::string_view content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  if (!content_type.empty()) r.headers.add("Content-Type", std::string(content_type));
  return r;
}

Reply Reply::redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  r.headers.add("Location", std::move(location));
  return r;
}

Reply Reply::chunked(std::vector<std::string> parts, std::chrono::milliseconds gap) {
  Reply r;
  // The closure owns the parts because it runs after this function has returned.
  r.stream = [parts = std::move(parts), gap](StreamWriter& out) {
    for (const auto& part : parts) {
      if (gap.count() > 0 && !out.sleep(gap)) return;
      if (!out.write(part)) return;
    }
  };
  return r;
}

Reply Reply::content(const ServerRequest& request, std::string data, bool honour_range) {
  Reply r;
  r.headers.add("Content-Type", "application/octet-stream");
  const auto header = request.headers.get("Range");
  if (!honour_range || !header) {
    r.body = std::move(data);
    return r;
  }
  r.headers.add("Accept-Ranges", "bytes");
  const std::uint64_t size = data.size();
  const auto range = parse_range(*header, size);
  if (!range) {
    r.body = std::move(data);
  } else if (!range->satisfiable) {
    r.status = 416;
    r.headers.add("Content-Range", "bytes */" + std::to_string(size));
  } else {
    r.status = 206;
    r.headers.add("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                                       std::to_string(size));
    // The + 1 counts the inclusive end: 2 to 4 is three bytes.
    r.body = data.substr(range->first, range->last - range->first + 1);
  }
  return r;
}

Reply Reply::gzipped(std::string_view body, std::string_view content_type) {
  z_stream z{};
  // 15 + 16: a gzip wrapper around the deflate stream.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete the
  // stream.
  std::string out(deflateBound(&z, body.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int end = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // The zlib state is released before the check below can throw.
  deflateEnd(&z);
  if (end != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  Reply r = text(std::move(out), 200, content_type);
  r.headers.add("Content-Encoding", "gzip");
  return r;
}

}  // namespace olv::http::testing
