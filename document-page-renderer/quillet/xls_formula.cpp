#include "document-page-renderer/quillet/xls_formula.h"

#include <span>
#include <unordered_set>

#include "document-page-renderer/quillet/workbook.h"
#include "document-page-renderer/quillet/xls_cells.h"
#include "document-page-renderer/quillet/xls_records.h"

namespace quillet::sheets::biff {
namespace {

constexpr std::uint16_t kShrfmla = 0x04BC;
constexpr std::uint16_t kConcatenate = 336;
// A cell holds at most 32,767 characters, counted as the spreadsheet
// programs count them (a character beyond the 16-bit range counts two): a
// longer text worked out is no value.
constexpr std::size_t kMaxChars = 32767;
// A formula is worked out when the formulas below it, it included, stand at
// most this many deep: a value depends on the cell's precedents alone.
constexpr int kMaxDepth = 32;

// The characters of UTF-8 text as a cell counts them.
std::size_t cell_chars(std::string_view text) {
  std::size_t chars = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++chars;
    if (c >= 0xF0) ++chars;
  }
  return chars;
}

std::uint64_t cell_key(std::size_t sheet, std::uint16_t row, std::uint16_t col) {
  return static_cast<std::uint64_t>(sheet) << 32 | static_cast<std::uint64_t>(row) << 16 | col;
}
std::size_t sheet_of(std::uint64_t key) { return static_cast<std::size_t>(key >> 32); }

struct Value {
  enum class Kind : std::uint8_t { empty, number, text, boolean, error, unknown } kind = Kind::empty;
  std::string text;  // as the cell shows it
};

Value unknown() { return {Value::Kind::unknown, {}}; }

// The steps of a formula, in its order (operands before their operator).
struct Op {
  enum class Kind : std::uint8_t { value, ref, concat } kind;
  std::uint32_t args = 0;  // concat: how many operands
  std::uint64_t cell = 0;  // ref
  Value value;
};

struct Program {
  std::vector<Op> ops;
  bool computable = true;  // made of the steps above only
  bool textual = false;    // its last step can only make text
};

// Functions that return text, by their number in the function table.
bool text_function(std::uint16_t f) {
  switch (f) {
    case 13:   // DOLLAR
    case 14:   // FIXED
    case 30:   // REPT
    case 31:   // MID
    case 48:   // TEXT
    case 111:  // CHAR
    case 112:  // LOWER
    case 113:  // UPPER
    case 114:  // PROPER
    case 115:  // LEFT
    case 116:  // RIGHT
    case 118:  // TRIM
    case 119:  // REPLACE
    case 120:  // SUBSTITUTE
    case 130:  // T
    case 162:  // CLEAN
    case kConcatenate: return true;
  }
  return false;
}

// Where a formula stands, for the references in it: in a shared formula
// their relative parts are offsets from that cell.
struct Place {
  std::size_t sheet;
  std::uint16_t row, col;
  bool shared;
};

// A reference's row and column field.
std::uint64_t referenced(std::size_t sheet, const unsigned char* p, const Place& at, bool relative) {
  std::uint16_t row = u16(p);
  const std::uint16_t field = u16(p + 2);
  std::uint16_t col = field & 0x3FFF;
  if (relative) {
    if (field & 0x8000) row = static_cast<std::uint16_t>(at.row + row);
    if (field & 0x4000) col = static_cast<std::uint16_t>((at.col + static_cast<std::int8_t>(field & 0xFF)) & 0xFF);
  }
  return cell_key(sheet, row, col);
}

// The steps of a BIFF8 token array. A token of a kind not read here makes the
// formula not computable; one whose size is not known also ends the reading,
// so the formula's last step is not known either.
Program compile(std::string_view rgce, const Place& at, const WorkbookCells& book) {
  Program prog;
  auto p = bytes(rgce);
  const std::size_t n = rgce.size();
  std::size_t i = 0;
  auto value = [&](Value::Kind kind, std::string text) {
    prog.ops.push_back({Op::Kind::value, 0, 0, {kind, std::move(text)}});
  };
  auto stop = [&prog] {
    prog.computable = false;
    prog.textual = false;
    return prog;
  };
  while (i < n) {
    const unsigned char token = p[i++];
    const std::size_t left = n - i;
    std::size_t size = 0;
    bool makes_text = false, keeps = false;
    switch (token) {
      case 0x17: {  // a string: its count, option byte and characters
        if (left < 2) return stop();
        size = 2 + std::size_t{p[i]} * (p[i + 1] & 1 ? 2 : 1);
        auto text = book.strings->read(p + i + 1, left - 1, p[i]);
        if (!text || size > left) return stop();
        value(Value::Kind::text, std::move(*text));
        makes_text = true;
        break;
      }
      case 0x1E:  // an integer
        size = 2;
        if (left >= size) value(Value::Kind::number, std::to_string(u16(p + i)));
        break;
      case 0x1F:  // a number
        size = 8;
        if (left >= size) value(Value::Kind::number, number_text(read_f64(p + i)));
        break;
      case 0x1D:  // a boolean
        size = 1;
        if (left >= size) value(Value::Kind::boolean, p[i] ? "TRUE" : "FALSE");
        break;
      case 0x1C:  // an error
        size = 1;
        if (left >= size) value(Value::Kind::error, error_text(p[i]));
        break;
      case 0x24:
      case 0x44:
      case 0x64:  // a reference in the formula's sheet
      case 0x2C:
      case 0x4C:
      case 0x6C:  // the same, relative to the cell (shared formulas)
        size = 4;
        if (left >= size)
          prog.ops.push_back({Op::Kind::ref, 0, referenced(at.sheet, p + i, at, (token & 0x0F) == 0x0C), {}});
        break;
      case 0x3A:
      case 0x5A:
      case 0x7A: {  // a reference in a sheet an EXTERNSHEET entry names
        size = 6;
        if (left < size) break;
        const std::uint16_t entry = u16(p + i);
        if (entry >= book.ref_sheets.size() || !book.ref_sheets[entry]) {
          prog.computable = false;
          break;
        }
        prog.ops.push_back({Op::Kind::ref, 0, referenced(*book.ref_sheets[entry], p + i + 2, at, at.shared), {}});
        break;
      }
      case 0x08:  // &
        prog.ops.push_back({Op::Kind::concat, 2, 0, {}});
        makes_text = true;
        break;
      case 0x15:  // parentheses
        keeps = true;
        break;
      case 0x19: {  // an attribute: spaces and the like keep the step before
        if (left < 3) return stop();
        const unsigned char what = p[i];
        size = what & 0x04 ? 3 + 2 * (std::size_t{u16(p + i + 1)} + 1) : 3;
        if (what & ~0x41) prog.computable = false;
        else keeps = true;
        break;
      }
      case 0x21:
      case 0x41:
      case 0x61:  // a function of a fixed number of operands
        size = 2;
        if (left >= size) {
          makes_text = text_function(u16(p + i) & 0x7FFF);
          prog.computable = false;
        }
        break;
      case 0x22:
      case 0x42:
      case 0x62: {  // a function of a given number of operands
        size = 3;
        if (left < size) break;
        const std::uint16_t f = u16(p + i + 1) & 0x7FFF;
        makes_text = text_function(f);
        if (f == kConcatenate) prog.ops.push_back({Op::Kind::concat, p[i] & 0x7Fu, 0, {}});
        else prog.computable = false;
        break;
      }
      case 0x16:  // a missing operand
        prog.computable = false;
        break;
      default:
        if (token >= 0x03 && token <= 0x14) {  // the other operators
          prog.computable = false;
          break;
        }
        // Operand tokens of any class (0x20, 0x40 or 0x60 added), by size.
        switch (token >= 0x20 ? (token & 0x1F) | 0x20 : token) {
          case 0x23:  // name
          case 0x2A:  // reference error
            size = 4;
            break;
          case 0x25:  // area
          case 0x2B:  // area error
          case 0x2D:  // relative area
            size = 8;
            break;
          case 0x39:  // external name
          case 0x3C:  // 3-D reference error
            size = 6;
            break;
          case 0x3B:  // 3-D area
          case 0x3D:  // 3-D area error
            size = 10;
            break;
          default: return stop();
        }
        prog.computable = false;
    }
    if (size > left) return stop();
    i += size;
    if (!keeps) prog.textual = makes_text;
  }
  return prog;
}

// The text of the operands joined, as & joins them; past a cell's
// characters, no value.
Value joined(std::span<const Value> operands) {
  Value out{Value::Kind::text, {}};
  std::size_t chars = 0;
  for (const auto& v : operands) {
    switch (v.kind) {
      case Value::Kind::unknown:
      case Value::Kind::error: return v;
      default: break;
    }
    chars += cell_chars(v.text);
    if (chars > kMaxChars) return unknown();
    out.text += v.text;
  }
  return out;
}

// The formulas to work out and the cells they name, found in two reads of
// the workbook: one for the formulas, one for the cells they name.
class Resolver final : public CellVisitor {
 public:
  Resolver(const WorkbookCells& book, CallContext& ctx) : book_(book), ctx_(ctx) {}

