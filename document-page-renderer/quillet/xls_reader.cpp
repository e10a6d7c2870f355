// Legacy binary workbooks: the BIFF8 "Workbook" stream inside a compound file.
// Only what the cell texts need is read: sheet names, the shared strings and
// the value records; formats do not matter since dates show as serials.

#include <cstring>
#include <map>

#include "document-page-renderer/quillet/workbook.h"
#include "platform/json/detail/utf8.h"

namespace quillet::sheets {
namespace {

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;

// A compound file: sectors chained through the allocation table, small
// streams in the mini stream. Every index is checked against the file.
class CompoundFile {
 public:
  static std::optional<CompoundFile> open(std::string_view data) {
    static constexpr unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (data.size() < 512 || std::memcmp(data.data(), kMagic, 8) != 0) return std::nullopt;
    CompoundFile cf;
    cf.data_ = data;
    auto h = reinterpret_cast<const unsigned char*>(data.data());
    unsigned shift = u16(h + 30);
    if (shift != 9 && shift != 12) return std::nullopt;
    cf.sector_size_ = std::size_t{1} << shift;
    cf.mini_size_ = std::size_t{1} << u16(h + 32);
    if (cf.mini_size_ != 64) return std::nullopt;
    std::uint32_t fat_sectors = read_u32(h + 44);
    std::uint32_t dir_start = read_u32(h + 48);
    cf.mini_cutoff_ = read_u32(h + 56);
    std::uint32_t minifat_start = read_u32(h + 60);
    std::uint32_t difat_start = read_u32(h + 68);
    std::uint32_t difat_count = read_u32(h + 72);
    std::size_t max_sectors = data.size() / cf.sector_size_ + 1;
    if (fat_sectors > max_sectors || difat_count > max_sectors) return std::nullopt;
    std::vector<std::uint32_t> fat_list;
    for (int i = 0; i < 109 && fat_list.size() < fat_sectors; ++i) fat_list.push_back(read_u32(h + 76 + 4 * i));
    std::uint32_t difat = difat_start;
    for (std::uint32_t k = 0; k < difat_count && fat_list.size() < fat_sectors; ++k) {
      auto s = cf.sector(difat);
      if (!s) return std::nullopt;
      std::size_t per = cf.sector_size_ / 4 - 1;
      for (std::size_t i = 0; i < per && fat_list.size() < fat_sectors; ++i) fat_list.push_back(read_u32(s + 4 * i));
      difat = read_u32(s + 4 * per);
    }
    for (auto fs : fat_list) {
      auto s = cf.sector(fs);
      if (!s) return std::nullopt;
      for (std::size_t i = 0; i < cf.sector_size_ / 4; ++i) cf.fat_.push_back(read_u32(s + 4 * i));
    }
    auto dir = cf.chain(dir_start, cf.fat_, cf.sector_size_, [&](std::uint32_t i) { return cf.sector(i); });
    if (!dir) return std::nullopt;
    for (std::size_t off = 0; off + 128 <= dir->size(); off += 128) {
      auto e = reinterpret_cast<const unsigned char*>(dir->data() + off);
      Entry entry;
      std::size_t name_len = std::min<std::size_t>(u16(e + 64), 64);
      // The length counts the terminating null character.
      for (std::size_t i = 0; i + 2 < name_len; i += 2) {
        std::uint16_t ch = u16(e + i);
        if (ch < 0x80) entry.name += static_cast<char>(ch);
        else entry.name += '?';
      }
      entry.type = e[66];
      entry.start = read_u32(e + 116);
      entry.size = read_u32(e + 120);
      cf.entries_.push_back(std::move(entry));
    }
    if (cf.entries_.empty() || cf.entries_[0].type != 5) return std::nullopt;
    if (minifat_start != kEndOfChain && minifat_start != kFree) {
      auto mf = cf.chain(minifat_start, cf.fat_, cf.sector_size_, [&](std::uint32_t i) { return cf.sector(i); });
      if (!mf) return std::nullopt;
      for (std::size_t i = 0; i + 4 <= mf->size(); i += 4)
        cf.minifat_.push_back(read_u32(reinterpret_cast<const unsigned char*>(mf->data() + i)));
      auto ms = cf.chain(cf.entries_[0].start, cf.fat_, cf.sector_size_, [&](std::uint32_t i) { return cf.sector(i); });
      if (!ms) return std::nullopt;
      cf.mini_stream_ = std::move(*ms);
    }
    return cf;
  }

