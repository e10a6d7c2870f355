#include "document-page-renderer/quillet/opendoc.h"

#include "document-page-renderer/quillet/sheets.h"
#include "document-page-renderer/quillet/xml_part.h"

namespace quillet::opendoc {

Result<std::string> parse_opendoc(std::string_view content, CallContext& ctx) {
  auto text = read_xml_part(content, "content.xml", ctx);
  if (!text) return std::unexpected(text.error());
  enum class List { None, ItemStarted, BulletWritten } list = List::None;
  bool in_table = false;
  sheets::Row row;
  std::vector<sheets::Row> rows;
  std::string out;
  xml::Reader reader(*text);
  for (;;) {
    auto ev = reader.next();
    if (!ev) return std::unexpected(xml_error(ev.error()));
    const xml::Event& e = *ev;
    if (e.kind == xml::EventKind::Eof) break;
    if (e.kind == xml::EventKind::Start) {
      if (e.name == "text:h") {
        out += "### ";
        list = List::None;
      } else if (e.name == "text:list-item") {
        list = List::ItemStarted;
      } else if (e.name == "table:table") {
        in_table = true;
      }
    } else if (e.kind == xml::EventKind::End) {
      if (e.name == "text:h") {
        out += "\n\n";
      } else if (e.name == "text:p") {
        if (list != List::BulletWritten) out += "\n\n";
      } else if (e.name == "text:list-item") {
        out += "  \n";
        list = List::None;
      } else if (e.name == "text:list") {
        out += "\n";
      } else if (e.name == "table:table-row") {
        rows.push_back(std::move(row));
        row.clear();
      } else if (e.name == "table:table") {
        if (!rows.empty()) {
          std::vector<sheets::Row> body(std::make_move_iterator(rows.begin() + 1), std::make_move_iterator(rows.end()));
          out += sheets::to_markdown_table(rows.front(), body);
          out += "\n";
          rows.clear();
        }
        in_table = false;
      }
    } else if (e.kind == xml::EventKind::Text) {
      if (in_table) {
        row.push_back(e.text);
      } else if (list == List::ItemStarted) {
        out += " * " + e.text;
        list = List::BulletWritten;
      } else {
        out += e.text;
      }
    }
  }
  return out;
}

}  // namespace quillet::opendoc
