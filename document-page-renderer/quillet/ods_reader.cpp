#include <charconv>

#include <pugixml.hpp>

#include "document-page-renderer/quillet/archive_reader.h"
#include "document-page-renderer/quillet/workbook.h"

namespace quillet::sheets {
namespace {

// Spans and row groups nest; past this depth their content is left out so a
// hostile file cannot exhaust the stack.
constexpr int kMaxNesting = 64;

void paragraph_text(const pugi::xml_node& node, std::string& out, int depth = 0) {
  for (auto child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out += child.value();
      continue;
    }
    std::string_view n = child.name();
    if (n == "text:s") out.append(child.attribute("text:c").as_uint(1), ' ');
    else if (n == "text:tab") out += '\t';
    else if (n == "text:line-break") out += '\n';
    else if (depth < kMaxNesting) paragraph_text(child, out, depth + 1);
  }
}

std::optional<std::string> cell_text(const pugi::xml_node& cell) {
  std::string_view type = cell.attribute("office:value-type").value();
  if (type == "float" || type == "percentage" || type == "currency") {
    std::string_view raw = cell.attribute("office:value").value();
    double d = 0;
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), d);
    if (ec != std::errc{}) return std::nullopt;
    return number_text(d);
  }
  if (type == "date") return std::string(cell.attribute("office:date-value").value());
  if (type == "time") return std::string(cell.attribute("office:time-value").value());
  if (type == "boolean") {
    std::string_view b = cell.attribute("office:boolean-value").value();
    return std::string(b == "true" || b == "1" ? "true" : "false");
  }
  if (type == "string") {
    std::string text;
    bool first = true;
    for (auto p : cell.children("text:p")) {
      if (!first) text += '\n';
      first = false;
      paragraph_text(p, text);
    }
    return text;
  }
  return std::nullopt;
}

// Rows, also those inside header-row and row-group wrappers.
template <class F>
void for_each_row(const pugi::xml_node& parent, F&& f, int depth = 0) {
  for (auto child : parent.children()) {
    std::string_view n = child.name();
    if (n == "table:table-row") f(child);
    else if ((n == "table:table-header-rows" || n == "table:table-rows" || n == "table:table-row-group") &&
             depth < kMaxNesting)
      for_each_row(child, f, depth + 1);
  }
}

std::optional<std::vector<CellAt>> read_table(const pugi::xml_node& table, CallContext& ctx) {
  std::vector<CellAt> cells;
  std::uint64_t row = 0;
  bool over = false;
  for_each_row(table, [&](const pugi::xml_node& r) {
    if (over) return;
    std::uint64_t row_repeat = std::max(1u, r.attribute("table:number-rows-repeated").as_uint(1));
    std::vector<CellAt> row_cells;
    std::uint64_t col = 0;
    for (auto c : r.children()) {
      std::string_view n = c.name();
      if (n != "table:table-cell" && n != "table:covered-table-cell") continue;
      std::uint64_t repeat = std::max(1u, c.attribute("table:number-columns-repeated").as_uint(1));
      auto text = n == "table:table-cell" ? cell_text(c) : std::nullopt;
      // Repeated empty cells only move the column; repeated values are written out.
      if (text) {
        if (!ctx.charge(repeat * (text->size() + 16))) {
          over = true;
          return;
        }
        for (std::uint64_t k = 0; k < repeat && col + k <= UINT32_MAX; ++k)
          row_cells.push_back({0, static_cast<std::uint32_t>(col + k), *text});
      }
      col += repeat;
    }
    if (!row_cells.empty()) {
      for (std::uint64_t k = 0; k < row_repeat && row + k <= UINT32_MAX; ++k) {
        if (k && !ctx.charge(row_cells.size() * 32)) {
          over = true;
          return;
        }
        for (const auto& c : row_cells) cells.push_back({static_cast<std::uint32_t>(row + k), c.col, c.text});
      }
    }
    row += row_repeat;
  });
  if (over) return std::nullopt;
  return cells;
}

}  // namespace

std::optional<Workbook> read_ods(std::string_view content, CallContext& ctx) {
  auto parts = read_zip_parts(
      content, [](std::string_view n) { return n == "content.xml" || n == "mimetype"; }, ctx);
  if (!parts) return std::nullopt;
  auto it = parts->find("content.xml");
  if (it == parts->end()) return std::nullopt;
  if (auto m = parts->find("mimetype"); m != parts->end() && m->second.find("spreadsheet") == std::string::npos)
    return std::nullopt;
  pugi::xml_document doc;
  if (!doc.load_buffer(it->second.data(), it->second.size())) return std::nullopt;
  auto sheet_root = doc.child("office:document-content").child("office:body").child("office:spreadsheet");
  if (!sheet_root) return std::nullopt;
  Workbook book;
  for (auto table : sheet_root.children("table:table"))
    book.push_back({table.attribute("table:name").value(), read_table(table, ctx)});
  return book;
}

}  // namespace quillet::sheets