  // Every formula with a placeholder result, and every shared formula's tokens.
  bool find_formulas() {
    for (std::size_t sheet = 0; sheet < book_.sheet_offsets.size(); ++sheet) {
      auto records = substream(sheet);
      if (!records) continue;
      while (auto r = records->next()) {
        auto p = bytes(r->body);
        const std::size_t n = r->body.size();
        if (r->type == kFormula && n >= 22 && UncachedTexts::placeholder(r->body)) {
          const std::string_view rgce = r->body.substr(22, std::min<std::size_t>(u16(p + 20), n - 22));
          if (!ctx_.charge(rgce.size())) return false;
          formulas_.emplace(cell_key(sheet, u16(p), u16(p + 2)), std::string(rgce));
        } else if (r->type == kShrfmla && n >= 10) {
          const std::string_view rgce = r->body.substr(10, std::min<std::size_t>(u16(p + 8), n - 10));
          if (!ctx_.charge(rgce.size())) return false;
          shared_.emplace(cell_key(sheet, u16(p), p[4]), std::string(rgce));
        }
      }
      if (records->exhausted()) return false;
    }
    return true;
  }

  bool empty() const { return formulas_.empty(); }

  // Each formula's steps, then the cells they name that are not such formulas.
  bool read_named_cells() {
    for (const auto& [key, rgce] : formulas_) {
      const Place at{sheet_of(key), static_cast<std::uint16_t>(key >> 16), static_cast<std::uint16_t>(key), false};
      auto p = bytes(rgce);
      if (rgce.size() == 5 && p[0] == 0x01) {  // a cell of a shared formula, named by its first cell
        auto it = shared_.find(cell_key(at.sheet, u16(p + 1), u16(p + 3) & 0xFF));
        programs_.emplace(key, it == shared_.end() ? Program{{}, false, false}
                                                   : compile(it->second, {at.sheet, at.row, at.col, true}, book_));
      } else {
        programs_.emplace(key, compile(rgce, at, book_));
      }
    }
    std::unordered_set<std::size_t> sheets;
    for (const auto& [key, program] : programs_) {
      if (!program.computable) continue;
      for (const auto& op : program.ops) {
        if (op.kind != Op::Kind::ref || programs_.contains(op.cell)) continue;
        named_.emplace(op.cell, Value{});
        sheets.insert(sheet_of(op.cell));
      }
    }
    for (std::size_t sheet : sheets) {
      auto records = substream(sheet);
      if (!records) continue;
      reading_ = sheet;
      const CellStrings strings{book_.sst, book_.strings, kFormula};
      if (!visit_cells(*records, strings, *this).complete) return false;
    }
    return true;
  }

