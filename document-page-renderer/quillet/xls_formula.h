#pragma once

// A writer that saves formulas it never calculated leaves a placeholder as
// their result: a program converting a file without recalculating it keeps
// the number 0 for a formula whose value is text, and no text; a program
// that writes formulas without a calculator of its own, an empty text for
// every formula. Every spreadsheet program recalculates on opening and shows
// the value. The value of such a formula is worked out here when the formula
// is made of text and number literals, references to cells and
// concatenation (the & operator, CONCATENATE), shared formulas included.
// Any other formula keeps its placeholder, but one whose last step can only
// make text (a string, a concatenation, a text function) shows no text
// rather than a number it cannot have.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document-page-renderer/quillet/context.h"
#include "document-page-renderer/quillet/xls_strings.h"

namespace quillet::sheets::biff {

// What a BIFF8 workbook's formulas may name: its sheets and its strings.
struct WorkbookCells {
  std::string_view stream;
  std::vector<std::uint32_t> sheet_offsets;              // by position, every sheet's substream
  std::vector<std::optional<std::uint32_t>> ref_sheets;  // by EXTERNSHEET entry, the sheet it names here
  const std::vector<std::string>* sst = nullptr;
  const Strings* strings = nullptr;
};

class UncachedTexts {
 public:
  // Whether a BIFF8 FORMULA record's result is a placeholder: all zero bytes
  // (the number 0), or the mark of an empty text.
  static bool placeholder(std::string_view formula);

  explicit UncachedTexts(WorkbookCells book) : book_(std::move(book)) {}

  // The value of the formula at the cell, whose record holds a placeholder,
  // as the cell shows it; nullptr when the placeholder stands. The first call
  // reads the workbook for every such formula and the cells they name.
  const std::string* text(std::size_t sheet, std::uint16_t row, std::uint16_t col, CallContext& ctx);

 private:
  void resolve(CallContext& ctx);

  WorkbookCells book_;
  bool resolved_ = false;
  std::unordered_map<std::uint64_t, std::string> texts_;
};

}  // namespace quillet::sheets::biff
