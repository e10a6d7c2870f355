#pragma once

// The cells of one worksheet substream of a legacy binary workbook, in the
// order its value records hold them, each already written as text. Only the
// worksheet's own records give cells: a substream nested in it is passed over.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document-page-renderer/quillet/xls_records.h"
#include "document-page-renderer/quillet/xls_strings.h"

namespace quillet::sheets::biff {

// What the cells' texts draw on.
struct CellStrings {
  const std::vector<std::string>* sst = nullptr;
  const Strings* strings = nullptr;
  std::uint16_t formula = kFormula;  // the FORMULA record's type: 0x0406 in BIFF4
};

enum class CellKind : std::uint8_t {
  number,
  text,
  boolean,
  error,
  // A BIFF8 formula's result as a writer that did not calculate it leaves
  // it: the number 0 (the field all zero), or an empty text.
  zero_result,
  empty_result
};

class CellVisitor {
 public:
  virtual void cell(std::uint16_t row, std::uint16_t col, CellKind kind, std::string_view text) = 0;

 protected:
  ~CellVisitor() = default;
};

// What a visit met: whether the substream was read to its end (not cut by
// the call's budget), its value records, and the cells they gave (a string
// index past the table, or a label that cannot be read, gives none).
struct Visited {
  bool complete = true;
  std::uint64_t values = 0, cells = 0;
  // Value records of which none gave a cell make a sheet this reader cannot
  // read, not an empty one.
  bool readable() const { return complete && (cells > 0 || values == 0); }
};

// Visits the cells of the substream whose BOF `records` has just read.
Visited visit_cells(SubstreamRecords& records, const CellStrings& strings, CellVisitor& visitor);

}  // namespace quillet::sheets::biff
