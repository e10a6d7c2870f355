// Binary Office Open XML workbooks: the workbook, shared strings and sheets
// are streams of variable-length records (7-bit type and size fields).

#include <cstring>
#include <map>

#include <pugixml.hpp>

#include "document-page-renderer/quillet/archive_reader.h"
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
  kSstItem = 19,
  kBundleSh = 156,
};

std::vector<CellAt> read_sheet(std::string_view bytes, const std::vector<std::string>& shared) {
  std::vector<CellAt> cells;
  BinRecords recs(bytes);
  std::uint32_t row = 0;
  while (auto r = recs.next()) {
    if (r->type == kRowHdr) {
      if (r->size >= 4) row = read_u32(r->data);
      continue;
    }
    if (r->type < kCellRk || r->type > kFmlaError || r->size < 8) continue;
    std::uint32_t col = read_u32(r->data);
    const unsigned char* v = r->data + 8;
    std::size_t left = r->size - 8;
    std::string text;
    switch (r->type) {
      case kCellRk:
        if (left < 4) continue;
        text = rk_text(read_u32(v));
        break;
      case kCellError:
      case kFmlaError:
        if (left < 1) continue;
        text = error_text(v[0]);
        break;
      case kCellBool:
      case kFmlaBool:
        if (left < 1) continue;
        text = v[0] ? "true" : "false";
        break;
      case kCellReal:
      case kFmlaNum:
        if (left < 8) continue;
        text = number_text(read_f64(v));
        break;
      case kCellSt:
      case kFmlaString: {
        std::size_t off = 8;
        auto s = wide_string(*r, off);
        if (!s) continue;
        text = std::move(*s);
        break;
      }
      case kCellIsst: {
        if (left < 4) continue;
        std::uint32_t i = read_u32(v);
        if (i >= shared.size()) continue;
        text = shared[i];
        break;
      }
      default: continue;
    }
    cells.push_back({row, col, std::move(text)});
  }
  return cells;
}


}  // namespace

std::optional<Workbook> read_xlsb(std::string_view content, CallContext& ctx) {
  auto parts = read_zip_parts(
      content, [](std::string_view n) { return n.ends_with(".bin") || n.ends_with(".rels"); }, ctx);
  if (!parts) return std::nullopt;
  auto wb = parts->find("xl/workbook.bin");
  auto rels_it = parts->find("xl/_rels/workbook.bin.rels");
  if (wb == parts->end() || rels_it == parts->end()) return std::nullopt;
  pugi::xml_document rels;
  if (!rels.load_buffer(rels_it->second.data(), rels_it->second.size())) return std::nullopt;
  std::map<std::string, std::string> targets;
  for (auto rel : rels.child("Relationships").children("Relationship"))
    targets[rel.attribute("Id").value()] = resolve_target(rel.attribute("Target").value());

  std::vector<std::string> shared;
  if (auto ss = parts->find("xl/sharedStrings.bin"); ss != parts->end()) {
    BinRecords recs(ss->second);
    while (auto r = recs.next()) {
      if (r->type != kSstItem || r->size < 1) continue;
      std::size_t off = 1;  // flags byte, then the text
      auto s = wide_string(*r, off);
      shared.push_back(s ? std::move(*s) : std::string());
    }
  }

  Workbook book;
  BinRecords recs(wb->second);
  while (auto r = recs.next()) {
    if (r->type != kBundleSh) continue;
    std::size_t off = 8;  // visibility and tab id
    auto rel_id = wide_string(*r, off);
    auto name = rel_id ? wide_string(*r, off) : std::nullopt;
    if (!name) continue;
    Sheet s{std::move(*name), std::nullopt};
    if (auto t = targets.find(*rel_id); t != targets.end())
      if (auto part = parts->find(t->second); part != parts->end()) s.cells = read_sheet(part->second, shared);
    book.push_back(std::move(s));
  }
  return book;
}

}  // namespace quillet::sheets
