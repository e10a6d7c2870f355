// Legacy binary workbooks: the BIFF8 "Workbook" stream (Excel 97 and
// later) or the BIFF5 "Book" stream (Excel 5 and 95) inside a compound file,
// and the Excel 4.0 worksheet, a BIFF4 stream of its own whose value records
// are those of BIFF5 (but for the formula's number). Only what the cell texts
// need is read: sheet names, the shared strings, the references formulas
// make to other sheets, and the value records; formats do not matter since
// dates show as serials.

#include <algorithm>
#include <string>

#include "document-page-renderer/quillet/compound_file.h"
#include "document-page-renderer/quillet/workbook.h"
#include "document-page-renderer/quillet/xls_cells.h"
#include "document-page-renderer/quillet/xls_decrypt.h"
#include "document-page-renderer/quillet/xls_formula.h"
#include "document-page-renderer/quillet/xls_records.h"
#include "document-page-renderer/quillet/xls_strings.h"

namespace quillet::sheets::biff {
namespace {

struct Worksheet {
  std::string name;
  std::size_t position;  // among all the workbook's sheets
};

// One worksheet's cells into the sink, a formula whose writer left its result
// uncalculated given the value worked out for it.
class SheetCells final : public CellVisitor {
 public:
  SheetCells(CellSink& sink, UncachedTexts* uncached, std::size_t position, CallContext& ctx)
      : sink_(sink), uncached_(uncached), position_(position), ctx_(ctx) {}

  void cell(std::uint16_t row, std::uint16_t col, CellKind kind, std::string_view text) override {
    if ((kind == CellKind::zero_result || kind == CellKind::empty_result) && uncached_) {
      if (const std::string* worked_out = uncached_->text(position_, row, col, ctx_)) text = *worked_out;
    }
    sink_.cell(row, col, text);
  }

 private:
  CellSink& sink_;
  UncachedTexts* uncached_;
  std::size_t position_;
  CallContext& ctx_;
};

class XlsWorkbook final : public Workbook {
 public:
  XlsWorkbook(std::string stream, std::vector<Worksheet> worksheets, std::vector<std::uint32_t> offsets,
              std::vector<std::optional<std::uint32_t>> ref_sheets, std::vector<std::string> sst, Strings strings,
              std::uint16_t formula)
      : stream_(std::move(stream)), offsets_(std::move(offsets)), sst_(std::move(sst)), strings_(std::move(strings)),
        formula_(formula) {
    for (auto& w : worksheets) {
      names_.push_back(std::move(w.name));
      positions_.push_back(w.position);
    }
    if (strings_.biff8) uncached_.emplace(WorkbookCells{stream_, offsets_, std::move(ref_sheets), &sst_, &strings_});
  }

  Result<void> pass(CellSink& sink, CallContext& ctx) override {
    for (std::size_t i = 0; i < positions_.size(); ++i) {
      if (!sink.begin(i)) continue;
      sink.end(read_sheet(positions_[i], sink, ctx));
    }
    return {};
  }

 private:
  // False when the sheet's substream is not there, the call's budget ran
  // out, or none of its value records could be read.
  bool read_sheet(std::size_t position, CellSink& sink, CallContext& ctx) {
    const std::size_t offset = offsets_[position];
    if (offset >= stream_.size()) return false;
    Records records(stream_, offset);
    auto bof = records.next();
    if (!bof || (bof->type != kBof && bof->type != kBof4)) return false;
    SubstreamRecords own(records, ctx);
    SheetCells cells(sink, uncached_ ? &*uncached_ : nullptr, position, ctx);
    return visit_cells(own, CellStrings{&sst_, &strings_, formula_}, cells).readable();
  }

