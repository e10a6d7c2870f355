// Binary Office Open XML workbooks: the workbook, shared strings and sheets
// are streams of variable-length records (7-bit type and size fields).

#include <cstring>
#include <map>

#include "document-page-renderer/quillet/archive_reader.h"
#include "document-page-renderer/quillet/package.h"
#include "document-page-renderer/quillet/workbook.h"
#include "platform/json/detail/utf8.h"

namespace quillet::sheets {
namespace {


struct BinRecord {
  std::uint32_t type;
  const unsigned char* data;
  std::size_t size;
};

class BinRecords {
 public:
  explicit BinRecords(std::string_view s) : p_(reinterpret_cast<const unsigned char*>(s.data())), end_(p_ + s.size()) {}
  std::optional<BinRecord> next() {
    std::uint32_t type = 0, size = 0;
    if (!varint(type, 2) || !varint(size, 4)) return std::nullopt;
    if (static_cast<std::size_t>(end_ - p_) < size) return std::nullopt;
    BinRecord r{type, p_, size};
    p_ += size;
    return r;
  }

 private:
  bool varint(std::uint32_t& out, int max_bytes) {
    out = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (p_ >= end_) return false;
      unsigned char b = *p_++;
      out |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return true;
    }
    return true;
  }
  const unsigned char* p_;
  const unsigned char* end_;
};

// A length-prefixed UTF-16LE string at `off`; advances `off`.
std::optional<std::string> wide_string(const BinRecord& r, std::size_t& off) {
  if (off + 4 > r.size) return std::nullopt;
  std::uint32_t chars = read_u32(r.data + off);
  off += 4;
  if (chars > (r.size - off) / 2) return std::nullopt;
  std::string out;
  for (std::uint32_t i = 0; i < chars; ++i) {
    std::uint32_t cp = static_cast<std::uint32_t>(r.data[off + 2 * i] | r.data[off + 2 * i + 1] << 8);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < chars) {
      std::uint32_t lo = static_cast<std::uint32_t>(r.data[off + 2 * i + 2] | r.data[off + 2 * i + 3] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    olv::json::detail::append_utf8(out, cp);
  }
  off += std::size_t{chars} * 2;
  return out;
}



enum : std::uint32_t {
  kRowHdr = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellSt = 6,
  kCellIsst = 7,
  kFmlaString = 8,
  kFmlaNum = 9,
  kFmlaBool = 10,
  kFmlaError = 11,
  kShortBlank = 12,  // the short cells, 12 to 18, are the cells 1 to 7 without their column
  kShortIsst = 18,
  kSstItem = 19,
  kCellRString = 62,
  kBundleSh = 156,
};

// One cell record's value as text; nullopt when the record is cut short or
// names a string the workbook does not have. `at` is where the value begins.
std::optional<std::string> cell_value(std::uint32_t kind, const BinRecord& r, std::size_t at,
                                      const std::vector<std::string>& shared) {
  const unsigned char* v = r.data + at;
  const std::size_t left = r.size - at;
  switch (kind) {
    case kCellRk:
      if (left >= 4) return rk_text(read_u32(v));
      break;
    case kCellError:
    case kFmlaError:
      if (left >= 1) return error_text(v[0]);
      break;
    case kCellBool:
    case kFmlaBool:
      if (left >= 1) return std::string(v[0] ? "true" : "false");
      break;
    case kCellReal:
    case kFmlaNum:
      if (left >= 8) return number_text(read_f64(v));
      break;
    case kCellSt:
    case kFmlaString: return wide_string(r, at);
    case kCellIsst:
      if (left >= 4 && read_u32(v) < shared.size()) return shared[read_u32(v)];
      break;
    case kCellRString:
      // A rich string: a flags byte, then the text (its runs follow).
      if (left >= 1) return wide_string(r, ++at);
      break;
    default: break;
  }
  return std::nullopt;
}

// Hands the sheet's cells to the sink. A cell record holds its column, or,
// as a short cell, stands in the column after the cell before it (the row's
// first column after a row header). False when the sheet holds value cells
// and none of them could be read: that is a sheet this reader cannot read,
// not an empty one.
bool read_sheet(std::string_view bytes, const std::vector<std::string>& shared, CellSink& sink) {
  BinRecords recs(bytes);
  std::uint32_t row = 0, next_col = 0;
  std::uint64_t values = 0, read = 0;
  while (auto r = recs.next()) {
    if (r->type == kRowHdr) {
      if (r->size >= 4) row = read_u32(r->data);
      next_col = 0;
      continue;
    }
    std::uint32_t kind = r->type;
    std::size_t header = 8;  // the column, then the style and flags
    if (kind >= kShortBlank && kind <= kShortIsst) {
      kind -= kShortBlank - kCellBlank;
      header = 4;
    } else if ((kind < kCellBlank || kind > kFmlaError) && kind != kCellRString) {
      continue;
    }
    const std::uint32_t col = header == 4 || r->size < 4 ? next_col : read_u32(r->data);
    next_col = col + 1;
    if (kind == kCellBlank) continue;
    ++values;
    if (r->size < header) continue;
    if (auto text = cell_value(kind, *r, header, shared)) {
      ++read;
      sink.cell(row, col, *text);
    }
  }
  return read > 0 || values == 0;
}

struct SheetEntry {
  std::string rel_id, name;
};

// A sheet record (BrtBundleSh): its state and tab id, then the relationship
// id and the name. A pre-release writer put four more bytes before the
// strings: a record that does not parse with eight, or whose relationship
// is none of the workbook's, is read with twelve.
std::optional<SheetEntry> sheet_entry(const BinRecord& r, const std::map<std::string, std::string>& relationships) {
  std::optional<SheetEntry> documented;
  for (std::size_t start : {std::size_t{8}, std::size_t{12}}) {
    std::size_t off = start;
    auto rel_id = wide_string(r, off);
    auto name = rel_id ? wide_string(r, off) : std::nullopt;
    if (!name) continue;
    SheetEntry entry{std::move(*rel_id), std::move(*name)};
    if (relationships.contains(entry.rel_id)) return entry;
    if (!documented) documented = std::move(entry);
  }
  return documented;
}

// The parts are held whole: records are compact, a cell a dozen bytes.
class XlsbWorkbook final : public Workbook {
 public:
  // `parts` by part_key, `sheet_parts` the keys of the sheets' parts.
  XlsbWorkbook(std::vector<std::string> names, std::vector<std::string> sheet_parts,
               std::map<std::string, std::string> parts, std::vector<std::string> shared)
      : sheet_parts_(std::move(sheet_parts)), parts_(std::move(parts)), shared_(std::move(shared)) {
    names_ = std::move(names);
  }

  Result<void> pass(CellSink& sink, CallContext&) override {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      auto part = parts_.find(sheet_parts_[i]);
      if (part == parts_.end() || !sink.begin(i)) continue;
      sink.end(read_sheet(part->second, shared_, sink));
    }
    return {};
  }

 private:
  std::vector<std::string> sheet_parts_;
  std::map<std::string, std::string> parts_;
  std::vector<std::string> shared_;
};

}  // namespace

