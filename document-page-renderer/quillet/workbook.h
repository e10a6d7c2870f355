#pragma once

// The workbook readers behind parse_sheets. Each reads one container format
// into sheets of sparse cells already written as text; a reader that does
// not recognise the content answers nullopt so the next one can try.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document-page-renderer/quillet/context.h"

namespace quillet::sheets {

struct CellAt {
  std::uint32_t row;
  std::uint32_t col;
  std::string text;
};

struct Sheet {
  std::string name;
  // nullopt: the sheet could not be read and is skipped.
  std::optional<std::vector<CellAt>> cells;
};

using Workbook = std::vector<Sheet>;

std::optional<Workbook> read_xls(std::string_view content, CallContext& ctx);
// Whether the content is a legacy workbook whose records after FILEPASS are
// encrypted: read_xls does not read those.
bool xls_password_protected(std::string_view content);
std::optional<Workbook> read_xlsx(std::string_view content, CallContext& ctx);
std::optional<Workbook> read_xlsb(std::string_view content, CallContext& ctx);
std::optional<Workbook> read_ods(std::string_view content, CallContext& ctx);

// A number as the cells show it: the shortest digits that read back as the
// same double, without exponent or a trailing ".0".
std::string number_text(double value);
// The eight error texts by their binary code (0x07 "#DIV/0!" ...); "" when unknown.
std::string error_text(std::uint8_t code);

// Little-endian fields of the binary workbook formats.
std::uint32_t read_u32(const unsigned char* p);
double read_f64(const unsigned char* p);
// An RK number (an integer or the high half of a double, either possibly
// hundredths) as number_text shows it.
std::string rk_text(std::uint32_t rk);
// A workbook relationship's target as a package part name: "worksheets/a.xml"
// against xl/, or an absolute "/xl/..." without its slash.
std::string resolve_target(std::string_view target);

// The column and row (from 0) of an "A1" reference; nullopt when malformed.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_a1(std::string_view ref);

}  // namespace quillet::sheets
