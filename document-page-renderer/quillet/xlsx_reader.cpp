#include <charconv>
#include <map>

#include <pugixml.hpp>

#include "document-page-renderer/quillet/archive_reader.h"
#include "document-page-renderer/quillet/workbook.h"

namespace quillet::sheets {
namespace {

bool is_xml_part(std::string_view name) { return name.ends_with(".xml") || name.ends_with(".rels"); }


std::string rich_text(const pugi::xml_node& node) {
  std::string out;
  for (auto child : node.children()) {
    std::string_view n = child.name();
    if (n == "t") out += child.text().get();
    else if (n == "r") out += child.child("t").text().get();
  }
  return out;
}

std::optional<std::vector<CellAt>> read_sheet(const std::string& xml, const std::vector<std::string>& shared) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default)) return std::nullopt;
  auto data = doc.child("worksheet").child("sheetData");
  std::vector<CellAt> cells;
  std::uint32_t next_row = 0;
  for (auto row : data.children("row")) {
    std::uint32_t r = next_row;
    if (auto attr = row.attribute("r")) r = attr.as_uint() ? attr.as_uint() - 1 : next_row;
    next_row = r + 1;
    std::uint32_t next_col = 0;
    for (auto c : row.children("c")) {
      std::uint32_t col = next_col;
      if (auto ref = c.attribute("r")) {
        if (auto pos = parse_a1(ref.value())) col = pos->first;
      }
      next_col = col + 1;
      std::string_view type = c.attribute("t").value();
      auto v = c.child("v");
      std::string text;
      if (type == "inlineStr") {
        text = rich_text(c.child("is"));
      } else if (!v) {
        continue;
      } else if (type == "s") {
        std::size_t i = v.text().as_ullong(SIZE_MAX);
        if (i >= shared.size()) continue;
        text = shared[i];
      } else if (type == "b") {
        text = std::string_view(v.text().get()) == "1" ? "true" : "false";
      } else if (type == "str" || type == "e" || type == "d") {
        text = v.text().get();
      } else {
        std::string_view raw = v.text().get();
        double d = 0;
        auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), d);
        if (ec != std::errc{}) continue;
        text = number_text(d);
      }
      cells.push_back({r, col, std::move(text)});
    }
  }
  return cells;
}

}  // namespace

std::optional<Workbook> read_xlsx(std::string_view content, CallContext& ctx) {
  auto parts = read_zip_parts(content, is_xml_part, ctx);
  if (!parts) return std::nullopt;
  auto wb_it = parts->find("xl/workbook.xml");
  auto rels_it = parts->find("xl/_rels/workbook.xml.rels");
  if (wb_it == parts->end() || rels_it == parts->end()) return std::nullopt;
  pugi::xml_document wb, rels;
  if (!wb.load_buffer(wb_it->second.data(), wb_it->second.size())) return std::nullopt;
  if (!rels.load_buffer(rels_it->second.data(), rels_it->second.size())) return std::nullopt;
  std::map<std::string, std::string> targets;
  for (auto rel : rels.child("Relationships").children("Relationship"))
    targets[rel.attribute("Id").value()] = resolve_target(rel.attribute("Target").value());

  std::vector<std::string> shared;
  if (auto ss = parts->find("xl/sharedStrings.xml"); ss != parts->end()) {
    pugi::xml_document doc;
    if (doc.load_buffer(ss->second.data(), ss->second.size()))
      for (auto si : doc.child("sst").children("si")) shared.push_back(rich_text(si));
  }

  Workbook book;
  for (auto sheet : wb.child("workbook").child("sheets").children("sheet")) {
    Sheet s{sheet.attribute("name").value(), std::nullopt};
    auto target = targets.find(sheet.attribute("r:id").value());
    if (target != targets.end()) {
      if (auto part = parts->find(target->second); part != parts->end()) s.cells = read_sheet(part->second, shared);
    }
    book.push_back(std::move(s));
  }
  return book;
}

}  // namespace quillet::sheets