  void cell(std::uint16_t row, std::uint16_t col, CellKind kind, std::string_view text) override {
    auto it = named_.find(cell_key(reading_, row, col));
    if (it == named_.end()) return;
    static constexpr Value::Kind kinds[] = {Value::Kind::number, Value::Kind::text, Value::Kind::boolean,
                                            Value::Kind::error, Value::Kind::number, Value::Kind::text};
    // & writes booleans as the spreadsheet programs show them.
    if (kind == CellKind::boolean) text = text == "true" ? "TRUE" : "FALSE";
    it->second = {kinds[static_cast<int>(kind)], std::string(text)};
  }

  // The values of the formulas that work out, as the cells show them; those
  // of the formulas that can only make text but do not work out, empty.
  void texts(std::unordered_map<std::uint64_t, std::string>& out) {
    for (const auto& [key, program] : programs_) {
      const Value& v = value_of(key);
      switch (v.kind) {
        case Value::Kind::boolean: out.emplace(key, v.text == "TRUE" ? "true" : "false"); break;
        case Value::Kind::empty: break;
        case Value::Kind::unknown:
          if (program.textual) out.emplace(key, std::string());
          break;
        default: out.emplace(key, v.text);
      }
    }
  }

 private:
  // A formula worked out: its value and its depth (capped past kMaxDepth).
  struct Worked {
    Value value;
    int depth;
  };

