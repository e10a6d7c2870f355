// Legacy binary workbooks: the BIFF8 "Workbook" stream (Excel 97 and
// later) or the BIFF5 "Book" stream (Excel 5 and 95) inside a compound file,
// and the Excel 4.0 worksheet, a BIFF4 stream of its own whose value records
// are those of BIFF5 (but for the formula's number). Only what the cell texts
// need is read: sheet names, the shared strings and the value records;
// formats do not matter since dates show as serials.

#include <string>

#include "document-page-renderer/quillet/compound_file.h"
#include "document-page-renderer/quillet/workbook.h"
#include "platform/json/detail/utf8.h"
#include "platform/url/utf8.h"

namespace quillet::sheets {
namespace {

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Characters of a BIFF8 string: one byte each (high bytes zero) or UTF-16LE.
void append_chars(std::string& out, const unsigned char* p, std::size_t count, bool wide) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t cp = wide ? u16(p + 2 * i) : p[i];
    if (wide && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count) {
      std::uint32_t lo = u16(p + 2 * (i + 1));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    olv::json::detail::append_utf8(out, cp);
  }
}

// How a workbook writes its strings: BIFF8 with an option byte before the
// characters (bit 0: two bytes each), BIFF5 in one byte each of the code
// page its CODEPAGE record names.
struct Strings {
  bool biff8 = true;
  std::string charset = "CP1252";

  // A string of `count` characters at p, n bytes at hand; nullopt when it
  // runs past them.
  std::optional<std::string> read(const unsigned char* p, std::size_t n, std::size_t count) const {
    if (!biff8) {
      if (count > n) return std::nullopt;
      std::string_view bytes(reinterpret_cast<const char*>(p), count);
      if (olv::url::is_ascii(bytes)) return std::string(bytes);
      if (auto text = olv::url::decode_charset(bytes, charset)) return text;
      return olv::url::decode_charset(bytes, "CP1252").value_or(olv::url::sanitize_utf8(bytes));
    }
    if (n < 1) return std::nullopt;
    bool wide = p[0] & 1;
    if (count > (n - 1) / (wide ? 2 : 1)) return std::nullopt;
    std::string text;
    append_chars(text, p + 1, count, wide);
    return text;
  }

  // A string led by its length in one or two bytes.
  std::optional<std::string> counted(const unsigned char* p, std::size_t n, int length_bytes) const {
    if (n < static_cast<std::size_t>(length_bytes)) return std::nullopt;
    std::size_t count = length_bytes == 1 ? p[0] : u16(p);
    return read(p + length_bytes, n - length_bytes, count);
  }
};

// The iconv name of a CODEPAGE record's value.
std::string charset_of(std::uint16_t codepage) {
  switch (codepage) {
    case 367: return "ASCII";
    case 10000:
    case 32768: return "MACINTOSH";
    case 32769: return "CP1252";
    default: return "CP" + std::to_string(codepage);
  }
}

constexpr std::uint16_t kBof = 0x0809;   // BIFF5 and BIFF8
constexpr std::uint16_t kBof4 = 0x0409;  // BIFF4

struct Record {
  std::uint16_t type;
  std::string_view body;
};

// The records of a substream; `continues` gathers CONTINUE bodies that follow
// an SST so strings split across them can be read.
class Records {
 public:
  explicit Records(std::string_view s, std::size_t pos = 0) : s_(s), pos_(pos) {}
  std::optional<Record> next() {
    if (pos_ + 4 > s_.size()) return std::nullopt;
    auto p = reinterpret_cast<const unsigned char*>(s_.data() + pos_);
    std::uint16_t type = u16(p), len = u16(p + 2);
    if (pos_ + 4 + len > s_.size()) return std::nullopt;
    Record r{type, s_.substr(pos_ + 4, len)};
    pos_ += 4 + std::size_t{len};
    return r;
  }
  std::optional<Record> peek() const {
    Records copy(s_, pos_);
    return copy.next();
  }

 private:
  std::string_view s_;
  std::size_t pos_;
};

// Reads the shared string table, whose strings may continue in later records;
// a continued character run starts again with its own option byte.
class SstReader {
 public:
  explicit SstReader(std::vector<std::string_view> blocks) : blocks_(std::move(blocks)) {}

