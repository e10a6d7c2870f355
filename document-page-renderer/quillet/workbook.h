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
std::optional<Workbook> read_xlsx(std::string_view content, CallContext& ctx);
std::optional<Workbook> read_xlsb(std::string_view content, CallContext& ctx);
std::optional<Workbook> read_ods(std::string_view content, CallContext& ctx);

// A number as the cells show it: the shortest digits that read back as the
// same double, without exponent or a trailing ".0".
std::string number_text(double value);
// The eight error texts by their binary code (0x07 "#DIV/0!" ...); "" when unknown.
std::string error_text(std::uint8_t code);

// The column and row (from 0) of an "A1" reference; nullopt when malformed.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_a1(std::string_view ref);

}  // namespace quillet::sheets
