// A workbook's sheets as markdown tables, written row by row. The first pass
// over the cells finds each sheet's used range, so the header row and the
// width are known before the first line is written; the second writes the
// lines as the rows come. The cells of sheets that are not large are kept
// from the first pass in a compact form and written from there, so only a
// large sheet is read twice. A sheet whose rows come out of order (which no
// writer of these formats does) has its cells gathered and sorted.

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "document-page-renderer/quillet/sheets.h"
#include "document-page-renderer/quillet/workbook.h"

namespace quillet::sheets {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A sheet's cells as the first pass met them.
struct Kept {
  struct Cell {
    std::uint32_t row, col, size;
  };
  std::vector<Cell> cells;
  std::string text;

  std::size_t bytes() const { return cells.size() * sizeof(Cell) + text.size(); }
};

struct Extent {
  bool readable = false;
  bool ordered = true;  // no cell's row comes before the row of the cell before it
  std::uint32_t r0 = kNone, r1 = 0, c0 = kNone, c1 = 0;
  std::uint64_t cells = 0, text = 0;
};

class Measure final : public CellSink {
 public:
  Measure(std::size_t sheets, std::size_t kept_bytes)
      : extents(sheets), kept(sheets), begun_(sheets), whole_(sheets), kept_limit_(kept_bytes) {}

  bool begin(std::size_t sheet) override {
    if (sheet >= extents.size() || begun_[sheet]) return false;
    begun_[sheet] = true;
    sheet_ = sheet;
    current_ = {};
    last_row_ = 0;
    keeping_ = true;
    return true;
  }

  void cell(std::uint32_t row, std::uint32_t col, std::string_view text) override {
    Extent& e = current_;
    if (e.cells && row < last_row_) e.ordered = false;
    last_row_ = row;
    e.r0 = std::min(e.r0, row);
    e.r1 = std::max(e.r1, row);
    e.c0 = std::min(e.c0, col);
    e.c1 = std::max(e.c1, col);
    ++e.cells;
    e.text += text.size();
    if (!keeping_) return;
    Kept& k = kept[sheet_];
    if (kept_bytes_ + sizeof(Kept::Cell) + text.size() > kept_limit_) {
      // Too much to keep: the sheet is read again.
      kept_bytes_ -= k.bytes();
      k = {};
      keeping_ = false;
      return;
    }
    k.cells.push_back({row, col, static_cast<std::uint32_t>(text.size())});
    k.text += text;
    kept_bytes_ += sizeof(Kept::Cell) + text.size();
  }

  void end(bool readable) override {
    current_.readable = readable;
    if (readable) {
      extents[sheet_] = current_;
    } else {
      kept_bytes_ -= kept[sheet_].bytes();
      kept[sheet_] = {};
    }
    whole_[sheet_] = readable && keeping_;
  }

  // Whether all of the sheet's cells were kept.
  bool was_kept(std::size_t sheet) const { return whole_[sheet]; }

  std::vector<Extent> extents;
  std::vector<Kept> kept;

 private:
  std::vector<bool> begun_;
  std::vector<bool> whole_;
  bool keeping_ = true;
  std::size_t kept_limit_, kept_bytes_ = 0;
  std::size_t sheet_ = 0;
  std::uint32_t last_row_ = 0;
  Extent current_;
};

struct Plan {
  bool write = false;
  bool ordered = true;
  std::uint32_t c0 = 0;  // the first column
  std::uint64_t columns = 0;
  std::uint64_t bytes = 0;  // of its markdown, at most
};

// One gathered cell of a sheet whose rows come out of order.
struct Gathered {
  std::uint32_t row, col;
  std::size_t begin, size;
};

std::string budget_text(std::uint64_t budget) {
  if (budget % (std::uint64_t{1} << 30) == 0) return fmt::format("{} GiB", budget >> 30);
  if (budget % (std::uint64_t{1} << 20) == 0) return fmt::format("{} MiB", budget >> 20);
  return fmt::format("{} bytes", budget);
}

// The markdown size of every sheet with cells, charged to the call before
// anything is written.
Result<std::vector<Plan>> plan(const std::vector<std::string>& names, const std::vector<Extent>& extents,
                               CallContext& ctx) {
  using Wide = unsigned __int128;
  std::vector<Plan> plans(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Extent& e = extents[i];
    if (!e.readable || !e.cells) continue;
    const Wide columns = Wide{e.c1} - e.c0 + 1, rows = Wide{e.r1} - e.r0 + 1;
    // "## name\n\n", each row's bars and separators, the rule, the texts, "\n".
    Wide bytes = 5 + names[i].size() + rows * (3 * columns + 2) + (4 * columns + 2) + e.text + 1;
    Wide need = bytes;
    if (!e.ordered) need += Wide{e.cells} * sizeof(Gathered) + e.text;
    const std::uint64_t left = ctx.budget - std::min(ctx.budget, ctx.inflated);
    if (need > left) return std::unexpected(too_large(names[i], ctx.budget));
    ctx.charge(static_cast<std::uint64_t>(need));
    plans[i] = {true, e.ordered, e.c0, static_cast<std::uint64_t>(columns), static_cast<std::uint64_t>(bytes)};
  }
  return plans;
}

class Write final : public CellSink {
 public:
  Write(const std::vector<std::string>& names, std::vector<Plan> plans, std::string& out)
      : names_(names), plans_(std::move(plans)), out_(out), done_(plans_.size()), pending_(plans_.size()) {
    std::uint64_t total = 0;
    for (const auto& p : plans_) total += p.bytes;
    out_.reserve(total);
    advance();
  }

