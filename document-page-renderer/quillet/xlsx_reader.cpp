// Office Open XML workbooks. The package relationships name the workbook
// part, its relationships the sheets and the shared strings. Worksheets are
// read as they inflate, once per pass, so a sheet of millions of cells costs
// its markdown and a few blocks of XML, never a tree of it.

#include <charconv>
#include <map>
#include <set>

#include "document-page-renderer/quillet/archive_reader.h"
#include "document-page-renderer/quillet/package.h"
#include "document-page-renderer/quillet/workbook.h"
#include "document-page-renderer/quillet/xml_part.h"
#include "platform/url/utf8.h"

namespace quillet::sheets {
namespace {

using xml::EventKind;

constexpr xml::Options kCells{.character_data = true};

// The shared string table, one text after another.
class SharedStrings {
 public:
  void add(std::string_view text) {
    text_ += text;
    ends_.push_back(text_.size());
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    std::size_t begin = i ? ends_[i - 1] : 0;
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

// The text of a rich string (a shared string item or a cell's inline
// string) held by an element at `depth`: its own x:t children and those of
// its runs, white space and all, but not its phonetic runs.
class RichText {
 public:
  explicit RichText(std::size_t depth) : depth_(depth) {}

  // An event whose element, or text, sits at `at`.
  void on(const xml::Event& e, std::size_t at) {
    switch (e.kind) {
      case EventKind::Start:
        if (at == depth_ + 1 && e.name == "x:r") run_ = true;
        else if (e.name == "x:t" && (at == depth_ + 1 || (at == depth_ + 2 && run_))) in_t_ = at;
        break;
      case EventKind::End:
        if (at == in_t_) in_t_ = 0;
        else if (at == depth_ + 1) run_ = false;
        break;
      case EventKind::Text:
        if (in_t_ && at == in_t_ + 1) text += e.text;
        break;
      default: break;
    }
  }

  std::string text;

 private:
  std::size_t depth_;
  bool run_ = false;
  std::size_t in_t_ = 0;  // depth of the x:t being read
};

std::optional<std::uint64_t> leading_number(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{}) return std::nullopt;
  return v;
}

// Hands a worksheet's cells to the sink as its rows go by. Only the first
// x:sheetData of an x:worksheet holds cells; a value cell without x:v holds
// none.
class WorksheetCells {
 public:
  WorksheetCells(const SharedStrings& shared, CellSink& sink) : shared_(shared), sink_(sink) {}

  void operator()(const xml::Event& e, std::size_t at) {
    if (!data_.inside(e, at)) return;
    if (at == 3) return row(e);
    if (!in_row_) return;
    if (at == 4) return cell(e);
    if (!in_cell_) return;
    if (at == 5 && e.name == "x:v" && e.kind != EventKind::Text) {
      if (e.kind == EventKind::Start && !has_v_) in_v_ = true;
      else if (e.kind == EventKind::End) in_v_ = false;
      has_v_ = true;
      return;
    }
    if (at == 6 && in_v_ && e.kind == EventKind::Text) {
      value_ += e.text;
      return;
    }
    if (at == 5 && e.name == "x:is" && e.kind != EventKind::Text) {
      if (e.kind == EventKind::Start && !inline_) inline_.emplace(5);
      else if (e.kind == EventKind::End) inline_done_ = true;
      return;
    }
    if (inline_ && !inline_done_) inline_->on(e, at);
  }

  // Whether the sheet can be read: it holds no value cells, or some of
  // them gave their text (a shared string the strings part lacks, a
  // number that is none, gives nothing).
  bool readable() const { return read_ > 0 || values_ == 0; }

