/*
 * Turns the value records of one worksheet substream into cells, handing them to the visitor as
 * text in record order. The loop in visit_cells dispatches on record type and checks a record's
 * length before reading its fields. A formula with a text result spans two steps: its position is
 * remembered, and the cell is given once the STRING record arrives. The counts gathered on the way
 * let Visited::readable tell an empty sheet from an unreadable one.
 */
#include "document-page-renderer/quillet/xls_cells.h"

#include "document-page-renderer/quillet/workbook.h"

namespace quillet::sheets::biff {
namespace {

// A BIFF8 STRING record with the CONTINUE records a long text goes on in;
// BIFF5 and BIFF4 strings are short enough for one record.
std::optional<std::string> formula_string(const Record& r, SubstreamRecords& records, const Strings& strings) {
  if (!strings.biff8) return strings.counted(bytes(r.body), r.body.size(), 2);
  // next_continue takes the CONTINUE records here, so the main loop does not meet them. The blocks
  // stay separate because BIFF8 characters resumed in a new block start with a fresh flags byte.
  std::vector<std::string_view> blocks{r.body};
  while (auto c = records.next_continue()) blocks.push_back(c->body);
  return ContinuedStrings(std::move(blocks)).one();
}

}  // namespace

Visited visit_cells(SubstreamRecords& records, const CellStrings& s, CellVisitor& visitor) {
  Visited visited;
  auto give = [&](std::uint16_t row, std::uint16_t col, CellKind kind, std::string_view text) {
    ++visited.cells;
    visitor.cell(row, col, kind, text);
  };
  // Reads four bytes at p, so the record's length must be checked first.
  auto cell = [&](const unsigned char* p, CellKind kind, std::string_view text) { give(u16(p), u16(p + 2), kind, text); };
  // A formula's text comes in the STRING record after it.
  bool pending_string = false;
  std::uint16_t pending_row = 0, pending_col = 0;
  while (auto r = records.next()) {
    auto p = bytes(r->body);
    const std::size_t n = r->body.size();
    switch (r->type) {
      case 0x0203:  // NUMBER
        // Counted before the length check: a sheet of only truncated records ends with values but
        // no cells, and so is not readable.
        ++visited.values;
        if (n >= 14) cell(p, CellKind::number, number_text(read_f64(p + 6)));
        break;
      case 0x027E:  // RK
        ++visited.values;
        if (n >= 10) cell(p, CellKind::number, rk_text(read_u32(p + 6)));
        break;
      case 0x00BD: {  // MULRK
        ++visited.values;
        if (n < 6) break;
        std::uint16_t row = u16(p), col = u16(p + 2);
        // The last two bytes hold the closing column, not an entry. With n = 18 the offsets are 4
        // and 10, giving two cells in neighbouring columns. The check for n < 6 also keeps n - 2
        // from wrapping.
        for (std::size_t off = 4; off + 6 <= n - 2; off += 6, ++col)
          give(row, col, CellKind::number, rk_text(read_u32(p + off + 2)));
        break;
      }
      case 0x00FD:  // LABELSST
        ++visited.values;
        if (n >= 10) {
          std::uint32_t i = read_u32(p + 6);
          if (i < s.sst->size()) cell(p, CellKind::text, (*s.sst)[i]);
        }
        break;
      case 0x0204:    // LABEL
      case 0x00D6: {  // RSTRING: a label with formatting runs after its text
        ++visited.values;
        if (n < 8) break;
        if (auto text = s.strings->counted(p + 6, n - 6, 2)) cell(p, CellKind::text, *text);
        break;
      }
      case 0x0205:  // BOOLERR
        ++visited.values;
        if (n >= 8) {
          // p[7] says how to read p[6]: 0x07 is "#DIV/0!" when it is set, "true" when it is not.
          if (p[7]) cell(p, CellKind::error, error_text(p[6]));
          else cell(p, CellKind::boolean, p[6] ? "true" : "false");
        }
        break;
      case 0x0006:
      case 0x0406: {  // FORMULA with its cached result
        if (r->type != s.formula) break;
        ++visited.values;
        if (n < 14) break;
        // A new formula drops a text still awaited by an earlier one, so that a later STRING
        // cannot land in the wrong cell.
        pending_string = false;
        // 0xFFFF in the top two bytes of the eight-byte result marks something other than a
        // number, and p[6] then gives its kind.
        if (u16(p + 12) != 0xFFFF) {
          const bool zero = s.strings->biff8 && read_u32(p + 6) == 0 && read_u32(p + 10) == 0;
          cell(p, zero ? CellKind::zero_result : CellKind::number, number_text(read_f64(p + 6)));
        } else if (p[6] == 0) {
          pending_string = true;
          pending_row = u16(p);
          pending_col = u16(p + 2);
        } else if (p[6] == 1) {
          cell(p, CellKind::boolean, p[8] ? "true" : "false");
        } else if (p[6] == 2) {
          cell(p, CellKind::error, error_text(p[8]));
        } else if (p[6] == 3) {
          cell(p, s.strings->biff8 ? CellKind::empty_result : CellKind::text, "");
        }
        break;
      }
      case kString: {  // the text of the formula just read
        if (!pending_string) break;
        if (auto text = formula_string(*r, records, *s.strings)) {
          give(pending_row, pending_col, CellKind::text, *text);
          pending_string = false;
        }
        break;
      }
      default: break;
    }
  }
  visited.complete = !records.exhausted();
  return visited;
}

}  // namespace quillet::sheets::biff
