/*
 * Walks the XML of word/document.xml once and writes markdown as it goes. Property elements come
 * before the text they apply to, so the loop only sets flags in State, and on_text turns the next
 * text into markup and spends the emphasis flags. Text outside a table goes straight to `out`; in
 * a table each text becomes a cell, rows gather until the table closes, and the table is then
 * written whole. Paragraph ends add the line breaks.
 */
#include "document-page-renderer/quillet/docx.h"

#include <charconv>
#include <cstdint>

#include "document-page-renderer/quillet/sheets.h"
#include "document-page-renderer/quillet/xml_part.h"
#include "platform/docstore/lower.h"
#include "platform/url/utf8.h"

namespace quillet::docx {
namespace {

struct State {
  std::string out;
  std::int8_t list_level = 0;  // 0 none, n > 0 level n-1, -1 a list paragraph already written
  bool in_table = false, title = false, heading = false, bold = false, italic = false, underline = false,
       strike = false;
  sheets::Row row;
  std::vector<sheets::Row> rows;

  void clear_emphasis() { bold = italic = underline = strike = false; }
  void clear_flags() {
    in_table = title = heading = false;
    clear_emphasis();
  }
};

// Trims the text so that the markers touch it, as markdown needs; the space in `after` then parts
// it from the next text. Each further wrap trims again, so a bold and italic "a" becomes "**a** "
// and then "***a*** ", with one trailing space.
std::string wrap(std::string_view text, std::string_view before, std::string_view after) {
  std::string out(before);
  out.append(olv::url::trim_white_space(text)).append(after);
  return out;
}

// "w:val" missing or exactly "true" turns the property on; other values leave it.
void toggle(const xml::Event& e, bool& flag) {
  auto v = xml::get_attr(e, "w:val");
  if (!v || *v == "true") flag = true;
}

std::optional<std::int8_t> parse_i8(std::string_view s) {
  // from_chars takes no leading plus, so it is dropped here: "+3" gives 3, while "3a", "200" and
  // an empty string give nullopt.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || v < -128 || v > 127) return std::nullopt;
  return static_cast<std::int8_t>(v);
}

void on_text(State& s, std::string t) {
  if (s.bold) t = wrap(t, "**", "** ");
  if (s.underline) t = wrap(t, "<u>", "</u> ");
  if (s.strike) t = wrap(t, "~~", "~~ ");
  if (s.italic) t = wrap(t, "*", "* ");
  if (s.in_table) {
    s.row.push_back(std::move(t));
    s.clear_emphasis();
    return;
  }
  if (s.title) {
    s.out += "## " + t;
  } else if (!s.heading && s.list_level < 1) {
    s.out += t;
    s.clear_flags();
    return;
  } else if (!s.heading) {
    // Level 0 is held as 1 and indents two spaces, level 1 as 2 and four. The -1 set next sends
    // later text of this paragraph to the plain branch, so it gets no second bullet.
    s.out.append(2 * static_cast<std::size_t>(s.list_level), ' ').append("* ").append(t);
    s.list_level = -1;
    s.heading = false;
  } else {
    s.out += "### " + t;
    s.heading = false;
  }
  s.clear_emphasis();
  s.title = false;
}

}  // namespace

Result<std::string> parse_docx(std::string_view content, CallContext& ctx) {
  auto text = read_xml_part(content, "word/document.xml", ctx);
  if (!text) return std::unexpected(text.error());
  State s;
  xml::Reader reader(*text);
  for (;;) {
    auto ev = reader.next();
    if (!ev) return std::unexpected(xml_error(ev.error()));
    const xml::Event& e = *ev;
    if (e.kind == xml::EventKind::Eof) break;
    switch (e.kind) {
      case xml::EventKind::Start:
        if (e.name == "w:tbl") s.in_table = true;
        break;
      case xml::EventKind::End:
        if (e.name == "w:tr") {
          s.rows.push_back(std::move(s.row));
          // A moved-from vector's content is unspecified; clearing it makes the next row start
          // empty.
          s.row.clear();
        } else if (e.name == "w:tbl") {
          if (!s.rows.empty()) {
            // The first row is the header and the rest the body; the check above keeps begin() + 1
            // in range.
            std::vector<sheets::Row> body(std::make_move_iterator(s.rows.begin() + 1),
                                          std::make_move_iterator(s.rows.end()));
            s.out += sheets::to_markdown_table(s.rows.front(), body);
            s.out += "\n";
            s.rows.clear();
            s.clear_flags();
            // A level read inside a cell is not used up by on_text and would turn the next
            // paragraph into a bullet.
            s.list_level = 0;
          }
        } else if (e.name == "w:p") {
          if (s.list_level == -1) {
            s.out += "  \n";
            s.list_level = 0;
          } else {
            s.out += "\n\n";
          }
        }
        break;
      case xml::EventKind::Empty:
        if (e.name == "w:ilvl") {
          // A title or heading style outranks numbering, so a numbered heading stays a heading.
          if (s.title || s.heading) break;
          if (auto v = xml::get_attr(e, "w:val"))
            if (auto n = parse_i8(*v)) s.list_level = static_cast<std::int8_t>(static_cast<std::uint8_t>(*n) + 1);
          s.title = s.heading = false;
        } else if (e.name == "w:pStyle") {
          if (auto v = xml::get_attr(e, "w:val")) {
            std::string style = olv::docstore::to_lower(*v);
            if (style.find("title") != std::string::npos) {
              s.title = true;
              s.list_level = 0;
            } else if (style.find("heading") != std::string::npos) {
              s.heading = true;
              s.list_level = 0;
            }
          }
        } else if (e.name == "w:b") {
          toggle(e, s.bold);
        } else if (e.name == "w:i") {
          toggle(e, s.italic);
        } else if (e.name == "w:strike") {
          toggle(e, s.strike);
        } else if (e.name == "w:u") {
          s.underline = true;
        }
        break;
      case xml::EventKind::Text: on_text(s, e.text); break;
      case xml::EventKind::Eof: break;
    }
  }
  return s.out;
}

}  // namespace quillet::docx