  bool begin(std::size_t sheet) override {
    if (sheet >= plans_.size() || !plans_[sheet].write || done_[sheet]) return false;
    sheet_ = sheet;
    plan_ = &plans_[sheet];
    target_ = sheet == next_ ? &out_ : &pending_[sheet];
    if (target_ != &out_) target_->reserve(plan_->bytes);
    mark_ = target_->size();
    header_written_ = false;
    have_row_ = false;
    empty_line_.clear();
    *target_ += "## " + names_[sheet] + "\n\n";
    return true;
  }

  void cell(std::uint32_t row, std::uint32_t col, std::string_view text) override {
    if (!plan_->ordered) {
      gathered_.push_back({row, col, gathered_text_.size(), text.size()});
      gathered_text_ += text;
      return;
    }
    add(row, col, text);
  }

  void end(bool readable) override {
    if (!plan_->ordered) {
      // Stable, so of two cells at one place the later still wins.
      std::stable_sort(gathered_.begin(), gathered_.end(), [](const Gathered& a, const Gathered& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
      });
      for (const auto& g : gathered_) add(g.row, g.col, std::string_view(gathered_text_).substr(g.begin, g.size));
      gathered_ = {};
      gathered_text_ = {};
    }
    if (have_row_) flush();
    if (readable) *target_ += "\n";
    else target_->resize(mark_);
    done_[sheet_] = true;
    advance();
  }

  // Sheets that were written ahead of one never begun.
  void finish() {
    for (; next_ < plans_.size(); ++next_) out_ += pending_[next_];
  }

 private:
  struct Entry {
    std::uint32_t col;
    std::size_t begin, size;
  };

  void add(std::uint32_t row, std::uint32_t col, std::string_view text) {
    if (have_row_ && row != row_) flush();
    if (!have_row_) {
      row_ = row;
      have_row_ = true;
    }
    if (!entries_.empty() && col <= entries_.back().col) {
      if (col == entries_.back().col) {
        // The same cell again: the later wins.
        row_text_.resize(entries_.back().begin);
        entries_.pop_back();
      } else {
        sorted_ = false;
      }
    }
    entries_.push_back({col, row_text_.size(), text.size()});
    row_text_ += text;
    // A row holds at most one cell per column; cells given again and again
    // are dropped before they pile up.
    if (!sorted_ && entries_.size() > 2 * plan_->columns + 16) compact();
  }

