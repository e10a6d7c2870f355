// OpenDocument spreadsheets: the tables of content.xml, read with the pull
// reader as it inflates, on every pass.

#include <algorithm>
#include <charconv>

#include "document-page-renderer/quillet/archive_reader.h"
#include "document-page-renderer/quillet/workbook.h"
#include "document-page-renderer/quillet/xml_part.h"
#include "platform/url/utf8.h"

namespace quillet::sheets {
namespace {

using xml::EventKind;

// Row groups nest, and so do spans; past this depth their content is left out.
constexpr std::size_t kMaxNesting = 64;

std::uint64_t count_attr(const xml::Event& e, std::string_view name) {
  std::uint64_t n = 1;
  if (auto v = xml::get_attr(e, name)) {
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc{}) n = 1;
  }
  return std::max<std::uint64_t>(n, 1);
}

bool is_row_group(std::string_view n) {
  return n == "table:table-header-rows" || n == "table:table-rows" || n == "table:table-row-group";
}

// The text of a cell's value as its value type says; nullopt for a cell
// without one. A string's text is gathered from its paragraphs afterwards.
std::optional<std::string> typed_value(const xml::Event& cell, bool& is_string) {
  std::string type = xml::get_attr(cell, "office:value-type").value_or("");
  is_string = false;
  if (type == "float" || type == "percentage" || type == "currency") {
    std::string raw = xml::get_attr(cell, "office:value").value_or("");
    double d = 0;
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), d);
    if (ec != std::errc{}) return std::nullopt;
    return number_text(d);
  }
  if (type == "date") return xml::get_attr(cell, "office:date-value").value_or("");
  if (type == "time") return xml::get_attr(cell, "office:time-value").value_or("");
  if (type == "boolean") {
    std::string b = xml::get_attr(cell, "office:boolean-value").value_or("");
    return std::string(b == "true" || b == "1" ? "true" : "false");
  }
  if (type == "string") {
    is_string = true;
    return std::string();
  }
  return std::nullopt;
}

// Hands the cells of the spreadsheet's tables to the sink, table by table.
// Repeated empty cells only move the column; repeated values are written out,
// at most `limit` cells in all.
class TableCells {
 public:
  // With `names`, the tables' names are gathered as they are met.
  TableCells(CellSink& sink, std::uint64_t limit, std::vector<std::string>* names)
      : sink_(sink), limit_(limit), names_(names) {}

  bool spreadsheet() const { return spine_.reached(); }

  // Ends a table left open by content that stopped being well-formed.
  void abandon() {
    if (in_table_) sink_.end(false);
    in_table_ = false;
  }
  // The table whose cells passed the limit, if any.
  std::optional<std::size_t> over() const { return over_; }

  void operator()(const xml::Event& e, std::size_t at) {
    if (over_ || !spine_.inside(e, at)) return;
    if (at == 4) return table(e);
    if (!in_table_) return;
    if (e.kind == EventKind::End && at == chain_ && chain_ > 4) {
      --chain_;
      return;
    }
    if (e.kind == EventKind::Start && at == chain_ + 1 && is_row_group(e.name) && chain_ - 4 < kMaxNesting) {
      ++chain_;
      return;
    }
    if (at == chain_ + 1 && e.name == "table:table-row" && e.kind != EventKind::Text) return row(e);
    if (!in_row_) return;
    if (at == row_depth_ + 1 && e.kind != EventKind::Text &&
        (e.name == "table:table-cell" || e.name == "table:covered-table-cell"))
      return cell(e);
    if (in_string_) paragraph(e, at);
  }

 private:
  struct Run {
    std::uint64_t col, repeat;
    std::string text;
  };

  void table(const xml::Event& e) {
    if (e.kind == EventKind::End) {
      if (in_table_) sink_.end(true);
      in_table_ = false;
      return;
    }
    if (e.kind == EventKind::Text || e.name != "table:table") return;
    const std::size_t sheet = tables_++;
    if (names_) names_->push_back(olv::url::sanitize_utf8(xml::get_attr(e, "table:name").value_or("")));
    if (e.kind == EventKind::Empty) {
      if (sink_.begin(sheet)) sink_.end(true);
      return;
    }
    in_table_ = sink_.begin(sheet);
    chain_ = 4;
    row_ = 0;
  }

  void row(const xml::Event& e) {
    if (e.kind == EventKind::End) {
      emit_row();
      in_row_ = false;
      return;
    }
    row_repeat_ = count_attr(e, "table:number-rows-repeated");
    runs_.clear();
    col_ = 0;
    row_depth_ = chain_ + 1;
    in_row_ = true;
    if (e.kind == EventKind::Empty) row(xml::Event{EventKind::End});
  }

  void cell(const xml::Event& e) {
    if (e.kind == EventKind::End) {
      finish_cell();
      return;
    }
    repeat_ = count_attr(e, "table:number-columns-repeated");
    bool is_string = false;
    value_ = e.name == "table:table-cell" ? typed_value(e, is_string) : std::nullopt;
    in_string_ = is_string;
    paragraphs_ = 0;
    if (e.kind == EventKind::Empty) finish_cell();
  }

