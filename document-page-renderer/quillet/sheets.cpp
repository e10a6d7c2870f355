/*
 * Finds which workbook format a file has and turns raw cell values into the text shown in tables.
 * parse_sheets tries the openers in order and gives the first workbook to write_tables; the other
 * functions keep no state.
 */
#include "document-page-renderer/quillet/sheets.h"

#include <charconv>
#include <cstring>

#include "document-page-renderer/quillet/workbook.h"

namespace quillet::sheets {

std::string number_text(double value) {
  // Fixed notation never uses an exponent, so 1e21 takes 22 digits. The longest finite double
  // needs fewer than 330 characters here.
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
  // Bit 1 marks a signed integer in the upper 30 bits; otherwise those bits are the top of a
  // double. Bit 0 divides by 100: 7 gives 1 / 100, "0.01".
  if (rk & 0x02) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&v, &bits, 8);
  }
  if (rk & 0x01) v /= 100;
  return number_text(v);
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
    // Letters count from A = 1, so "AB12" gives 28 and returns {27, 11}, both zero-based. The
    // bound inside the loop keeps a long run of letters from overflowing.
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
  for (auto open : {open_xls, open_xlsx, open_xlsb, open_ods}) {
    auto book = open(content, ctx);
    // An error ends the search, while an empty result means another format and moves on to the
    // next opener.
    if (!book) return std::unexpected(book.error());
    if (*book) return write_tables(**book, ctx);
  }
  return std::unexpected(ParsingError::parse("Cannot detect file format"));
}

}  // namespace quillet::sheets