Opened open_xlsb(std::string_view content, CallContext& ctx) {
  auto parts = package::read_parts(
      content, [](std::string_view n) { return n.ends_with(".bin") || n.ends_with(".rels"); }, ctx);
  if (!parts) return over_budget(parts.error()) ? Opened(std::unexpected(parts.error())) : nullptr;
  auto found = package::find_workbook(*parts, "xl/workbook.bin", "sharedStrings.bin");
  if (!found) return nullptr;
  auto wb = parts->find(found->book);
  if (wb == parts->end()) return nullptr;

  std::vector<std::string> shared;
  if (auto ss = parts->find(found->shared_strings); ss != parts->end()) {
    BinRecords recs(ss->second);
    while (auto r = recs.next()) {
      if (r->type != kSstItem || r->size < 1) continue;
      std::size_t off = 1;  // flags byte, then the text
      auto s = wide_string(*r, off);
      shared.push_back(s ? std::move(*s) : std::string());
    }
  }

  std::vector<std::string> names, sheet_parts;
  BinRecords recs(wb->second);
  while (auto r = recs.next()) {
    if (r->type != kBundleSh) continue;
    auto sheet = sheet_entry(*r, found->parts);
    if (!sheet) {
      // A sheet the reader cannot follow is still a sheet: one that cannot
      // be read, so that the workbook is not answered as empty.
      names.push_back("sheet " + std::to_string(names.size() + 1));
      sheet_parts.emplace_back();
      continue;
    }
    auto t = found->parts.find(sheet->rel_id);
    sheet_parts.push_back(t != found->parts.end() ? t->second : std::string());
    names.push_back(std::move(sheet->name));
  }
  return std::make_unique<XlsbWorkbook>(std::move(names), std::move(sheet_parts), std::move(*parts), std::move(shared));
}

}  // namespace quillet::sheets