  std::optional<SubstreamRecords> substream(std::size_t sheet) {
    const std::size_t offset = book_.sheet_offsets[sheet];
    Records records(book_.stream, offset);
    auto bof = records.next();
    if (!bof || bof->type != kBof) return std::nullopt;
    return SubstreamRecords(records, ctx_);
  }

  // A formula's value, its precedents worked out first without recursion
  // (a chain may be thousands long). Each formula's depth is that of its
  // longest chain of formulas below it, itself included; past kMaxDepth, or
  // in a loop, it has no value. So a cell's value depends on its precedents
  // alone, never on where the working out began.
  const Value& value_of(std::uint64_t key) {
    static const Value kEmpty;
    if (!programs_.contains(key)) {
      auto it = named_.find(key);
      return it == named_.end() ? kEmpty : it->second;
    }
    if (auto done = results_.find(key); done != results_.end()) return done->second.value;
    std::vector<std::uint64_t> path{key};
    working_.insert(key);
    while (!path.empty()) {
      const std::uint64_t at = path.back();
      const Program& program = programs_.find(at)->second;
      std::optional<std::uint64_t> next;
      if (program.computable) {
        for (const auto& op : program.ops) {
          if (op.kind != Op::Kind::ref || !programs_.contains(op.cell) || results_.contains(op.cell)) continue;
          // One on the path names this one in turn: a loop, worked out below as none.
          if (working_.contains(op.cell)) continue;
          next = op.cell;
          break;
        }
      }
      if (next) {
        working_.insert(*next);
        path.push_back(*next);
        continue;
      }
      results_.emplace(at, evaluate(program));
      working_.erase(at);
      path.pop_back();
    }
    return results_.find(key)->second.value;
  }

  // With the formulas the program names worked out, or on the path (a loop).
  Worked evaluate(const Program& program) {
    if (!program.computable) return {unknown(), 1};
    int depth = 1;
    for (const auto& op : program.ops) {
      if (op.kind != Op::Kind::ref || !programs_.contains(op.cell)) continue;
      auto done = results_.find(op.cell);
      depth = std::max(depth, done == results_.end() ? kMaxDepth + 1 : std::min(done->second.depth + 1, kMaxDepth + 1));
    }
    if (depth > kMaxDepth) return {unknown(), depth};
    std::vector<Value> stack;
    for (const auto& op : program.ops) {
      switch (op.kind) {
        case Op::Kind::value: stack.push_back(op.value); break;
        case Op::Kind::ref: stack.push_back(value_of(op.cell)); break;
        case Op::Kind::concat: {
          if (op.args == 0 || stack.size() < op.args) return {unknown(), depth};
          Value v = joined(std::span(stack).last(op.args));
          stack.resize(stack.size() - op.args);
          if (!ctx_.charge(v.text.size())) return {unknown(), depth};
          stack.push_back(std::move(v));
          break;
        }
      }
    }
    return {stack.size() == 1 ? std::move(stack.back()) : unknown(), depth};
  }

  const WorkbookCells& book_;
  CallContext& ctx_;
  std::unordered_map<std::uint64_t, std::string> formulas_, shared_;
  std::unordered_map<std::uint64_t, Program> programs_;
  std::unordered_map<std::uint64_t, Value> named_;
  std::unordered_map<std::uint64_t, Worked> results_;
  std::unordered_set<std::uint64_t> working_;
  std::size_t reading_ = 0;
};

}  // namespace

bool UncachedTexts::placeholder(std::string_view formula) {
  if (formula.size() < 14) return false;
  auto p = bytes(formula);
  return (read_u32(p + 6) == 0 && read_u32(p + 10) == 0) || (p[6] == 3 && u16(p + 12) == 0xFFFF);
}

const std::string* UncachedTexts::text(std::size_t sheet, std::uint16_t row, std::uint16_t col, CallContext& ctx) {
  if (!resolved_) resolve(ctx);
  auto it = texts_.find(cell_key(sheet, row, col));
  return it == texts_.end() ? nullptr : &it->second;
}

// Run once; a budget that runs out leaves every placeholder standing.
void UncachedTexts::resolve(CallContext& ctx) {
  resolved_ = true;
  Resolver resolver(book_, ctx);
  if (!resolver.find_formulas() || resolver.empty() || !resolver.read_named_cells()) return;
  resolver.texts(texts_);
}

}  // namespace quillet::sheets::biff