 private:
  void row(const xml::Event& e) {
    if (e.kind == EventKind::End) {
      in_row_ = false;
      return;
    }
    if (e.kind != EventKind::Start && e.kind != EventKind::Empty) return;
    if (e.name != "x:row") return;
    std::uint32_t r = next_row_;
    if (auto attr = xml::get_attr(e, "r")) {
      auto n = leading_number(*attr);
      if (n && *n >= 1 && *n <= std::uint64_t{UINT32_MAX}) r = static_cast<std::uint32_t>(*n - 1);
    }
    row_ = r;
    next_row_ = r + 1;
    next_col_ = 0;
    in_row_ = e.kind == EventKind::Start;
  }

  void cell(const xml::Event& e) {
    if (e.kind == EventKind::End) {
      if (in_cell_) finish();
      in_cell_ = false;
      return;
    }
    if ((e.kind != EventKind::Start && e.kind != EventKind::Empty) || e.name != "x:c") return;
    col_ = next_col_;
    if (auto ref = xml::get_attr(e, "r"))
      if (auto pos = parse_a1(*ref)) col_ = pos->first;
    next_col_ = col_ + 1;
    type_ = xml::get_attr(e, "t").value_or("");
    value_.clear();
    has_v_ = in_v_ = inline_done_ = false;
    inline_.reset();
    if (e.kind == EventKind::Empty) finish();
    else in_cell_ = true;
  }

  void finish() {
    if (type_ == "inlineStr") return give(inline_ ? std::string_view(inline_->text) : "");
    if (!has_v_) return;
    ++values_;
    if (type_ == "s") {
      auto i = leading_number(value_);
      if (i && *i < shared_.size()) give(shared_[*i]);
    } else if (type_ == "b") {
      give(value_ == "1" ? "true" : "false");
    } else if (type_ == "str" || type_ == "e" || type_ == "d") {
      give(value_);
    } else {
      double d = 0;
      auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), d);
      if (ec == std::errc{}) give(number_text(d));
    }
  }

  void give(std::string_view text) {
    ++read_;
    sink_.cell(row_, col_, text);
  }

  const SharedStrings& shared_;
  CellSink& sink_;
  std::uint64_t values_ = 0, read_ = 0;
  FirstPath data_{"x:worksheet", "x:sheetData"};
  bool in_row_ = false, in_cell_ = false;
  std::uint32_t row_ = 0, next_row_ = 0, col_ = 0, next_col_ = 0;
  std::string type_, value_;
  bool has_v_ = false, in_v_ = false, inline_done_ = false;
  std::optional<RichText> inline_;
};

class XlsxWorkbook final : public Workbook {
 public:
  XlsxWorkbook(std::string_view content, std::vector<std::string> names, std::map<std::string, std::size_t> parts,
               SharedStrings shared)
      : content_(content), parts_(std::move(parts)), shared_(std::move(shared)) {
    names_ = std::move(names);
  }

  // The sheet parts in the order the package stores them.
  Result<void> pass(CellSink& sink, CallContext& ctx) override {
    auto zip = ArchiveReader::open(content_, ArchiveReader::Format::Zip);
    if (!zip) return {};
    std::set<std::string> done;
    for (;;) {
      auto entry = zip->next();
      if (!entry || !*entry) return {};
      auto part = parts_.find(package::part_key((*entry)->name));
      if (part == parts_.end() || !done.insert(part->first).second || !sink.begin(part->second)) continue;
      std::optional<ParsingError> failure;
      xml::Reader reader(entry_source(*zip, ctx, failure), kCells);
      WorksheetCells cells(shared_, sink);
      auto read = walk(reader, cells);
      if (failure && over_budget(*failure)) return std::unexpected(*failure);
      sink.end(read.has_value() && cells.readable());
    }
  }