  bool read(std::vector<std::string>& out) {
    if (!take(8)) return false;
    std::uint32_t unique = read_u32(tmp_ + 4);
    for (std::uint32_t i = 0; i < unique; ++i) {
      if (!take(3)) return false;
      std::size_t chars = u16(tmp_);
      unsigned char flags = tmp_[2];
      std::size_t runs = 0, ext = 0;
      if (flags & 0x08) {
        if (!take(2)) return false;
        runs = u16(tmp_);
      }
      if (flags & 0x04) {
        if (!take(4)) return false;
        ext = read_u32(tmp_);
      }
      std::string text;
      bool wide = flags & 0x01;
      while (chars > 0) {
        if (at_block_end()) {
          if (!next_block()) return false;
          if (!take(1)) return false;
          wide = tmp_[0] & 0x01;
        }
        std::size_t avail = (blocks_[b_].size() - off_) / (wide ? 2 : 1);
        std::size_t n = std::min(chars, avail);
        if (n == 0) return false;
        append_chars(text, reinterpret_cast<const unsigned char*>(blocks_[b_].data() + off_), n, wide);
        off_ += n * (wide ? 2 : 1);
        chars -= n;
      }
      if (!skip(runs * 4 + ext)) return false;
      out.push_back(std::move(text));
    }
    return true;
  }

 private:
  bool at_block_end() const { return off_ >= blocks_[b_].size(); }
  bool next_block() {
    if (b_ + 1 >= blocks_.size()) return false;
    ++b_;
    off_ = 0;
    return true;
  }
  bool take(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      while (at_block_end())
        if (!next_block()) return false;
      tmp_[i] = static_cast<unsigned char>(blocks_[b_][off_++]);
    }
    return true;
  }
  bool skip(std::size_t n) {
    while (n > 0) {
      while (at_block_end())
        if (!next_block()) return false;
      std::size_t k = std::min(n, blocks_[b_].size() - off_);
      off_ += k;
      n -= k;
    }
    return true;
  }

  std::vector<std::string_view> blocks_;
  std::size_t b_ = 0, off_ = 0;
  unsigned char tmp_[8]{};
};


// One sheet's substream; false when there is none at `offset` or it runs
// out of the call's budget.
bool read_sheet_stream(std::string_view stream, std::size_t offset, const std::vector<std::string>& sst,
                       const Strings& strings, CallContext& ctx, CellSink& sink) {
  if (offset >= stream.size()) return false;
  Records recs(stream, offset);
  auto bof = recs.next();
  if (!bof || (bof->type != kBof && bof->type != kBof4)) return false;
  const std::uint16_t formula = bof->type == kBof4 ? 0x0406 : 0x0006;
  auto cell = [&](std::string_view b, std::string_view text) {
    auto p = reinterpret_cast<const unsigned char*>(b.data());
    sink.cell(u16(p), u16(p + 2), text);
  };
  // A formula's text comes in the STRING record after it.
  bool pending_string = false;
  std::uint16_t pending_row = 0, pending_col = 0;
  while (auto r = recs.next()) {
    auto p = reinterpret_cast<const unsigned char*>(r->body.data());
    std::size_t n = r->body.size();
    if (!ctx.charge(n)) return false;
    switch (r->type) {
      case 0x000A: return true;  // EOF
      case 0x0203:               // NUMBER
        if (n >= 14) cell(r->body, number_text(read_f64(p + 6)));
        break;
      case 0x027E:  // RK
        if (n >= 10) cell(r->body, rk_text(read_u32(p + 6)));
        break;
      case 0x00BD: {  // MULRK
        if (n < 6) break;
        std::uint16_t row = u16(p), col = u16(p + 2);
        for (std::size_t off = 4; off + 6 <= n - 2; off += 6, ++col) sink.cell(row, col, rk_text(read_u32(p + off + 2)));
        break;
      }
      case 0x00FD:  // LABELSST
        if (n >= 10) {
          std::uint32_t i = read_u32(p + 6);
          if (i < sst.size()) cell(r->body, sst[i]);
        }
        break;
      case 0x0204:    // LABEL
      case 0x00D6: {  // RSTRING: a label with formatting runs after its text
        if (n < 8) break;
        if (auto text = strings.counted(p + 6, n - 6, 2)) cell(r->body, *text);
        break;
      }
      case 0x0205:  // BOOLERR
        if (n >= 8) cell(r->body, p[7] ? error_text(p[6]) : std::string(p[6] ? "true" : "false"));
        break;
      case 0x0006:
      case 0x0406: {  // FORMULA with its cached result
        if (r->type != formula || n < 14) break;
        if (u16(p + 12) != 0xFFFF) {
          cell(r->body, number_text(read_f64(p + 6)));
        } else if (p[6] == 0) {
          pending_string = true;
          pending_row = u16(p);
          pending_col = u16(p + 2);
        } else if (p[6] == 1) {
          cell(r->body, p[8] ? "true" : "false");
        } else if (p[6] == 2) {
          cell(r->body, error_text(p[8]));
        } else if (p[6] == 3) {
          cell(r->body, "");
        }
        break;
      }
      case 0x0207: {  // STRING: the text of the formula just read
        if (!pending_string) break;
        if (auto text = strings.counted(p, n, 2)) {
          sink.cell(pending_row, pending_col, *text);
          pending_string = false;
        }
        break;
      }
      default: break;
    }
  }
  return true;  // a stream without EOF keeps what it had
}

struct SheetRef {
  std::string name;
  std::uint32_t offset;
};