  std::string stream_;
  std::vector<std::size_t> positions_;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::string> sst_;
  Strings strings_;
  std::uint16_t formula_;
  std::optional<UncachedTexts> uncached_;
};

// Whether FILEPASS comes before the end of the stream's first substream:
// the records after it are encrypted.
bool has_filepass(std::string_view stream) {
  Records recs(stream);
  while (auto r = recs.next()) {
    if (r->type == kEof) return false;
    if (r->type == kFilepass) return true;
  }
  return false;
}

// The type of a BIFF4 file (its BOF's second field); nullopt for other content.
std::optional<std::uint16_t> biff4_type(std::string_view content) {
  auto bof = Records(content).next();
  if (!bof || bof->type != kBof4 || bof->body.size() < 4) return std::nullopt;
  return u16(bytes(bof->body) + 2);
}

// An Excel 4.0 file is one worksheet, its CODEPAGE among its own records,
// and names no sheet: it is called "Sheet1", as a new workbook's first sheet
// is. An Excel 4.0 workbook bundles sheets in a way not read here.
Opened open_biff4(std::string_view content) {
  const auto type = biff4_type(content);
  if (type == 0x0100) return std::unexpected(ParsingError::unsupported("Excel 4.0 workbooks are not supported"));
  if (type != 0x0010 || has_filepass(content)) return nullptr;
  Strings strings;
  strings.biff8 = false;
  Records recs(content);
  while (auto r = recs.next()) {
    if (r->type == kEof) break;
    if (r->type == 0x0042 && r->body.size() >= 2)  // CODEPAGE
      strings.charset = charset_of(u16(bytes(r->body)));
  }
  return std::make_unique<XlsWorkbook>(std::string(content), std::vector<Worksheet>{{"Sheet1", 0}},
                                       std::vector<std::uint32_t>{0}, std::vector<std::optional<std::uint32_t>>{},
                                       std::vector<std::string>{}, std::move(strings), 0x0406);
}

// A substream's type, as its BOF gives it (0x0010 a worksheet, 0x0020 a
// chart, 0x0040 a macro sheet); none when no BOF opens it at `offset`.
constexpr std::uint16_t kWorksheetType = 0x0010;
std::optional<std::uint16_t> substream_type(std::string_view stream, std::size_t offset) {
  if (offset >= stream.size()) return std::nullopt;
  auto bof = Records(stream, offset).next();
  if (!bof || bof->type != kBof || bof->body.size() < 4) return std::nullopt;
  return u16(bytes(bof->body) + 2);
}

struct WorkbookStream {
  std::string data;
  bool biff8;
};

// How many streams of the workbook's names are tried: a directory may name
// any number of them.
constexpr std::size_t kMaxCandidates = 16;

// The workbook stream: the root storage's "Workbook" (BIFF8) or "Book"
// (BIFF5), whatever else the file holds; an embedded object keeps streams
// of its own, a workbook among them, in a storage of its own. Elsewhere in
// the directory only when the root leads to neither. The first that opens
// as a workbook is taken.
std::optional<WorkbookStream> workbook_stream(const CompoundFile& cf) {
  constexpr std::string_view kNames[] = {"Workbook", "Book"};
  std::vector<std::size_t> candidates;
  for (auto name : kNames)
    if (auto entry = cf.root_entry(name)) candidates.push_back(*entry);
  for (auto name : kNames)
    for (std::size_t entry : cf.entries_named(name))
      if (std::find(candidates.begin(), candidates.end(), entry) == candidates.end()) candidates.push_back(entry);
  if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
  for (std::size_t entry : candidates) {
    auto data = cf.stream(entry);
    if (!data) continue;
    auto bof = Records(*data).next();
    if (!bof || bof->type != kBof || bof->body.size() < 2) continue;
    // BIFF8, or BIFF5 (0x0500; a chart object's own writer sets bits of
    // the low byte too).
    const std::uint16_t version = u16(bytes(bof->body));
    if (version == 0x0600 || (version & 0xFF00) == 0x0500) return WorkbookStream{std::move(*data), version == 0x0600};
  }
  return std::nullopt;
}

Opened open_compound(const CompoundFile& cf) {
  auto stream = workbook_stream(cf);
  if (!stream || decrypt_default(stream->data, stream->biff8) == Encryption::protected_) return nullptr;
  Strings strings;
  strings.biff8 = stream->biff8;
  std::vector<Worksheet> worksheets;
  std::vector<std::uint32_t> offsets;
  std::vector<std::string> sst;
  // Formulas name other sheets through EXTERNSHEET entries, each a range of
  // sheets in a workbook a SUPBOOK record names: this one, or another.
  struct Entry {
    std::uint16_t book, first, last;
  };
  std::vector<Entry> entries;
  std::size_t books = 0;
  std::optional<std::size_t> this_book;
  Records recs(stream->data);
  recs.next();  // BOF
  while (auto r = recs.next()) {
    auto p = bytes(r->body);
    const std::size_t n = r->body.size();
    if (r->type == kEof) break;
    if (r->type == 0x0042 && n >= 2 && !strings.biff8) {  // CODEPAGE
      strings.charset = charset_of(u16(p));
    } else if (r->type == kBoundsheet && n >= 7) {
      offsets.push_back(read_u32(p));
      // Worksheets only, not charts or macros; told by the substream's own
      // BOF, since a writer may give the record another type than the
      // substream has. One whose BOF cannot be read is taken at its word.
      const auto type = substream_type(stream->data, offsets.back());
      if (type ? *type != kWorksheetType : p[5] != 0) continue;
      if (auto name = strings.counted(p + 6, n - 6, 1)) worksheets.push_back({std::move(*name), offsets.size() - 1});
    } else if (r->type == 0x00FC && strings.biff8) {  // SST and its CONTINUE records
      std::vector<std::string_view> blocks{r->body};
      while (auto c = recs.peek()) {
        if (c->type != kContinue) break;
        blocks.push_back(recs.next()->body);
      }
      ContinuedStrings(std::move(blocks)).table(sst);  // a damaged table keeps the strings read so far
    } else if (r->type == 0x01AE && strings.biff8) {  // SUPBOOK
      if (n == 4 && u16(p + 2) == 0x0401) this_book = books;
      ++books;
    } else if (r->type == 0x0017 && strings.biff8 && n >= 2) {  // EXTERNSHEET
      for (std::size_t k = 0, count = u16(p); k < count && 2 + 6 * (k + 1) <= n; ++k)
        entries.push_back({u16(p + 2 + 6 * k), u16(p + 4 + 6 * k), u16(p + 6 + 6 * k)});
    }
  }
  // Sheets that are all charts (or macros): the file is not answered as
  // an empty workbook, nor as one of no format.
  if (worksheets.empty() && !offsets.empty()) {
    return std::unexpected(ParsingError::parse("the workbook holds no worksheet"));
  }
  std::vector<std::optional<std::uint32_t>> ref_sheets;
  for (const auto& e : entries) {
    const bool here = this_book && e.book == *this_book && e.first == e.last && e.first < offsets.size();
    ref_sheets.push_back(here ? std::optional<std::uint32_t>(e.first) : std::nullopt);
  }
  return std::make_unique<XlsWorkbook>(std::move(stream->data), std::move(worksheets), std::move(offsets),
                                       std::move(ref_sheets), std::move(sst), std::move(strings), kFormula);
}

}  // namespace
}  // namespace quillet::sheets::biff

namespace quillet::sheets {

Opened open_xls(std::string_view content, CallContext&) {
  auto cf = CompoundFile::open(content);
  if (!cf) return biff::open_biff4(content);
  return biff::open_compound(*cf);
}

bool xls_password_protected(std::string_view content) {
  auto cf = CompoundFile::open(content);
  if (!cf) return biff::biff4_type(content) && biff::has_filepass(content);
  auto stream = biff::workbook_stream(*cf);
  return stream && biff::decrypt_default(stream->data, stream->biff8) == biff::Encryption::protected_;
}

}  // namespace quillet::sheets
