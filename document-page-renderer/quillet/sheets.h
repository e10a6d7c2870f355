#pragma once

// Tabular files to markdown pipe tables: workbooks (xls, xlsx, xlsb, ods)
// and delimited text. The table writer is shared by every converter.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document-page-renderer/quillet/context.h"
#include "document-page-renderer/quillet/error.h"

namespace quillet::sheets {

using Row = std::vector<std::string>;

// One line per row, cells written as they are (nothing escaped or padded).
std::string to_markdown_table(const Row& header, const std::vector<Row>& rows);

// A table line of `n` cells: "| ", the cells joined by " | ", " |\n";
// `cell(i)` appends the text of cell i.
template <class AppendCell>
void append_line(std::string& out, std::uint64_t n, AppendCell&& cell) {
  out += "| ";
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i) out += " | ";
    cell(i);
  }
  out += " |\n";
}

// The line under a header of `n` cells: "|", n times "---" joined by "|", "|\n".
void append_rule(std::string& out, std::uint64_t n);

// Comma, semicolon, tab or vertical bar: the most frequent in the line, the
// later candidate on a tie.
char detect_delimiter(std::string_view first_line);

Result<std::string> parse_csv(std::string_view content);
Result<std::string> parse_sheets(std::string_view content, CallContext& ctx);

}  // namespace quillet::sheets
