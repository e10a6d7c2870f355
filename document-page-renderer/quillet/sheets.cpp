#include "document-page-renderer/quillet/sheets.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "document-page-renderer/quillet/workbook.h"

namespace quillet::sheets {

std::string number_text(double value) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

std::uint32_t read_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

double read_f64(const unsigned char* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

std::string rk_text(std::uint32_t rk) {
  double v;
  if (rk & 0x02) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&v, &bits, 8);
  }
  if (rk & 0x01) v /= 100;
  return number_text(v);
}

std::string resolve_target(std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::string out = "xl/";
  out.append(target);
  return out;
}

std::string error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#DATA!";
  }
  return {};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_a1(std::string_view ref) {
  std::uint64_t col = 0;
  std::size_t i = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    col = col * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    if (col > (1u << 20)) return std::nullopt;
    ++i;
  }
  if (i == 0 || i == ref.size()) return std::nullopt;
  std::uint32_t row = 0;
  auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  if (ec != std::errc{} || end != ref.data() + ref.size() || row == 0) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(col - 1), row - 1};
}

Result<std::string> parse_sheets(std::string_view content, CallContext& ctx) {
  std::optional<Workbook> book = read_xls(content, ctx);
  if (!book) book = read_xlsx(content, ctx);
  if (!book) book = read_xlsb(content, ctx);
  if (!book) book = read_ods(content, ctx);
  if (!book) return std::unexpected(ParsingError::parse("Cannot detect file format"));
  std::string out;
  for (auto& sheet : *book) {
    if (!sheet.cells || sheet.cells->empty()) continue;
    auto& cells = *sheet.cells;
    std::uint32_t r0 = std::numeric_limits<std::uint32_t>::max(), c0 = r0, r1 = 0, c1 = 0;
    for (const auto& c : cells) {
      r0 = std::min(r0, c.row);
      r1 = std::max(r1, c.row);
      c0 = std::min(c0, c.col);
      c1 = std::max(c1, c.col);
    }
    std::uint64_t width = std::uint64_t{c1} - c0 + 1, height = std::uint64_t{r1} - r0 + 1;
    // A sparse sheet spanning millions of empty cells would be written out
    // whole; past the call's budget it counts as unreadable.
    if (!ctx.charge(width * height * 4)) continue;
    std::vector<Row> grid(height, Row(width));
    for (auto& c : cells) grid[c.row - r0][c.col - c0] = std::move(c.text);
    Row header = std::move(grid.front());
    grid.erase(grid.begin());
    out += "## " + sheet.name + "\n\n";
    out += to_markdown_table(header, grid);
    out += "\n";
  }
  return out;
}

}  // namespace quillet::sheets