class XlsWorkbook final : public Workbook {
 public:
  XlsWorkbook(std::string stream, std::vector<SheetRef> refs, std::vector<std::string> sst, Strings strings)
      : stream_(std::move(stream)), sst_(std::move(sst)), strings_(std::move(strings)) {
    for (auto& ref : refs) {
      names_.push_back(std::move(ref.name));
      offsets_.push_back(ref.offset);
    }
  }

  Result<void> pass(CellSink& sink, CallContext& ctx) override {
    for (std::size_t i = 0; i < offsets_.size(); ++i) {
      if (!sink.begin(i)) continue;
      sink.end(read_sheet_stream(stream_, offsets_[i], sst_, strings_, ctx, sink));
    }
    return {};
  }

 private:
  std::string stream_;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::string> sst_;
  Strings strings_;
};

// Whether FILEPASS comes before the end of the stream's first substream:
// the records after it are encrypted.
bool encrypted(std::string_view stream) {
  Records recs(stream);
  while (auto r = recs.next()) {
    if (r->type == 0x000A) return false;
    if (r->type == 0x002F) return true;
  }
  return false;
}

// The type of a BIFF4 file (its BOF's second field); nullopt for other content.
std::optional<std::uint16_t> biff4_type(std::string_view content) {
  auto bof = Records(content).next();
  if (!bof || bof->type != kBof4 || bof->body.size() < 4) return std::nullopt;
  return u16(reinterpret_cast<const unsigned char*>(bof->body.data()) + 2);
}

// An Excel 4.0 file is one worksheet, its CODEPAGE among its own records,
// and names no sheet: it is called "Sheet1", as a new workbook's first sheet
// is. An Excel 4.0 workbook bundles sheets in a way not read here.
Opened open_biff4(std::string_view content) {
  const auto type = biff4_type(content);
  if (type == 0x0100) return std::unexpected(ParsingError::unsupported("Excel 4.0 workbooks are not supported"));
  if (type != 0x0010 || encrypted(content)) return nullptr;
  Strings strings;
  strings.biff8 = false;
  Records recs(content);
  while (auto r = recs.next()) {
    if (r->type == 0x000A) break;
    if (r->type == 0x0042 && r->body.size() >= 2)  // CODEPAGE
      strings.charset = charset_of(u16(reinterpret_cast<const unsigned char*>(r->body.data())));
  }
  return std::make_unique<XlsWorkbook>(std::string(content), std::vector<SheetRef>{{"Sheet1", 0}},
                                       std::vector<std::string>{}, std::move(strings));
}

}  // namespace

Opened open_xls(std::string_view content, CallContext&) {
  auto cf = CompoundFile::open(content);
  if (!cf) return open_biff4(content);
  auto stream = cf->root_stream("Workbook");
  if (!stream) stream = cf->root_stream("Book");
  if (!stream) return nullptr;
  Records recs(*stream);
  auto bof = recs.next();
  if (!bof || bof->type != kBof || bof->body.size() < 2) return nullptr;
  Strings strings;
  switch (u16(reinterpret_cast<const unsigned char*>(bof->body.data()))) {
    case 0x0600: break;
    case 0x0500: strings.biff8 = false; break;
    default: return nullptr;
  }
  std::vector<SheetRef> refs;
  std::vector<std::string> sst;
  while (auto r = recs.next()) {
    auto p = reinterpret_cast<const unsigned char*>(r->body.data());
    std::size_t n = r->body.size();
    if (r->type == 0x000A) break;
    if (r->type == 0x002F) return nullptr;  // FILEPASS: the records that follow are encrypted
    if (r->type == 0x0042 && n >= 2 && !strings.biff8) {  // CODEPAGE
      strings.charset = charset_of(u16(p));
    } else if (r->type == 0x0085 && n >= 7) {  // BOUNDSHEET
      if (p[5] != 0) continue;                  // worksheets only, not charts or macros
      if (auto name = strings.counted(p + 6, n - 6, 1)) refs.push_back({std::move(*name), read_u32(p)});
    } else if (r->type == 0x00FC && strings.biff8) {  // SST and its CONTINUE records
      std::vector<std::string_view> blocks{r->body};
      while (auto c = recs.peek()) {
        if (c->type != 0x003C) break;
        blocks.push_back(recs.next()->body);
      }
      SstReader reader(std::move(blocks));
      reader.read(sst);  // a damaged table keeps the strings read so far
    }
  }
  return std::make_unique<XlsWorkbook>(std::move(*stream), std::move(refs), std::move(sst), std::move(strings));
}

bool xls_password_protected(std::string_view content) {
  auto cf = CompoundFile::open(content);
  if (!cf) return biff4_type(content) && encrypted(content);
  auto stream = cf->root_stream("Workbook");
  if (!stream) stream = cf->root_stream("Book");
  return stream && encrypted(*stream);
}

}  // namespace quillet::sheets