  // The row's cells sorted by column, the last of each column kept.
  void compact() {
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.col < b.col; });
    std::vector<Entry> kept;
    std::string text;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (i + 1 < entries_.size() && entries_[i + 1].col == entries_[i].col) continue;
      kept.push_back({entries_[i].col, text.size(), entries_[i].size});
      text.append(row_text_, entries_[i].begin, entries_[i].size);
    }
    entries_ = std::move(kept);
    row_text_ = std::move(text);
    sorted_ = true;
  }

  void flush() {
    std::string& out = *target_;
    if (!sorted_) compact();
    if (header_written_) {
      if (row_ - last_row_ > 1 && empty_line_.empty())
        append_line(empty_line_, plan_->columns, [](std::uint64_t) {});
      for (std::uint32_t r = last_row_ + 1; r < row_; ++r) out += empty_line_;
    }
    std::size_t k = 0;
    append_line(out, plan_->columns, [&](std::uint64_t i) {
      const Entry* hit = nullptr;
      while (k < entries_.size() && entries_[k].col == plan_->c0 + i) hit = &entries_[k++];
      if (hit) out.append(row_text_, hit->begin, hit->size);
    });
    if (!header_written_) {
      append_rule(out, plan_->columns);
      header_written_ = true;
    }
    last_row_ = row_;
    entries_.clear();
    row_text_.clear();
    sorted_ = true;
    have_row_ = false;
  }

  // Moves what is complete, in workbook order, to the output.
  void advance() {
    while (next_ < plans_.size() && (!plans_[next_].write || done_[next_])) {
      if (!pending_[next_].empty()) {
        out_ += pending_[next_];
        pending_[next_] = {};
      }
      ++next_;
    }
  }

  const std::vector<std::string>& names_;
  std::vector<Plan> plans_;
  std::string& out_;
  std::vector<bool> done_;
  std::vector<std::string> pending_;  // sheets written before those ahead of them
  std::size_t next_ = 0;              // the first sheet not yet in the output

  std::size_t sheet_ = 0;
  const Plan* plan_ = nullptr;
  std::string* target_ = nullptr;
  std::size_t mark_ = 0;
  bool header_written_ = false;
  std::string empty_line_;

  bool have_row_ = false, sorted_ = true;
  std::uint32_t row_ = 0, last_row_ = 0;
  std::vector<Entry> entries_;
  std::string row_text_;

  std::vector<Gathered> gathered_;
  std::string gathered_text_;
};

// A workbook whose text lies in sheets that cannot be read answers that,
// not an empty text: the refusal when no sheet has a table to write and some
// sheet could not be read.
std::optional<ParsingError> unread(const std::vector<std::string>& names, const std::vector<Extent>& extents,
                                   const std::vector<Plan>& plans) {
  if (std::any_of(plans.begin(), plans.end(), [](const Plan& p) { return p.write; })) return std::nullopt;
  std::size_t count = 0, first = 0;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!extents[i].readable && count++ == 0) first = i;
  if (count == 0) return std::nullopt;
  if (count == 1) return ParsingError::parse(fmt::format("sheet \"{}\" cannot be read", names[first]));
  return ParsingError::parse(fmt::format("{} sheets cannot be read, the first of them \"{}\"", count, names[first]));
}

}  // namespace

ParsingError too_large(std::string_view sheet, std::uint64_t budget) {
  return ParsingError::parse(fmt::format(
      "sheet \"{}\" is too large to convert: its table would take more than the {} a conversion may use", sheet,
      budget_text(budget)));
}

Result<std::string> write_tables(Workbook& book, CallContext& ctx, std::size_t kept_bytes) {
  const auto& names = book.names();
  Measure measure(names.size(), kept_bytes);
  const std::uint64_t before = ctx.inflated;
  if (auto r = book.pass(measure, ctx); !r) return std::unexpected(r.error());
  // The second pass reads the same bytes again; they are counted once, and
  // it may inflate no more than the first did.
  CallContext again;
  again.budget = ctx.inflated - before;
  again.archive_depth = ctx.archive_depth;
  auto plans = plan(names, measure.extents, ctx);
  if (!plans) return std::unexpected(plans.error());
  if (auto lost = unread(names, measure.extents, *plans)) return std::unexpected(*lost);
  std::string out;
  std::vector<bool> reread(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) reread[i] = (*plans)[i].write && !measure.was_kept(i);
  Write write(names, std::move(*plans), out);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (reread[i] || !write.begin(i)) continue;
    Kept kept = std::move(measure.kept[i]);
    std::size_t at = 0;
    for (const auto& c : kept.cells) {
      write.cell(c.row, c.col, std::string_view(kept.text).substr(at, c.size));
      at += c.size;
    }
    write.end(true);
  }
  if (std::find(reread.begin(), reread.end(), true) != reread.end())
    if (auto r = book.pass(write, again); !r) return std::unexpected(r.error());
  write.finish();
  return out;
}

}  // namespace quillet::sheets
