/*
 * Turns content.xml into markdown in one pass over its events. Text goes through append_text,
 * which picks its place from the state the loop keeps: a cell of the current row in a table, a
 * bullet at the start of a list item, plain output otherwise. End events add the line breaks and,
 * for a table, write the rows gathered so far.
 */
#include "document-page-renderer/quillet/opendoc.h"

#include "document-page-renderer/quillet/sheets.h"
#include "document-page-renderer/quillet/xml_part.h"

namespace quillet::opendoc {

Result<std::string> parse_opendoc(std::string_view content, CallContext& ctx) {
  auto text = read_xml_part(content, "content.xml", ctx);
  if (!text) return std::unexpected(text.error());
  // An item moves from ItemStarted to BulletWritten at its first text, so later text in it gets no
  // second bullet. An item holding "a" comes out as " * a" and, at its end, two spaces and a line
  // feed.
  enum class List { None, ItemStarted, BulletWritten } list = List::None;
  bool in_table = false;
  sheets::Row row;
  std::vector<sheets::Row> rows;
  std::string out;
  auto append_text = [&](std::string_view t) {
    if (in_table) {
      row.emplace_back(t);
    } else if (list == List::ItemStarted) {
      out.append(" * ").append(t);
      list = List::BulletWritten;
    } else {
      out += t;
    }
  };
  // Tracked changes keep their author, date and deleted text in regions of
  // their own, none of it the document's text.
  std::size_t in_changes = 0;
  xml::Reader reader(*text);
  for (;;) {
    auto ev = reader.next();
    // Malformed XML fails the whole call; the markdown built so far is dropped.
    if (!ev) return std::unexpected(xml_error(ev.error()));
    const xml::Event& e = *ev;
    if (e.kind == xml::EventKind::Eof) break;
    if (in_changes) {
      // Counts open elements so that the skip ends with the region's own end tag: a changed-region
      // inside tracked-changes takes it 1, 2, 1, 0. Empty elements have no End event and so leave
      // it alone.
      if (e.kind == xml::EventKind::Start) ++in_changes;
      else if (e.kind == xml::EventKind::End) --in_changes;
      continue;
    }
    if (e.kind == xml::EventKind::Start && (e.name == "text:tracked-changes" || e.name == "text:changed-region")) {
      in_changes = 1;
      continue;
    }
    // A tab parts the words on either side; in a table each text is a cell already.
    if ((e.kind == xml::EventKind::Empty || e.kind == xml::EventKind::Start) && e.name == "text:tab" && !in_table) {
      append_text(" ");
      continue;
    }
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
        // After a bullet the item's end supplies the line break, and a blank line here would split
        // the list.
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
      append_text(e.text);
    }
  }
  return out;
}

}  // namespace quillet::opendoc
