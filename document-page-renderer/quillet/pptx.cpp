/*
 * Turns the slide parts of a zip package into markdown in one pass over the archive. parse_pptx
 * picks the slide entries, writes a numbered heading for each and hands its XML to walk, which
 * appends text and tables to the same output. One State serves all the slides, so the slide count
 * and the output carry over from part to part. The first error ends the conversion, and what was
 * written so far is dropped.
 */
#include "document-page-renderer/quillet/pptx.h"

#include <fmt/format.h>

#include "document-page-renderer/quillet/sheets.h"
#include "document-page-renderer/quillet/xml_part.h"
#include "platform/url/utf8.h"

namespace quillet::pptx {
namespace {

struct State {
  std::string out;
  std::size_t slide = 1;
  bool in_text_body = false, title = false, in_table = false, in_row = false, in_cell = false;
  std::string cell;
  sheets::Row row;
  std::vector<sheets::Row> rows;
};

bool is_slide(std::string_view name) {
  // The ending matters as much as the folder: "ppt/slides/_rels/slide1.xml.rels" lies below the
  // same folder but is not a slide.
  return name.size() > 10 && name.starts_with("ppt/slides/") && name.ends_with(".xml");
}

bool blank(std::string_view t) { return olv::url::trim_white_space(t).empty(); }

std::expected<void, ParsingError> walk(State& s, std::string_view xml_text) {
  xml::Reader reader(xml_text);
  for (;;) {
    auto ev = reader.next();
    if (!ev) return std::unexpected(xml_error(ev.error()));
    const xml::Event& e = *ev;
    if (e.kind == xml::EventKind::Eof) return {};
    if (e.kind == xml::EventKind::Start) {
      if (e.name == "p:txBody") s.in_text_body = true;
      else if (e.name == "p:title") s.title = true;
      else if (e.name == "a:br") {
        if (s.in_text_body) s.out += "  \n";
      } else if (e.name == "a:tbl") {
        s.rows.clear();
        s.in_table = true;
      } else if (e.name == "a:tr") {
        if (s.in_table) {
          s.row.clear();
          s.in_row = true;
        }
      } else if (e.name == "a:tc") {
        if (s.in_row) {
          s.cell.clear();
          s.in_cell = true;
        }
      }
    } else if (e.kind == xml::EventKind::End) {
      if (e.name == "p:txBody") {
        // Each text piece already ends in one space, so a body holding "Text one" closes as that
        // text, three spaces and a newline.
        s.out += "  \n";
        s.in_text_body = false;
      } else if (e.name == "p:title") {
        s.out += "  \n";
        s.title = false;
      } else if (e.name == "a:tc") {
        if (s.in_row) {
          s.row.emplace_back(olv::url::trim_white_space(s.cell));
          s.in_cell = false;
        } else {
          s.in_row = s.in_cell = false;
        }
      } else if (e.name == "a:tr") {
        // A cell without text still adds an empty string to the row, so just a row with no cells
        // is dropped.
        if (!s.row.empty()) s.rows.push_back(s.row);
        s.in_row = false;
      } else if (e.name == "a:tbl") {
        // The first row becomes the header and the others the body. The check also guards front()
        // and begin() + 1, which need at least one row.
        if (!s.rows.empty()) {
          std::vector<sheets::Row> body(s.rows.begin() + 1, s.rows.end());
          s.out += sheets::to_markdown_table(s.rows.front(), body);
          s.out += "\n";
        }
        s.in_table = false;
      }
    } else if (e.kind == xml::EventKind::Text) {
      if (s.in_text_body && !blank(e.text)) {
        std::string_view t = olv::url::trim_white_space(e.text);
        if (s.title) s.out.append("### ").append(t);
        else s.out.append(t).append(" ");
      }
      // Cell text sits in a:txBody, which does not set in_text_body, so it goes to the table
      // alone. It is added untrimmed, as spaces between runs count; the whole cell is trimmed when
      // it closes.
      if (s.in_cell) s.cell += e.text;
    }
  }
}

}  // namespace

Result<std::string> parse_pptx(std::string_view content, CallContext& ctx) {
  auto zip = ArchiveReader::open(content, ArchiveReader::Format::Zip);
  if (!zip) return std::unexpected(zip.error());
  State s;
  for (;;) {
    auto entry = zip->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) break;
    if (!is_slide((*entry)->name)) continue;
    // The number follows archive order, not the part's name: slide2.xml stored ahead of slide1.xml
    // becomes number 1.
    s.out += fmt::format("\n\n## Slide number {}\n", s.slide++);
    auto data = zip->read(ctx);
    // An overrun of the budget keeps its own error, so callers can tell it from a part that could
    // not be read.
    if (!data) return std::unexpected(over_budget(data.error()) ? data.error() : ParsingError::io(data.error().payload));
    if (!olv::json::detail::is_valid_utf8(*data)) return std::unexpected(ParsingError::io("slide is not UTF-8"));
    if (auto r = walk(s, *data); !r) return std::unexpected(r.error());
  }
  return std::string(olv::url::trim_white_space(s.out));
}

}  // namespace quillet::pptx