 private:
  std::string_view content_;
  std::map<std::string, std::size_t> parts_;  // sheet part's key -> the first sheet that names it
  SharedStrings shared_;
};

// The shared strings as the part inflates; a damaged part keeps those read
// before the damage (their places are right), and the cells that name the
// others give nothing.
Result<void> read_shared_strings(ArchiveReader& zip, CallContext& ctx, SharedStrings& shared) {
  std::optional<ParsingError> failure;
  xml::Reader reader(entry_source(zip, ctx, failure), kCells);
  FirstPath table{"x:sst"};
  std::optional<RichText> item;
  auto read = walk(reader, [&](const xml::Event& e, std::size_t at) {
    if (!table.inside(e, at)) return;
    if (at == 2 && e.name == "x:si") {
      if (e.kind == EventKind::Start) {
        item.emplace(2);
      } else if (e.kind == EventKind::Empty) {
        shared.add("");
      } else if (e.kind == EventKind::End && item) {
        shared.add(item->text);
        item.reset();
      }
      return;
    }
    if (item) item->on(e, at);
  });
  if (failure && over_budget(*failure)) return std::unexpected(*failure);
  return {};
}

struct SheetEntry {
  std::string name;
  std::string rel_id;
};

// The sheets the workbook part lists, in order; nullopt when it is not
// well-formed or not a SpreadsheetML workbook (a binary workbook's part,
// which the reader takes for text, is not).
std::optional<std::vector<SheetEntry>> read_sheet_list(std::string_view text) {
  std::vector<SheetEntry> sheets;
  xml::Reader reader(text);
  FirstPath list{"x:workbook", "x:sheets"};
  bool workbook = false;
  auto read = walk(reader, [&](const xml::Event& e, std::size_t at) {
    if (at == 1 && e.kind != EventKind::Text && e.name == "x:workbook") workbook = true;
    if (!list.inside(e, at) || at != 3 || e.kind == EventKind::End || e.kind == EventKind::Text || e.name != "x:sheet")
      return;
    sheets.push_back({olv::url::sanitize_utf8(xml::get_attr(e, "name").value_or("")),
                      xml::get_attr(e, "r:id").value_or("")});
  });
  if (!read || !workbook) return std::nullopt;
  return sheets;
}

}  // namespace

Opened open_xlsx(std::string_view content, CallContext& ctx) {
  auto rels = package::read_parts(content, [](std::string_view n) { return n.ends_with(".rels"); }, ctx);
  if (!rels) return over_budget(rels.error()) ? Opened(std::unexpected(rels.error())) : nullptr;
  auto found = package::find_workbook(*rels, "xl/workbook.xml", "sharedStrings.xml");
  if (!found) return nullptr;
  const std::string& book_part = found->book;
  const std::string& shared_part = found->shared_strings;

  // The workbook part whole, the shared strings as they inflate.
  auto zip = ArchiveReader::open(content, ArchiveReader::Format::Zip);
  if (!zip) return nullptr;
  std::optional<std::string> book_text;
  SharedStrings shared;
  bool shared_read = false;
  for (;;) {
    auto entry = zip->next();
    if (!entry) return nullptr;
    if (!*entry) break;
    const std::string name = package::part_key((*entry)->name);
    if (name == book_part && !book_text) {
      auto data = zip->read(ctx);
      if (!data) return over_budget(data.error()) ? Opened(std::unexpected(data.error())) : nullptr;
      book_text = std::move(*data);
    } else if (name == shared_part && !shared_read) {
      shared_read = true;
      if (auto r = read_shared_strings(*zip, ctx, shared); !r) return std::unexpected(r.error());
    }
  }
  if (!book_text) return nullptr;
  auto list = read_sheet_list(*book_text);
  if (!list) return nullptr;

  std::vector<std::string> names;
  std::map<std::string, std::size_t> parts;
  for (auto& sheet : *list) {
    // A part named by two sheets is read for the first of them.
    if (auto t = found->parts.find(sheet.rel_id); t != found->parts.end()) parts.emplace(t->second, names.size());
    names.push_back(std::move(sheet.name));
  }
  return std::make_unique<XlsxWorkbook>(content, std::move(names), std::move(parts), std::move(shared));
}

}  // namespace quillet::sheets
