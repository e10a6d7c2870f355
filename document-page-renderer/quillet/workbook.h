#pragma once

// The workbook readers behind parse_sheets. A reader opens one container
// format and then hands its sheets' cells, already written as text, to a
// sink as often as asked. The tables are written from two passes over the
// cells, their extent first and then the rows, so a sheet is never held as
// cells: what a conversion holds is its markdown.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document-page-renderer/quillet/context.h"
#include "document-page-renderer/quillet/error.h"

namespace quillet::sheets {

class CellSink {
 public:
  // Before a sheet's cells; false: the sheet is not wanted in this pass and
  // is skipped unread.
  virtual bool begin(std::size_t sheet) = 0;
  virtual void cell(std::uint32_t row, std::uint32_t col, std::string_view text) = 0;
  // After them; false: the sheet turned out unreadable and its cells count
  // for nothing.
  virtual void end(bool readable) = 0;

 protected:
  ~CellSink() = default;
};

class Workbook {
 public:
  virtual ~Workbook() = default;

  // The sheets' names in workbook order.
  const std::vector<std::string>& names() const { return names_; }

  // One pass: every readable sheet's cells in the order the file holds them,
  // the sheets in an order of the reader's choosing; each pass the same. A
  // sheet never begun is unreadable. A failure (the budget running out) ends
  // the conversion.
  virtual Result<void> pass(CellSink& sink, CallContext& ctx) = 0;

 protected:
  std::vector<std::string> names_;
};

// nullptr: the content is not of this format.
using Opened = Result<std::unique_ptr<Workbook>>;

Opened open_xls(std::string_view content, CallContext& ctx);
// Whether the content is a legacy workbook whose records after FILEPASS are
// encrypted with a password of its own: open_xls reads only those the
// format's built-in password opens.
bool xls_password_protected(std::string_view content);
Opened open_xlsx(std::string_view content, CallContext& ctx);
Opened open_xlsb(std::string_view content, CallContext& ctx);
Opened open_ods(std::string_view content, CallContext& ctx);

// "## {name}\n\n", the table of the sheet's used range and "\n" for every
// sheet with cells, in workbook order. A sheet whose table would pass the
// call's budget is refused before anything is written; so is a workbook
// without a table when one of its sheets could not be read. Cells of the first
// pass are kept, up to `kept_bytes` in all, so their sheets need no second.
inline constexpr std::size_t kKeptCellBytes = std::size_t{64} << 20;
Result<std::string> write_tables(Workbook& book, CallContext& ctx, std::size_t kept_bytes = kKeptCellBytes);

// The refusal of a sheet whose table would pass the call's budget.
ParsingError too_large(std::string_view sheet, std::uint64_t budget);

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

// The column and row (from 0) of an "A1" reference; nullopt when malformed.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_a1(std::string_view ref);

}  // namespace quillet::sheets