  // Inside a string cell: its text:p children, joined by line feeds; within
  // them text, spaces, tabs and line breaks, to a bounded depth.
  void paragraph(const xml::Event& e, std::size_t at) {
    const std::size_t cell_depth = row_depth_ + 1;
    if (at == cell_depth + 1 && e.kind != EventKind::Text) {
      if (e.name != "text:p") return;
      if (e.kind != EventKind::End && paragraphs_++) *value_ += '\n';
      in_p_ = e.kind == EventKind::Start;
      skip_below_ = 0;
      return;
    }
    if (!in_p_ || at <= cell_depth + 1) return;
    const std::size_t level = at - (cell_depth + 1);  // the paragraph's children are level 1
    if (skip_below_ && at > skip_below_) return;
    if (e.kind == EventKind::End) {
      if (at == skip_below_) skip_below_ = 0;
      return;
    }
    if (e.kind == EventKind::Text) {
      *value_ += e.text;
      return;
    }
    if (e.name == "text:s") {
      value_->append(static_cast<std::size_t>(std::min<std::uint64_t>(count_attr(e, "text:c"), 1u << 16)), ' ');
      if (e.kind == EventKind::Start) skip_below_ = at;
    } else if (e.name == "text:tab") {
      *value_ += '\t';
      if (e.kind == EventKind::Start) skip_below_ = at;
    } else if (e.name == "text:line-break") {
      *value_ += '\n';
      if (e.kind == EventKind::Start) skip_below_ = at;
    } else if (e.kind == EventKind::Start && level > kMaxNesting) {
      skip_below_ = at;
    }
  }

  void finish_cell() {
    if (value_) runs_.push_back({col_, repeat_, std::move(*value_)});
    col_ += repeat_;
    value_.reset();
    in_string_ = in_p_ = false;
  }

  void emit_row() {
    if (!runs_.empty()) {
      for (std::uint64_t k = 0; k < row_repeat_ && row_ + k <= UINT32_MAX; ++k)
        for (const auto& run : runs_)
          for (std::uint64_t j = 0; j < run.repeat && run.col + j <= UINT32_MAX; ++j) {
            if (++emitted_ > limit_) {
              over_ = tables_ - 1;
              return;
            }
            sink_.cell(static_cast<std::uint32_t>(row_ + k), static_cast<std::uint32_t>(run.col + j), run.text);
          }
    }
    row_ += row_repeat_;
  }

  CellSink& sink_;
  std::uint64_t limit_, emitted_ = 0;
  std::vector<std::string>* names_;
  std::optional<std::size_t> over_;
  FirstPath spine_{"office:document-content", "office:body", "office:spreadsheet"};
  bool in_table_ = false, in_row_ = false, in_string_ = false, in_p_ = false;
  std::size_t tables_ = 0;
  std::size_t chain_ = 4;  // depth of the innermost row group rows are read from (the table's own depth first)
  std::size_t row_depth_ = 0, skip_below_ = 0;
  std::uint64_t row_ = 0, row_repeat_ = 1, col_ = 0, repeat_ = 1;
  std::optional<std::string> value_;
  std::size_t paragraphs_ = 0;
  std::vector<Run> runs_;
};

// content.xml through `cells` as it inflates; false when the package has
// none or it is not well-formed. The budget running out is an error.
Result<bool> read_content(std::string_view content, CallContext& ctx, TableCells& cells) {
  auto zip = ArchiveReader::open(content, ArchiveReader::Format::Zip);
  if (!zip) return false;
  for (;;) {
    auto entry = zip->next();
    if (!entry || !*entry) return false;
    if ((*entry)->name != "content.xml") continue;
    std::optional<ParsingError> failure;
    xml::Reader reader(entry_source(*zip, ctx, failure), {.character_data = true});
    auto read = walk(reader, cells);
    if (failure && over_budget(*failure)) return std::unexpected(*failure);
    if (!read) cells.abandon();
    return read.has_value();
  }
}

class OdsWorkbook final : public Workbook {
 public:
  OdsWorkbook(std::string_view content, std::vector<std::string> names, std::uint64_t limit, std::uint64_t budget)
      : content_(content), limit_(limit), budget_(budget) {
    names_ = std::move(names);
  }

  Result<void> pass(CellSink& sink, CallContext& ctx) override {
    TableCells cells(sink, limit_, nullptr);
    auto read = read_content(content_, ctx, cells);
    if (!read) return std::unexpected(read.error());
    if (auto table = cells.over()) return std::unexpected(too_large(names_[*table], budget_));
    return {};
  }

 private:
  std::string_view content_;
  std::uint64_t limit_, budget_;
};

}  // namespace

Opened open_ods(std::string_view content, CallContext& ctx) {
  auto mimetype = read_zip_part(content, "mimetype", ctx);
  if (!mimetype) return over_budget(mimetype.error()) ? Opened(std::unexpected(mimetype.error())) : nullptr;
  if (*mimetype && (*mimetype)->find("spreadsheet") == std::string::npos) return nullptr;
  // Through once for the tables' names, wanting no cells; the bytes count
  // once, in the first pass.
  struct NoCells final : CellSink {
    bool begin(std::size_t) override { return false; }
    void cell(std::uint32_t, std::uint32_t, std::string_view) override {}
    void end(bool) override {}
  } none;
  std::vector<std::string> names;
  TableCells scan(none, 0, &names);
  CallContext uncounted = ctx;
  auto read = read_content(content, uncounted, scan);
  if (!read) return std::unexpected(read.error());
  if (!*read || !scan.spreadsheet()) return nullptr;
  // Each written cell takes at least the three bytes of its separator.
  return std::make_unique<OdsWorkbook>(content, std::move(names), ctx.budget / 3, ctx.budget);
}

}  // namespace quillet::sheets
