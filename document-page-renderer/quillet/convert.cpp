/*
 * Converts one file to markdown: convert reads it, removes one outer xz or gzip layer, picks a
 * converter from the remaining extension and passes the bytes to convert_from_bytes. That function
 * is also the way back in for archive members, which is why it takes a CallContext: decompression,
 * archives and office parsers share one budget per conversion. Media and binary formats are not
 * parsed; they become a link built from the path. An extension that no table lists is shown as a
 * fenced text block, provided the bytes are valid UTF-8.
 */
#include "document-page-renderer/quillet/convert.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <lzma.h>
#include <zlib.h>

#include "document-page-renderer/markdown_converters/dovrex/opc/encrypted_package.h"
#include "document-page-renderer/quillet/archives.h"
#include "document-page-renderer/quillet/docx.h"
#include "document-page-renderer/quillet/opendoc.h"
#include "document-page-renderer/quillet/password.h"
#include "document-page-renderer/quillet/pptx.h"
#include "document-page-renderer/quillet/sheets.h"
#include "platform/docstore/lower.h"
#include "platform/json/detail/utf8.h"
#include "platform/url/utf8.h"

namespace quillet {
namespace {

// The sizes of these arrays must match their lists. A size too large would pad the array with
// empty views, and kinds() would then list the empty extension, so files without an extension
// would no longer reach Other.
constexpr std::array<std::string_view, 18> kImage = {"jpg", "jpeg", "png", "gif", "eps", "svg", "cr2", "tif", "tiff",
                                                     "bmp", "jxr", "psd", "ico", "ora", "webp", "heif", "avif", "djvu"};
constexpr std::array<std::string_view, 9> kVideo = {"mp4", "m4v", "mkv", "mov", "avi", "wmv", "mpg", "flv", "webm"};
constexpr std::array<std::string_view, 11> kAudio = {"mid", "mp3", "m4a", "ogg", "wav", "amr",
                                                     "aac", "dsf", "ape", "flac", "aiff"};
constexpr std::array<std::string_view, 39> kBinary = {
    "7z",  "ps",  "ar",  "lz",  "bc",  "rar", "bz2",  "bz3",  "pdf",  "swf",   "rtf",   "eot",   "nes",
    "crx", "cab", "deb", "rpm", "dcm", "zst", "lz4",  "msi",  "ttf",  "otf",   "exe",   "dll",   "elf",
    "dex", "dey", "der", "obj", "epub", "cpio", "par2", "woff", "wasm", "mach", "woff2", "class", "sqlite"};
constexpr std::array<std::string_view, 7> kSheets = {"xls", "xla", "xlsx", "xlsm", "xlsb", "xlam", "ods"};

// The final component of a path, ignoring trailing slashes.
std::string_view file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // With trailing slashes gone, "a/b.gz/" gives "b.gz".
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension of a file name: after the last dot, none for names without
// one or made of one leading dot and no other.
std::optional<std::string_view> extension_of(std::string_view name) {
  if (name.empty() || name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  // A dot at position 0 starts a hidden name, so ".profile" has no extension. "a." does have one,
  // the empty string.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view stem_of(std::string_view name) {
  auto ext = extension_of(name);
  if (!ext) return name;
  // Removes the extension and its dot, so "report.csv.gz" becomes "report.csv" and a second lookup
  // can find "csv".
  return name.substr(0, name.size() - ext->size() - 1);
}

std::string lower_ext(std::optional<std::string_view> ext) {
  if (!ext) return {};
  // Plain ASCII is lowered byte by byte; anything else is first made valid UTF-8 and then lowered
  // as Unicode text.
  if (std::all_of(ext->begin(), ext->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(*ext);
    for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  return olv::docstore::to_lower(olv::url::sanitize_utf8(*ext));
}

Result<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(ParsingError::io("cannot open the file"));
  std::string data;
  // The last, shorter block makes read() fail although it delivered bytes, so the loop also looks
  // at gcount(). Reaching the end is thus no error, and only bad() is tested after it.
  std::array<char, 1 << 16> buf;
  while (in.read(buf.data(), buf.size()) || in.gcount() > 0) data.append(buf.data(), static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::unexpected(ParsingError::io("read failed"));
  return data;
}

Result<std::string> gunzip(std::string_view in, CallContext& ctx) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of a zlib
  // one. Once this call succeeds, each return below must first release the state with inflateEnd.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::unexpected(ParsingError::io("gzip decoder"));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  // zlib counts input in 32 bits, so content beyond UINT32_MAX bytes is handed over in pieces; fed
  // tracks how much has been given so far.
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
  std::size_t fed = zs.avail_in;
  std::string out;
  std::array<char, 32768> buf;
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    if (zs.avail_in == 0 && fed < in.size()) {
      std::size_t more = std::min<std::size_t>(in.size() - fed, UINT32_MAX);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
      zs.avail_in = static_cast<uInt>(more);
      fed += more;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = buf.size();
    r = inflate(&zs, Z_NO_FLUSH);
    // Input that stops early also ends here: with nothing left to read or write, inflate reports
    // Z_BUF_ERROR.
    if (r != Z_OK && r != Z_STREAM_END) {
      inflateEnd(&zs);
      return std::unexpected(ParsingError::io("gzip data is corrupt or truncated"));
    }
    std::size_t n = buf.size() - zs.avail_out;
    // Charged before the append, so output beyond the budget is never added to the string. One
    // round adds at most 32768 bytes, which bounds the overshoot.
    if (!ctx.charge(n)) {
      inflateEnd(&zs);
      return std::unexpected(ParsingError::io("decompressed content exceeds 1 GiB"));
    }
    out.append(buf.data(), n);
    // inflate can use up the last input without producing output and still return Z_OK, for
    // instance when the data stops inside the header.
    if (r == Z_OK && n == 0 && zs.avail_in == 0 && fed >= in.size()) {
      inflateEnd(&zs);
      return std::unexpected(ParsingError::io("gzip data is truncated"));
    }
  }
  inflateEnd(&zs);
  return out;
}

Result<std::string> unxz(std::string_view in, CallContext& ctx) {
  lzma_stream zs = LZMA_STREAM_INIT;
  // With LZMA_CONCATENATED the decoder goes on through several streams in a row and reports the
  // end only after it has been told LZMA_FINISH.
  if (lzma_stream_decoder(&zs, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
    return std::unexpected(ParsingError::io("xz decoder"));
  zs.next_in = reinterpret_cast<const uint8_t*>(in.data());
  zs.avail_in = in.size();
  std::string out;
  std::array<char, 1 << 16> buf;
  for (;;) {
    zs.next_out = reinterpret_cast<uint8_t*>(buf.data());
    zs.avail_out = buf.size();
    // All input is handed over at once, so an empty input buffer means there is no more to come.
    // If the data is cut short, the decoder then makes no progress and returns an error, which
    // ends the loop.
    lzma_ret r = lzma_code(&zs, zs.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
    std::size_t n = buf.size() - zs.avail_out;
    if (!ctx.charge(n)) {
      lzma_end(&zs);
      return std::unexpected(ParsingError::io("decompressed content exceeds 1 GiB"));
    }
    // Appended before r is examined, because the call that reports the end can also deliver the
    // last bytes.
    out.append(buf.data(), n);
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) {
      lzma_end(&zs);
      return std::unexpected(ParsingError::io("xz data is corrupt or truncated"));
    }
  }
  lzma_end(&zs);
  return out;
}

}  // namespace

std::string lowered_extension(std::string_view path) { return lower_ext(extension_of(file_name(path))); }

namespace {

enum class Kind { tar, zip, text, docx, open_document, csv, sheets, pptx, image, video, audio, binary };

// Every listed extension and its converter, looked up once per file.
const std::unordered_map<std::string_view, Kind>& kinds() {
  // Built on the first call and kept for the life of the process. The keys are views of string
  // literals, so they stay valid as long as the table does.
  static const std::unordered_map<std::string_view, Kind> table = [] {
    std::unordered_map<std::string_view, Kind> t{{"tar", Kind::tar},  {"zip", Kind::zip},           {"md", Kind::text},
                                                 {"html", Kind::text}, {"docx", Kind::docx},        {"odt", Kind::open_document},
                                                 {"odp", Kind::open_document}, {"csv", Kind::csv}, {"pptx", Kind::pptx}};
    for (auto e : kSheets) t.emplace(e, Kind::sheets);
    for (auto e : kImage) t.emplace(e, Kind::image);
    for (auto e : kVideo) t.emplace(e, Kind::video);
    for (auto e : kAudio) t.emplace(e, Kind::audio);
    for (auto e : kBinary) t.emplace(e, Kind::binary);
    return t;
  }();
  return table;
}

}  // namespace

Converter Converter::from_path(std::string path, std::string ext) {
  auto it = kinds().find(ext);
  // An unlisted extension, including the empty one, is no error; it is kept as the info string of
  // the code block.
  if (it == kinds().end()) return {Other{std::move(ext)}};
  switch (it->second) {
    case Kind::tar: return {Tar{}};
    case Kind::zip: return {Zip{}};
    case Kind::text: return {Text{}};
    case Kind::docx: return {Docx{}};
    case Kind::open_document: return {OpenDocument{}};
    case Kind::csv: return {Csv{}};
    case Kind::sheets: return {Sheets{}};
    case Kind::pptx: return {Pptx{}};
    case Kind::image: return {Image{std::move(path)}};
    case Kind::video: return {Video{std::move(path)}};
    case Kind::audio: return {Audio{std::move(path)}};
    case Kind::binary: return {Binary{std::move(path), std::move(ext)}};
  }
  // The switch has no default, so a compiler can warn about a Kind without a case; this return
  // covers the path after it.
  return {Other{std::move(ext)}};
}

Result<std::string> parse_utf8(std::string_view bytes) {
  if (!olv::json::detail::is_valid_utf8(bytes)) return std::unexpected(ParsingError::parse("Invalid UTF-8"));
  return std::string(bytes);
}

std::string file_fallback(std::string_view text, std::string_view extension) {
  std::string out;
  // The 8 extra bytes are the fences and line breaks: 3 and 1 before the text, 4 after it.
  out.reserve(text.size() + extension.size() + 8);
  out.append("```").append(extension).append("\n").append(text).append("\n```");
  return out;
}

std::string binary_fallback(std::string_view path, std::string_view extension) {
  // For "a/b.pdf" and "pdf" this gives "[pdf File](a/b.pdf)".
  return "[" + std::string(extension) + " File](" + std::string(path) + ")";
}

Result<std::string> convert_from_bytes(std::string_view content, const Converter& converter) {
  // A fresh context means a full budget and depth 0. Code already inside a conversion must pass
  // its own context instead, or the limits would start over for nested content.
  CallContext ctx;
  return convert_from_bytes(content, converter, ctx);
}

Result<std::string> convert_from_bytes(std::string_view content, const Converter& converter, CallContext& ctx) {
  using C = Converter;
  // An office file that fails because it was saved with a password says so.
  auto office = [&](Result<std::string> r) -> Result<std::string> {
    // The parser has already run when this is reached, so the password check costs nothing for
    // files that convert. When it finds no password, the parser's own error is returned unchanged.
    if (!r && password_protected(content, ctx)) {
      return std::unexpected(ParsingError::parse(std::string(olv::dovrex::opc::kPasswordProtected)));
    }
    return r;
  };
  // The explicit return type lets branches that yield a plain string and branches that yield a
  // Result share one visitor.
  return std::visit(
      [&](const auto& k) -> Result<std::string> {
        using K = std::decay_t<decltype(k)>;
        // The branches are chosen at compile time. A new alternative without its own branch falls
        // into the last one, which compiles only if the type has an extension member.
        if constexpr (std::is_same_v<K, C::Tar>) return archives::parse_tar(content, ctx);
        else if constexpr (std::is_same_v<K, C::Zip>) return archives::parse_zip(content, ctx);
        else if constexpr (std::is_same_v<K, C::Text>) return parse_utf8(content);
        else if constexpr (std::is_same_v<K, C::Docx>) return office(docx::parse_docx(content, ctx));
        else if constexpr (std::is_same_v<K, C::OpenDocument>) return office(opendoc::parse_opendoc(content, ctx));
        else if constexpr (std::is_same_v<K, C::Csv>) return sheets::parse_csv(content);
        else if constexpr (std::is_same_v<K, C::Sheets>) return office(sheets::parse_sheets(content, ctx));
        else if constexpr (std::is_same_v<K, C::Pptx>) return office(pptx::parse_pptx(content, ctx));
        else if constexpr (std::is_same_v<K, C::Image>) return "![Image](" + k.path + ")";
        else if constexpr (std::is_same_v<K, C::Video>) return "![Video](" + k.path + ")";
        else if constexpr (std::is_same_v<K, C::Audio>) return "<audio controls src=\"" + k.path + "\"></audio>";
        else if constexpr (std::is_same_v<K, C::Binary>) return binary_fallback(k.path, k.extension);
        else {
          // Checked in place: the block is the one copy of the text.
          if (!olv::json::detail::is_valid_utf8(content)) return std::unexpected(ParsingError::parse("Invalid UTF-8"));
          return file_fallback(content, k.extension);
        }
      },
      converter.kind);
}

namespace {

Result<std::string> convert_file(std::string_view path) {
  // The sanitized path is for error messages and generated links; the file itself is opened by the
  // bytes as given.
  std::string path_text = olv::url::sanitize_utf8(path);
  std::filesystem::path p{std::string(path)};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec) || ec) return std::unexpected(ParsingError::file_unavailable(path_text));
  std::string_view name = file_name(path);
  std::string ext = lower_ext(extension_of(name));
  // Created before decompression so that the outer layer and the archive members inside it draw on
  // the same budget. Bytes read directly from disk are not charged here.
  CallContext ctx;
  auto raw = read_file(p);
  if (!raw) return std::unexpected(raw.error());
  Result<std::string> content;
  if (ext == "xz" || ext == "gz") {
    content = ext == "xz" ? unxz(*raw, ctx) : gunzip(*raw, ctx);
    // The inner extension now selects the converter: "data.tar.gz" is handled as "tar". Only one
    // layer is removed, so "a.csv.gz.xz" is left with "gz", which no table lists and which
    // therefore goes to Other.
    ext = lower_ext(extension_of(stem_of(name)));
  } else {
    // Moved, so an uncompressed file is held in memory once.
    content = std::move(*raw);
  }
  if (!content) return std::unexpected(content.error());
  return convert_from_bytes(*content, Converter::from_path(std::move(path_text), std::move(ext)), ctx);
}

}  // namespace

Result<std::string> convert(std::string_view path) {
  // Running out of memory on a large or hostile file fails this conversion,
  // not the process.
  try {
    // convert_from_bytes has no such catch, so direct callers see the exception themselves.
    return convert_file(path);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ParsingError::parse("out of memory"));
  }
}

}  // namespace quillet
