/*
 * Turns a parsed DOCX into one markdown string plus picture assets and diagnostics. Styles,
 * numbering, notes, links and image targets are read first, because the walk over the body blocks
 * looks things up in them. Paragraphs and tables are then appended in document order, while
 * members carry state from block to block: a waiting drop cap, the last list and the notes cited
 * so far. Notes are written last, since their numbers and order are settled while the text is
 * converted.
 */
#include "document-page-renderer/markdown_converters/dovrex-md/convert.h"

#include <fmt/format.h>
#include <set>
#include <string>
#include <utility>

#include "document-page-renderer/markdown_converters/dovrex/facade/numbering.h"
#include "document-page-renderer/markdown_converters/dovrex/facade/styles.h"
#include "document-page-renderer/markdown_converters/dovrex/oxml/memory_budget.h"

namespace olv::dovrex_md {
namespace {

using namespace dovrex::oxml;

// Characters that would otherwise start markup inside running text.
void append_escaped(std::string& out, std::string_view text, bool in_table) {
  // With in_table set, the pipe is escaped too, since it would end the cell: "a*b|c" becomes
  // "a\*b\|c" in a table and "a\*b|c" outside one.
  for (char c : text) {
    switch (c) {
      case '\\': case '*': case '_': case '`': case '[': case ']': case '<':
        out += '\\';
        out += c;
        break;
      case '|':
        if (in_table) out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
}

std::string escape(std::string_view text, bool in_table) {
  std::string out;
  append_escaped(out, text, in_table);
  return out;
}

// "  a b  " -> "a b" without a copy: `chars` are trimmed from both ends.
void trim_in_place(std::string& s, const char* chars) {
  const auto b = s.find_first_not_of(chars);
  if (b == std::string::npos) {
    s.clear();
    return;
  }
  // The tail goes first, so that `b`, an index into the untrimmed string, still points at the
  // first character to keep.
  s.erase(s.find_last_not_of(chars) + 1);
  s.erase(0, b);
}

// The marks a piece of text needs. runs_text compares two of these to find where a group of runs
// ends, so a new kind of emphasis must take part in the comparison.
struct Emphasis {
  bool bold = false;
  bool italic = false;
  bool operator==(const Emphasis&) const = default;
};

// Serves one conversion: run() moves the result out, and the list counters and note numbers are
// not reset.
class Converter {
 public:
  // Both arguments are kept as references, so they must live until run() has returned.
  Converter(const dovrex::Document& document, const Options& options) : document_(document), options_(options) {}

  doc::Result<doc::ConvertedDocument> run() {
    // The model and the markdown count against the reading's memory budget.
    dovrex::oxml::MemoryBudget budget(document_.package().inflated_bytes() + dovrex::oxml::kReadingSlack);
    auto body = document_.read_document();
    if (!body) return std::unexpected(body.error());
    auto styles = document_.read_styles();
    if (!styles) return std::unexpected(styles.error());
    styles_ = std::move(*styles);
    // The sheet is built from the member after the styles have been moved into it, not from the
    // local result. It must exist before the first paragraph, which dereferences it unchecked.
    sheet_.emplace(styles_);
    auto numbering = document_.read_numbering();
    if (!numbering) return std::unexpected(numbering.error());
    numbering_ = std::move(*numbering);
    auto footnotes = document_.read_footnotes();
    if (!footnotes) return std::unexpected(footnotes.error());
    footnotes_ = std::move(*footnotes);
    auto endnotes = document_.read_endnotes();
    if (!endnotes) return std::unexpected(endnotes.error());
    endnotes_ = std::move(*endnotes);
    links_ = document_.read_hyperlinks();
    // Keyed by relationship id, the way a drawing names its picture. External images are left out,
    // so picture() finds no target for them and reports the drawing as dropped.
    for (const auto& rel : document_.relationships()) {
      if (!rel.external && rel.type.ends_with("/image")) image_targets_[rel.id] = rel.target;
    }

    for (const auto& block : body->body) {
      // Runs before a block is converted, so it charges what the blocks before it added.
      if (!charge_output()) return doc::fail("the document's markdown needs more memory than converting it may take");
      if (const auto* p = std::get_if<CT_P>(&block)) {
        paragraph_block(*p);
      } else if (const auto* t = std::get_if<CT_Tbl>(&block)) {
        // Without this the waiting letter would be written after the table, joined to a later
        // paragraph.
        flush_drop_cap();
        table_block(*t);
      } else {
        const auto& other = std::get<CT_OtherBlock>(block);
        // These markers carry no text of their own, so they are passed over without a diagnostic.
        // Any other unknown element is named in one.
        if (other.name != "w:bookmarkStart" && other.name != "w:bookmarkEnd" && !other.name.starts_with("w:perm") &&
            !other.name.starts_with("w:proof")) {
          out_.diagnostics.push_back(fmt::format("skipped body element {}", other.name));
        }
      }
    }
    flush_drop_cap();
    notes_section();
    if (!out_.markdown.empty()) out_.markdown += '\n';
    return std::move(out_);
  }

 private:
  // Counts the markdown's growth against the budget in scope.
  bool charge_output() {
    // Charges the capacity, the memory the string really holds, and not its length. If it grows
    // from 1000 to 2000 bytes, another 1000 are charged; appends that fit the present capacity
    // cost nothing.
    const std::size_t capacity = out_.markdown.capacity();
    if (capacity <= charged_output_) return true;
    if (!dovrex::oxml::charge_memory(capacity - charged_output_)) return false;
    charged_output_ = capacity;
    return true;
  }

  // A drop cap no paragraph followed stands alone.
  void flush_drop_cap() {
    if (drop_cap_.empty()) return;
    start_block(false);
    out_.markdown += std::exchange(drop_cap_, {});
  }

  // Writes the separator before a block, so callers append their text straight after it. The first
  // block gets none, a list item after a list item gets one newline, and anything else gets a
  // blank line.
  void start_block(bool list_item) {
    if (out_.markdown.empty()) {
    } else if (list_item && last_was_list_) {
      out_.markdown += '\n';
    } else {
      out_.markdown += "\n\n";
    }
    last_was_list_ = list_item;
  }

  // Returns 1 to 6 for a heading and 0 for other text. A heading style found by name wins over any
  // outline level, and the paragraph's own outline level wins over the resolved one.
  int heading_level(const CT_P& p, const CT_PPr& resolved) const {
    if (p.p_pr && p.p_pr->p_style) {
      if (auto level = sheet_->chain_heading_name(*p.p_pr->p_style)) return *level;
    }
    std::optional<std::int32_t> outline = resolved.outline_lvl;
    if (p.p_pr && p.p_pr->outline_lvl) outline = p.p_pr->outline_lvl;
    // Outline levels count from 0, so 0 gives "#" and 5 gives "######". Markdown has six heading
    // levels, so an outline level of 6 or more is treated as body text.
    if (outline && *outline >= 0 && *outline < 6) return *outline + 1;
    return 0;
  }

  // Decides the form of a paragraph in a fixed order: drop cap, heading, list item, plain text. A
  // numbered heading is therefore written as a heading, without its number, and does not advance
  // the list counters.
  void paragraph_block(const CT_P& p) {
    const std::optional<std::string_view> style =
        p.p_pr && p.p_pr->p_style ? std::optional<std::string_view>(*p.p_pr->p_style) : std::nullopt;
    CT_PPr resolved = sheet_->paragraph_properties(style);
    // The style's properties are the base and the paragraph's own are merged into them, so the
    // order matters.
    if (p.p_pr) resolved.merge_from(*p.p_pr);

    std::string text = inline_text(p, style, false);
    trim_in_place(text, " \t\n");
    // Leaving here keeps an empty numbered paragraph from using up a list number, and lets a
    // waiting drop cap pass over empty paragraphs to the next one with text.
    if (text.empty()) return;
    // A drop cap is the first letter of the paragraph after it, set in a
    // frame of its own.
    if (resolved.frame_drop_cap && (*resolved.frame_drop_cap == "drop" || *resolved.frame_drop_cap == "margin")) {
      drop_cap_ += text;
      return;
    }
    // A waiting "O" and the text "nce upon" give "Once upon". The exchange empties the member, so
    // the letter is used once.
    if (!drop_cap_.empty()) text = std::exchange(drop_cap_, {}) + text;

    const int level = heading_level(p, resolved);
    if (level > 0) {
      start_block(false);
      // A "#" heading ends at the end of its line, so a line break inside it has to become a
      // space.
      for (char& c : text) {
        if (c == '\n') c = ' ';
      }
      out_.markdown += std::string(static_cast<std::size_t>(level), '#') + " " + text;
      return;
    }
    // In WordprocessingML a numbering id of 0 takes the paragraph out of any list. A level that is
    // not found below also leaves it as plain text.
    if (numbering_ && resolved.num_id && *resolved.num_id != 0) {
      // Word's lists have nine levels, 0 to 8. The clamp also bounds the indent computed from the
      // level, to 16 spaces.
      const std::uint32_t ilvl = std::min<std::uint32_t>(resolved.ilvl.value_or(0), 8);
      if (auto lvl = numbering_->level(*resolved.num_id, ilvl)) {
        const bool bullet = !lvl->num_fmt || *lvl->num_fmt == "bullet" || *lvl->num_fmt == "none";
        // Called once for each item written, in document order, because the number depends on the
        // items before it.
        const std::int32_t number = list_counters_.advance(*resolved.num_id, ilvl, lvl->start.value_or(1));
        // Another list (or a list of the other kind) is set apart by a blank line.
        if (ilvl == 0) {
          // Clearing the flag makes start_block write a blank line instead of a single newline.
          // Nested items skip this test, so a sublist with another id does not split the list
          // around it.
          if (last_was_list_ && (*resolved.num_id != last_list_ || bullet != last_bullet_)) last_was_list_ = false;
          last_list_ = *resolved.num_id;
          last_bullet_ = bullet;
        }
        start_block(true);
        // Two spaces for each level: a bullet at level 2 starts with four spaces and "- ". Formats
        // such as letters or Roman numerals come out as decimal numbers, and a negative number is
        // written as 0.
        out_.markdown += std::string(2 * ilvl, ' ') + (bullet ? std::string("- ") : fmt::format("{}. ", std::max(number, 0)));
        for (char& c : text) {
          if (c == '\n') c = ' ';
        }
        out_.markdown += text;
        return;
      }
    }
    start_block(false);
    out_.markdown += text;
  }

  Emphasis emphasis(const CT_R& run) const {
    // Direct formatting and character styles only: a paragraph style's bold
    // (as in headings) is the block's look, not emphasis. An equation's
    // italics are how mathematics is set.
    Emphasis e;
    // One equation in a run is enough to leave the whole run unmarked.
    for (const auto& item : run.content) {
      if (std::holds_alternative<RunMath>(item)) return e;
    }
    if (run.r_pr && run.r_pr->r_style) {
      const CT_RPr& from_style = sheet_->chain_run_properties(*run.r_pr->r_style);
      e.bold = from_style.b.value_or(false);
      e.italic = from_style.i.value_or(false);
    }
    // Tests whether the property is present, not whether it is true: a run that sets bold to false
    // switches off the bold of its character style.
    if (run.r_pr && run.r_pr->b) e.bold = *run.r_pr->b;
    if (run.r_pr && run.r_pr->i) e.italic = *run.r_pr->i;
    return e;
  }

  // Appends `text` to `out` with the emphasis marks around its words.
  static void append_wrapped(std::string& out, std::string_view text, Emphasis e) {
    // Markdown does not read a mark as emphasis when blanks stand just inside it, so outer blanks
    // stay outside: " a " in bold becomes " **a** ". Text of blanks alone is copied unmarked.
    const auto b = text.find_first_not_of(" \t");
    if ((!e.bold && !e.italic) || b == std::string_view::npos) {
      out += text;
      return;
    }
    const auto end = text.find_last_not_of(" \t") + 1;
    const std::string_view mark = e.bold && e.italic ? "***" : e.bold ? "**" : "*";
    out.append(text.substr(0, b)).append(mark).append(text.substr(b, end - b)).append(mark).append(text.substr(end));
  }

  // Appends the run's text to `out`.
  void run_text(const CT_R& run, bool in_table, std::string& out) {
    for (const auto& item : run.content) {
      if (const auto* t = std::get_if<RunText>(&item)) {
        append_escaped(out, t->text, in_table);
      } else if (const auto* m = std::get_if<RunMath>(&item)) {
        append_escaped(out, m->text, in_table);
      } else if (std::holds_alternative<RunTab>(item)) {
        out += ' ';
      } else if (const auto* br = std::get_if<RunBreak>(&item)) {
        // A newline would end the table row, so a break in a cell becomes a space. Page and column
        // breaks leave nothing in the text.
        if (br->type == BreakType::text_wrapping) out += in_table ? " " : "\n";
      } else if (const auto* d = std::get_if<RunDrawing>(&item)) {
        out += picture(*d);
      } else if (const auto* f = std::get_if<RunFootnoteRef>(&item)) {
        out += fmt::format("[^{}]", note_label(false, f->id));
      } else if (const auto* e = std::get_if<RunEndnoteRef>(&item)) {
        out += fmt::format("[^{}]", note_label(true, e->id));
      } else if (const auto* field = std::get_if<RunField>(&item)) {
        if (field->kind != FieldKind::other) out_.diagnostics.push_back("dropped a page number field");
      }
    }
  }

  // Returns the markdown reference to the picture and, at its first use, adds the file to the
  // assets. A drawing with no known target yields empty text and a diagnostic.
  std::string picture(const RunDrawing& d) {
    // The explicit return type makes the visitor hand back a reference to the member, whichever
    // kind of drawing it is, rather than a copy.
    const std::optional<std::string>& embed =
        std::visit([](const auto& x) -> const std::optional<std::string>& { return x.embed; }, *d.drawing);
    const std::optional<std::string>& descr =
        std::visit([](const auto& x) -> const std::optional<std::string>& { return x.descr; }, *d.drawing);
    auto it = embed ? image_targets_.find(*embed) : image_targets_.end();
    if (it == image_targets_.end()) {
      out_.diagnostics.push_back("dropped a drawing without a picture");
      return {};
    }
    const std::string& target = it->second;
    // Keeps what follows the last slash: "/word/media/image1.png" becomes "media/image1.png" with
    // the default folder. With no slash, rfind gives npos, which plus one is 0, so the whole
    // target is kept.
    const std::string name = options_.asset_folder + "/" + target.substr(target.rfind('/') + 1);
    // A picture shown several times is stored once and referred to each time.
    if (assets_seen_.insert(name).second) {
      if (const std::string* data = document_.package().part(target)) {
        out_.assets.push_back({name, document_.package().content_type(target), *data});
      }
    }
    return fmt::format("![{}]({})", escape(descr.value_or(""), false), name);
  }

  // Cuts the paragraph into stretches of plain runs and link spans. With five runs and a link over
  // [2, 4), it writes runs 0 and 1, then the link, then run 4. The spans must be sorted by
  // position, as `span` moves forward only.
  std::string inline_text(const CT_P& p, std::optional<std::string_view>, bool in_table) {
    std::string out;
    std::size_t span = 0;
    std::size_t i = 0;
    while (i < p.runs.size()) {
      // A hyperlink span with an external target becomes [text](url).
      while (span < p.hyperlinks.size() && p.hyperlinks[span].end_run <= i) ++span;
      if (span < p.hyperlinks.size() && p.hyperlinks[span].first_run == i && p.hyperlinks[span].end_run > i) {
        const auto& link = p.hyperlinks[span];
        std::string label;
        // The label is collected by a call of its own, so emphasis marks open and close inside the
        // brackets and do not reach across the link's edge.
        runs_text(p, link.first_run, link.end_run, in_table, label);
        auto url = link.r_id ? links_.find(*link.r_id) : links_.end();
        // A link without an external address, such as a jump within the document, keeps its label
        // as plain text.
        if (url != links_.end() && !label.empty()) {
          out += "[" + label + "](" + url->second + ")";
        } else {
          out += label;
        }
        i = link.end_run;
        continue;
      }
      // Takes at least one run, so the loop moves on, and stops where the next link begins.
      std::size_t end = i + 1;
      while (end < p.runs.size() && !(span < p.hyperlinks.size() && p.hyperlinks[span].first_run == end)) ++end;
      runs_text(p, i, end, in_table, out);
      i = end;
    }
    return out;
  }

  // Appends runs [first, end) to `out` with neighbouring runs of the same
  // emphasis joined, so "**a** **b**" reads "**a b**". Each run's text is
  // written once, into the pending group, and moved to the output with its
  // group's marks.
  void runs_text(const CT_P& p, std::size_t first, std::size_t end, bool in_table, std::string& out) {
    std::string pending;
    Emphasis current;
    for (std::size_t i = first; i < end; ++i) {
      const CT_R& run = p.runs[i];
      // Hidden text is skipped before run_text sees it, so notes cited in it get no number and its
      // pictures become no assets.
      if (run.r_pr && run.r_pr->vanish.value_or(false)) continue;
      const std::size_t mark = pending.size();
      run_text(run, in_table, pending);
      // A run that adds no text does not end the group, so equal emphasis on both sides of it
      // still joins.
      if (pending.size() == mark) continue;
      const Emphasis e = emphasis(run);
      if (e != current) {
        // The new run is already in `pending`, so only the part before `mark` belongs to the old
        // group. For bold "a", bold "b", plain "c", `pending` is "abc" with mark 2: "**ab**" goes
        // out and "c" stays.
        append_wrapped(out, std::string_view(pending).substr(0, mark), current);
        pending.erase(0, mark);
        current = e;
      }
    }
    append_wrapped(out, pending, current);
  }

  // Gives a cell as one line, as a pipe table needs: its blocks are joined with "<br>", and the
  // cells of a nested table with spaces. `depth` limits the diagnostic to tables directly inside
  // an outer cell, not those nested deeper.
  std::string cell_text(const CT_Tc& cell, int depth) {
    std::string out;
    for (const auto& block : cell.content) {
      std::string piece;
      if (const auto* p = std::get_if<CT_P>(&block.value)) {
        const std::optional<std::string_view> style =
            p->p_pr && p->p_pr->p_style ? std::optional<std::string_view>(*p->p_pr->p_style) : std::nullopt;
        piece = inline_text(*p, style, true);
      } else {
        if (depth == 0) out_.diagnostics.push_back("flattened a nested table into its cell");
        const auto& nested = std::get<CT_Tbl>(block.value);
        for (const auto& row : nested.rows) {
          for (const auto& c : row.cells) {
            std::string t = cell_text(c, depth + 1);
            if (!t.empty()) piece += (piece.empty() ? "" : " ") + t;
          }
        }
      }
      const auto b = piece.find_first_not_of(' ');
      if (b == std::string::npos) continue;
      piece = piece.substr(b, piece.find_last_not_of(' ') - b + 1);
      if (!out.empty()) out += "<br>";
      out += piece;
    }
    return out;
  }

  void table_block(const CT_Tbl& t) {
    std::vector<std::vector<std::string>> rows;
    std::size_t columns = 0;
    for (const auto& row : t.rows) {
      std::vector<std::string> cells;
      for (const auto& cell : row.cells) {
        // A cell that continues a vertical merge stays as an empty cell, so the cells to its right
        // keep their columns.
        const bool continued = cell.tc_pr && cell.tc_pr->v_merge_continue;
        cells.push_back(continued ? std::string() : cell_text(cell, 0));
        // A span of 3 gives the cell and two empty ones after it. The cap of 64 bounds how many
        // cells a single number in the file can create.
        const std::uint32_t span = cell.tc_pr && cell.tc_pr->grid_span ? std::min<std::uint32_t>(*cell.tc_pr->grid_span, 64) : 1;
        for (std::uint32_t s = 1; s < span; ++s) cells.emplace_back();
      }
      columns = std::max(columns, cells.size());
      rows.push_back(std::move(cells));
    }
    if (rows.empty() || columns == 0) return;
    start_block(false);
    auto line = [&](const std::vector<std::string>& cells) {
      std::string s = "|";
      // Short rows are filled up to the widest one: "a" and "b" in a table of three columns give
      // "| a | b |  |".
      for (std::size_t c = 0; c < columns; ++c) s += " " + (c < cells.size() ? cells[c] : std::string()) + " |";
      return s;
    };
    // A GFM table must have a header row, so the first row serves as one, whatever it holds.
    out_.markdown += line(rows[0]) + "\n|";
    for (std::size_t c = 0; c < columns; ++c) out_.markdown += " --- |";
    for (std::size_t r = 1; r < rows.size(); ++r) out_.markdown += "\n" + line(rows[r]);
  }

  // Notes are numbered 1, 2, ... in the order the text first cites them.
  std::size_t note_label(bool endnote, std::int32_t id) {
    // Citing footnote 7, endnote 2 and footnote 7 again gives 1, 2, 1. The flag is part of the key
    // because a footnote and an endnote may have the same id.
    auto [it, inserted] = note_labels_.try_emplace({endnote, id}, note_order_.size() + 1);
    if (inserted) note_order_.push_back({endnote, id});
    return it->second;
  }

  void notes_section() {
    // A note may cite another note, which then joins the end of the list.
    for (std::size_t i = 0; i < note_order_.size(); ++i) {
      // The pair is copied, not referenced: inline_text below may add to note_order_ and move its
      // storage.
      const auto [endnote, id] = note_order_[i];
      const auto& notes = endnote ? endnotes_ : footnotes_;
      const CT_FtnEdn* note = notes ? notes->get_by_id(id) : nullptr;
      // A cited note that does not exist gets no entry, but its number stays taken, so the others
      // still match their citations.
      if (!note) continue;
      std::string text;
      for (const auto& p : note->paragraphs) {
        std::string t = inline_text(p, std::nullopt, false);
        const auto b = t.find_first_not_of(" \t\n");
        if (b == std::string::npos) continue;
        t = t.substr(b, t.find_last_not_of(" \t\n") - b + 1);
        if (!text.empty()) text += "\n    ";
        text += t;
      }
      start_block(false);
      // `i + 1` is the label note_label gave when it put the note at index `i`.
      out_.markdown += fmt::format("[^{}]: {}", i + 1, text);
    }
  }

  const dovrex::Document& document_;
  const Options& options_;
  CT_Styles styles_;
  std::optional<dovrex::StyleSheet> sheet_;  // indexes styles_
  std::optional<CT_Numbering> numbering_;
  std::optional<CT_Footnotes> footnotes_, endnotes_;
  std::map<std::string, std::string> links_;
  std::map<std::string, std::string> image_targets_;
  std::set<std::string> assets_seen_;
  std::map<std::pair<bool, std::int32_t>, std::size_t> note_labels_;
  // Grows together with note_labels_: the note at index i has label i + 1.
  std::vector<std::pair<bool, std::int32_t>> note_order_;
  std::string drop_cap_;  // the text of drop caps waiting for their paragraph
  bool last_was_list_ = false;
  std::uint32_t last_list_ = 0;
  bool last_bullet_ = true;
  dovrex::NumberingState list_counters_;
  doc::ConvertedDocument out_;
  // The part of the markdown's capacity already charged, so that growth is not charged twice.
  std::size_t charged_output_ = 0;
};

}  // namespace

doc::Result<doc::ConvertedDocument> convert_document(const dovrex::Document& document, const Options& options) {
  return Converter(document, options).run();
}

// The opened document lives here until the conversion has returned, as the converter only refers
// to it.
doc::Result<doc::ConvertedDocument> convert_path(const std::filesystem::path& path, const Options& options) {
  auto document = dovrex::Document::open(path);
  if (!document) return std::unexpected(document.error());
  return convert_document(*document, options);
}

}  // namespace olv::dovrex_md