  // The named stream of the root storage, truncated to its declared size.
  std::optional<std::string> stream(std::string_view name) const {
    for (const auto& e : entries_) {
      if (e.type != 2 || e.name != name) continue;
      std::optional<std::string> bytes;
      if (e.size < mini_cutoff_) {
        bytes = chain(e.start, minifat_, mini_size_, [&](std::uint32_t i) -> const unsigned char* {
          std::size_t off = std::size_t{i} * mini_size_;
          if (off + mini_size_ > mini_stream_.size()) return nullptr;
          return reinterpret_cast<const unsigned char*>(mini_stream_.data() + off);
        });
      } else {
        bytes = chain(e.start, fat_, sector_size_, [&](std::uint32_t i) { return sector(i); });
      }
      if (!bytes || bytes->size() < e.size) return std::nullopt;
      bytes->resize(e.size);
      return bytes;
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    std::string name;
    unsigned char type = 0;
    std::uint32_t start = 0;
    std::uint32_t size = 0;
  };

  const unsigned char* sector(std::uint32_t i) const {
    std::size_t off = (std::size_t{i} + 1) * sector_size_;
    if (i >= 0xFFFFFFFA || off + sector_size_ > data_.size()) return nullptr;
    return reinterpret_cast<const unsigned char*>(data_.data() + off);
  }

  // Follows a chain; a loop or a broken link fails.
  template <class Get>
  std::optional<std::string> chain(std::uint32_t start, const std::vector<std::uint32_t>& table, std::size_t unit,
                                   Get get) const {
    std::string out;
    std::uint32_t cur = start;
    std::size_t steps = 0;
    while (cur != kEndOfChain) {
      if (cur >= table.size() || ++steps > table.size()) return std::nullopt;
      auto p = get(cur);
      if (!p) return std::nullopt;
      out.append(reinterpret_cast<const char*>(p), unit);
      cur = table[cur];
    }
    return out;
  }

  std::string_view data_;
  std::size_t sector_size_ = 512, mini_size_ = 64;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_, minifat_;
  std::vector<Entry> entries_;
  std::string mini_stream_;
};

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


std::optional<std::vector<CellAt>> read_sheet_stream(std::string_view stream, std::size_t offset,
                                                     const std::vector<std::string>& sst, CallContext& ctx) {
  if (offset >= stream.size()) return std::nullopt;
  Records recs(stream, offset);
  auto bof = recs.next();
  if (!bof || bof->type != 0x0809) return std::nullopt;
  std::vector<CellAt> cells;
  auto cell = [&](std::string_view b, std::string text) {
    auto p = reinterpret_cast<const unsigned char*>(b.data());
    cells.push_back({u16(p), u16(p + 2), std::move(text)});
  };
  std::optional<std::pair<std::uint16_t, std::uint16_t>> pending_string;  // a formula's text comes in STRING
  while (auto r = recs.next()) {
    auto p = reinterpret_cast<const unsigned char*>(r->body.data());
    std::size_t n = r->body.size();
    if (!ctx.charge(n)) return std::nullopt;
    switch (r->type) {
      case 0x000A: return cells;  // EOF
      case 0x0203:                // NUMBER
        if (n >= 14) cell(r->body, number_text(read_f64(p + 6)));
        break;
      case 0x027E:  // RK
        if (n >= 10) cell(r->body, rk_text(read_u32(p + 6)));
        break;
      case 0x00BD: {  // MULRK
        if (n < 6) break;
        std::uint16_t row = u16(p), col = u16(p + 2);
        for (std::size_t off = 4; off + 6 <= n - 2; off += 6, ++col)
          cells.push_back({row, col, rk_text(read_u32(p + off + 2))});
        break;
      }
      case 0x00FD:  // LABELSST
        if (n >= 10) {
          std::uint32_t i = read_u32(p + 6);
          if (i < sst.size()) cell(r->body, sst[i]);
        }
        break;
      case 0x0204: {  // LABEL
        if (n < 9) break;
        std::size_t chars = u16(p + 6);
        bool wide = p[8] & 1;
        if (9 + chars * (wide ? 2 : 1) > n) break;
        std::string text;
        append_chars(text, p + 9, chars, wide);
        cell(r->body, std::move(text));
        break;
      }
      case 0x0205:  // BOOLERR
        if (n >= 8) cell(r->body, p[7] ? error_text(p[6]) : std::string(p[6] ? "true" : "false"));
        break;
      case 0x0006: {  // FORMULA with its cached result
        if (n < 14) break;
        if (u16(p + 12) != 0xFFFF) {
          cell(r->body, number_text(read_f64(p + 6)));
        } else if (p[6] == 0) {
          pending_string = std::pair{u16(p), u16(p + 2)};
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
        if (!pending_string || n < 3) break;
        std::size_t chars = u16(p);
        bool wide = p[2] & 1;
        if (3 + chars * (wide ? 2 : 1) > n) break;
        std::string text;
        append_chars(text, p + 3, chars, wide);
        cells.push_back({pending_string->first, pending_string->second, std::move(text)});
        pending_string.reset();
        break;
      }
      default: break;
    }
  }
  return cells;  // a stream without EOF keeps what it had
}

}  // namespace

std::optional<Workbook> read_xls(std::string_view content, CallContext& ctx) {
  auto cf = CompoundFile::open(content);
  if (!cf) return std::nullopt;
  auto stream = cf->stream("Workbook");
  if (!stream) return std::nullopt;
  Records recs(*stream);
  auto bof = recs.next();
  if (!bof || bof->type != 0x0809 || bof->body.size() < 2 ||
      u16(reinterpret_cast<const unsigned char*>(bof->body.data())) != 0x0600)
    return std::nullopt;  // BIFF8 only
  struct SheetRef {
    std::string name;
    std::uint32_t offset;
  };
  std::vector<SheetRef> refs;
  std::vector<std::string> sst;
  while (auto r = recs.next()) {
    auto p = reinterpret_cast<const unsigned char*>(r->body.data());
    std::size_t n = r->body.size();
    if (r->type == 0x000A) break;
    if (r->type == 0x002F) return std::nullopt;  // FILEPASS: the records that follow are encrypted
    if (r->type == 0x0085 && n >= 8) {  // BOUNDSHEET
      if (p[5] != 0) continue;           // worksheets only, not charts or macros
      std::size_t chars = p[6];
      bool wide = p[7] & 1;
      if (8 + chars * (wide ? 2 : 1) > n) continue;
      std::string name;
      append_chars(name, p + 8, chars, wide);
      refs.push_back({std::move(name), read_u32(p)});
    } else if (r->type == 0x00FC) {  // SST and its CONTINUE records
      std::vector<std::string_view> blocks{r->body};
      while (auto c = recs.peek()) {
        if (c->type != 0x003C) break;
        blocks.push_back(recs.next()->body);
      }
      SstReader reader(std::move(blocks));
      reader.read(sst);  // a damaged table keeps the strings read so far
    }
  }
  Workbook book;
  for (auto& ref : refs) book.push_back({std::move(ref.name), read_sheet_stream(*stream, ref.offset, sst, ctx)});
  return book;
}

bool xls_password_protected(std::string_view content) {
  auto cf = CompoundFile::open(content);
  if (!cf) return false;
  auto stream = cf->stream("Workbook");
  if (!stream) return false;
  Records recs(*stream);
  while (auto r = recs.next()) {
    if (r->type == 0x000A) return false;  // the end of the globals
    if (r->type == 0x002F) return true;
  }
  return false;
}

}  // namespace quillet::sheets
