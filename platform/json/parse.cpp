/*
 * Turns JSON text into trees with one recursive-descent template, Parser, whose builder argument
 * decides what a value becomes: a Value, a DocNode with offsets, or nothing. The public functions
 * at the end pick a builder and limits, then run one parse over a borrowed text. Inside, value()
 * dispatches on the first byte, and array() and object() call back into it, sharing the cursor i_
 * and the depth left. For an unwanted member of a pruned parse, object() lends cursor, depth and
 * scratch buffer to a skipping parser. The first failure ends the run and travels up as
 * std::unexpected.
 */
#include "platform/json/parse.h"
#include "platform/json/parse_bounded.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "platform/json/detail/chars.h"
#include "platform/json/detail/document.h"
#include "platform/json/detail/utf8.h"

namespace olv::json {
namespace {

// The end-of-text codes differ by what was being read: `[1` ends while parsing a list, `[1,` while
// parsing a value and `{"a"` while parsing an object.
enum class Code {
  eof_while_parsing_list,
  eof_while_parsing_object,
  eof_while_parsing_string,
  eof_while_parsing_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_some_ident,
  expected_some_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character_while_parsing_string,
  key_must_be_a_string,
  lone_leading_surrogate_in_hex_escape,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit_exceeded,
  too_many_values,
};

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// at a code added without a text.
std::string_view code_text(Code code) {
  switch (code) {
    case Code::eof_while_parsing_list: return "EOF while parsing a list";
    case Code::eof_while_parsing_object: return "EOF while parsing an object";
    case Code::eof_while_parsing_string: return "EOF while parsing a string";
    case Code::eof_while_parsing_value: return "EOF while parsing a value";
    case Code::expected_colon: return "expected `:`";
    case Code::expected_list_comma_or_end: return "expected `,` or `]`";
    case Code::expected_object_comma_or_end: return "expected `,` or `}`";
    case Code::expected_some_ident: return "expected ident";
    case Code::expected_some_value: return "expected value";
    case Code::invalid_escape: return "invalid escape";
    case Code::invalid_number: return "invalid number";
    case Code::number_out_of_range: return "number out of range";
    case Code::invalid_unicode_code_point: return "invalid unicode code point";
    case Code::control_character_while_parsing_string:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::key_must_be_a_string: return "key must be a string";
    case Code::lone_leading_surrogate_in_hex_escape: return "lone leading surrogate in hex escape";
    case Code::trailing_comma: return "trailing comma";
    case Code::trailing_characters: return "trailing characters";
    case Code::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case Code::recursion_limit_exceeded: return "recursion limit exceeded";
    case Code::too_many_values: return "too many values";
  }
  return "invalid JSON";
}

// Builds a Value tree; objects keep the last of repeated keys.
struct ValueBuilder {
  using Out = Value;
  // Read at compile time by the parser: true makes values count against values_left_, gives keys
  // and strings storage of their own, and lets object() prune.
  static constexpr bool kBuilds = true;
  static Value null(std::size_t, std::size_t) { return Value(nullptr); }
  static Value boolean(bool b, std::size_t, std::size_t) { return Value(b); }
  static Value u64(std::uint64_t v, std::size_t, std::size_t) { return Value(v); }
  static Value i64(std::int64_t v, std::size_t, std::size_t) { return Value(v); }
  static Value f64(double v, std::size_t, std::size_t) { return Value(v); }
  static Value string(std::string&& s, std::size_t, std::size_t) { return Value(std::move(s)); }
  static Value array(std::size_t) { return Value::array(); }
  // Dereferences get_ptr() unchecked, so the target must have been made by array(); put() relies
  // on object() in the same way.
  static void push(Value& array, Value&& item) { array.get_ptr<Value::array_t*>()->push_back(std::move(item)); }
  static void finish(Value&, std::size_t) {}
  static Value object(std::size_t) { return Value::object(); }
  static void put(Value& object, std::string&& key, std::size_t, Value&& item) {
    (*object.get_ptr<Value::object_t*>())[std::move(key)] = std::move(item);
  }
};

// Builds a document tree with offsets; objects keep every member.
struct DocBuilder {
  using Out = detail::DocNode;
  static constexpr bool kBuilds = true;
  // The offsets form a half-open range: in `[12]` the number has begin 1 and end 3. A string's
  // range includes its quotes, a number's its minus sign.
  static detail::DocNode scalar(Kind kind, std::size_t begin, std::size_t end) {
    detail::DocNode n;
    n.kind = kind;
    n.begin = begin;
    n.end = end;
    return n;
  }
  static detail::DocNode null(std::size_t b, std::size_t e) { return scalar(Kind::null, b, e); }
  static detail::DocNode boolean(bool v, std::size_t b, std::size_t e) {
    auto n = scalar(Kind::boolean, b, e);
    n.number.boolean = v;
    return n;
  }
  static detail::DocNode u64(std::uint64_t v, std::size_t b, std::size_t e) {
    auto n = scalar(Kind::unsigned_integer, b, e);
    n.number.u64 = v;
    return n;
  }
  static detail::DocNode i64(std::int64_t v, std::size_t b, std::size_t e) {
    auto n = scalar(Kind::negative_integer, b, e);
    n.number.i64 = v;
    return n;
  }
  static detail::DocNode f64(double v, std::size_t b, std::size_t e) {
    auto n = scalar(Kind::floating, b, e);
    n.number.f64 = v;
    return n;
  }
  static detail::DocNode string(std::string&& s, std::size_t b, std::size_t e) {
    auto n = scalar(Kind::string, b, e);
    n.text = std::move(s);
    return n;
  }
  // The end is unknown at the opening bracket, so begin fills its place until finish() sets the
  // offset just past the closing one.
  static detail::DocNode array(std::size_t b) { return scalar(Kind::array, b, b); }
  static void push(detail::DocNode& array, detail::DocNode&& item) { array.items.push_back(std::move(item)); }
  static void finish(detail::DocNode& n, std::size_t end) { n.end = end; }
  static detail::DocNode object(std::size_t b) { return scalar(Kind::object, b, b); }
  // key_pos is where the parser stood after the key and any blanks, which is the colon: 4 in
  // `{"a":1}`.
  static void put(detail::DocNode& object, std::string&& key, std::size_t key_pos, detail::DocNode&& item) {
    object.members.push_back(detail::DocMember{std::move(key), key_pos, std::move(item)});
  }
};

// Checks a value exactly as the others do but builds nothing: the members a
// pruned parse drops.
struct SkipBuilder {
  // An empty result type lets array() and object() keep one code path for the three builders.
  // There is no string() here because value() reads skipped strings into the scratch buffer and
  // returns Out{} itself.
  struct Out {};
  static constexpr bool kBuilds = false;
  static Out null(std::size_t, std::size_t) { return {}; }
  static Out boolean(bool, std::size_t, std::size_t) { return {}; }
  static Out u64(std::uint64_t, std::size_t, std::size_t) { return {}; }
  static Out i64(std::int64_t, std::size_t, std::size_t) { return {}; }
  static Out f64(double, std::size_t, std::size_t) { return {}; }
  static Out array(std::size_t) { return {}; }
  static void push(Out&, Out&&) {}
  static void finish(Out&, std::size_t) {}
  static Out object(std::size_t) { return {}; }
  // The key refers to the scratch buffer, which strings inside the member's value have overwritten
  // by now, so its content must not be used here.
  static void put(Out&, std::string&&, std::size_t, Out&&) {}
};

using detail::hex_value;
using detail::is_blank;
using detail::is_digit;

// Recursive descent over the text. Failures point where the reading stopped:
// error() just after the last byte taken, peek_error() at the byte looked at.
template <class B>
class Parser {
 public:
  using Out = typename B::Out;
  explicit Parser(std::string_view text) : s_(text) {}
  // Objects keep only the members under `keep`; the others are checked and
  // skipped without being built.
  Parser(std::string_view text, std::span<const std::string_view> keep) : s_(text), keep_(keep), prunes_(true) {}
  // Builds at most `max_values` values.
  Parser(std::string_view text, std::size_t max_values) : s_(text), values_left_(max_values) {}
  Parser(const Parser&) = delete;  // scratch_ may point into this object
  Parser& operator=(const Parser&) = delete;

  // Reads one value, then insists that only blanks follow: `1 2` fails at column 3.
  Result<Out> parse_root() {
    auto v = value();
    if (!v) return v;
    skip_blanks();
    if (i_ < s_.size()) return std::unexpected(peek_error(Code::trailing_characters));
    return v;
  }

  // A root array read element by element: each one goes to `f` as soon as it
  // is built. The checks and failures are parse()'s; a root of another kind
  // comes back built (pruned) for the caller to describe.
  template <class F>
  Result<std::optional<Out>> parse_root_elements(F&& f) {
    skip_blanks();
    // parse_root() starts again from this same byte, so an empty text still gets the ordinary
    // end-of-text error.
    if (at_end() || s_[i_] != '[') {
      auto v = parse_root();
      if (!v) return std::unexpected(v.error());
      return std::optional<Out>(std::move(*v));
    }
    // Opening the root through enter() uses up one level, so nested values meet the same depth
    // limit as in array().
    if (auto st = enter(); !st) return std::unexpected(st.error());
    for (bool first = true;; first = false) {
      auto more = next_item(first, ']', Code::eof_while_parsing_list, Code::expected_list_comma_or_end);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // The item lives for one pass of the loop, so the built values held here at a time are those
      // of a single element.
      auto item = value();
      if (!item) return std::unexpected(item.error());
      f(std::move(*item));
    }
    ++i_;
    ++remaining_depth_;
    skip_blanks();
    if (i_ < s_.size()) return std::unexpected(peek_error(Code::trailing_characters));
    // An empty optional tells the caller that the root was an array and was read to its end.
    return std::optional<Out>();
  }

 private:
  // object() uses the private constructor and the i_ of Parser<SkipBuilder>, which as another
  // specialization is a separate class.
  template <class>
  friend class Parser;

  // A skipper continuing at `at` with the depth left and the owner's scratch
  // buffer, so skipped strings cost no allocation.
  Parser(std::string_view text, std::size_t at, int remaining_depth, std::string* scratch)
      : s_(text), i_(at), remaining_depth_(remaining_depth), scratch_(scratch) {}

  // Compares the decoded key, so a name written with escapes in the text still matches `keep`.
  bool drops(std::string_view key) const {
    return prunes_ && std::find(keep_.begin(), keep_.end(), key) == keep_.end();
  }

  Error error_at(Code code, std::size_t offset) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < offset; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    return Error(std::string(code_text(code)), line, offset - line_start);
  }
  Error error(Code code) const { return error_at(code, i_); }
  // Counts the byte at i_ as read, but stops at the text's length so that a failure at the end
  // does not point past it. An empty text therefore gives column 0.
  Error peek_error(Code code) const { return error_at(code, std::min(s_.size(), i_ + 1)); }

  bool at_end() const { return i_ >= s_.size(); }
  void skip_blanks() {
    std::size_t i = i_;  // a local: the text's bytes could alias i_
    while (i < s_.size() && is_blank(s_[i])) ++i;
    i_ = i;
  }

  // Skips blanks before the value and leaves i_ just past its last byte; blanks after it are the
  // caller's business.
  Result<Out> value() {
    skip_blanks();
    if (at_end()) return std::unexpected(peek_error(Code::eof_while_parsing_value));
    // The budget is charged when a value starts, so an array is paid for before its items: `[1,2]`
    // costs three. Keys cost nothing.
    if constexpr (B::kBuilds) {
      if (values_left_ == 0) return std::unexpected(peek_error(Code::too_many_values));
      --values_left_;
    }
    const std::size_t begin = i_;
    switch (s_[i_]) {
      case 'n':
        ++i_;
        if (auto st = ident("ull"); !st) return std::unexpected(st.error());
        return B::null(begin, i_);
      case 't':
        ++i_;
        if (auto st = ident("rue"); !st) return std::unexpected(st.error());
        return B::boolean(true, begin, i_);
      case 'f':
        ++i_;
        if (auto st = ident("alse"); !st) return std::unexpected(st.error());
        return B::boolean(false, begin, i_);
      case '-':
        ++i_;
        // begin still points at the minus sign, which matters because to_double() takes the sign
        // from the literal itself.
        return number(begin, false);
      case '"': {
        ++i_;
        if constexpr (!B::kBuilds) {
          // string() appends to the buffer and checks the whole of it, so the previous string must
          // go first.
          scratch_->clear();
          if (auto st = string(*scratch_); !st) return std::unexpected(st.error());
          return Out{};
        } else {
          std::string text;
          if (auto st = string(text); !st) return std::unexpected(st.error());
          return B::string(std::move(text), begin, i_);
        }
      }
      case '[':
        return array(begin);
      case '{':
        return object(begin);
      default:
        if (is_digit(s_[i_])) return number(begin, true);
        return std::unexpected(peek_error(Code::expected_some_value));
    }
  }

  // Takes a byte before comparing it, so the reported position includes the mismatch. It does not
  // look past the word: in `nullx` the null is accepted, and the x is refused by the code that
  // reads on.
  Status ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return std::unexpected(error(Code::eof_while_parsing_value));
      if (s_[i_++] != expected) return std::unexpected(error(Code::expected_some_ident));
    }
    return {};
  }

  // Decrements first and fails on zero, so starting from 128, 127 levels can be open at once. The
  // caller must raise remaining_depth_ again after the closing bracket; failure paths skip that
  // because the parse is over. i_ moves only on success, which keeps the error at the bracket.
  Status enter() {
    if (--remaining_depth_ == 0) return std::unexpected(peek_error(Code::recursion_limit_exceeded));
    ++i_;
    return {};
  }

  // Moves to the next item of an array or object: false at its closing
  // bracket, true on the item's first byte (after the comma between items).
  Result<bool> next_item(bool first, char close, Code eof, Code comma_or_end) {
    skip_blanks();
    if (at_end()) return std::unexpected(peek_error(eof));
    // The closing bracket is not consumed; the callers step over it themselves.
    if (s_[i_] == close) return false;
    // No comma is due before the first item, so a stray one, as in `[,1]`, is left for the caller
    // to refuse as a bad value or key.
    if (first) return true;
    if (s_[i_] != ',') return std::unexpected(peek_error(comma_or_end));
    ++i_;
    skip_blanks();
    if (at_end()) return std::unexpected(peek_error(Code::eof_while_parsing_value));
    // Without this look past the comma, `[1,]` would reach value() and be reported as "expected
    // value".
    if (s_[i_] == close) return std::unexpected(peek_error(Code::trailing_comma));
    return true;
  }

  Result<Out> array(std::size_t begin) {
    if (auto st = enter(); !st) return std::unexpected(st.error());
    Out out = B::array(begin);
    for (bool first = true;; first = false) {
      auto more = next_item(first, ']', Code::eof_while_parsing_list, Code::expected_list_comma_or_end);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto item = value();
      if (!item) return item;
      B::push(out, std::move(*item));
    }
    ++i_;
    ++remaining_depth_;
    B::finish(out, i_);
    return out;
  }

  Result<Out> object(std::size_t begin) {
    if (auto st = enter(); !st) return std::unexpected(st.error());
    Out out = B::object(begin);
    for (bool first = true;; first = false) {
      auto more = next_item(first, '}', Code::eof_while_parsing_object, Code::expected_object_comma_or_end);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (s_[i_] != '"') return std::unexpected(peek_error(Code::key_must_be_a_string));
      ++i_;
      std::string own_key;
      // A building parser needs a key that survives value(), since nested objects read keys of
      // their own. A skipping one shares the scratch buffer and may lose the key, which its put()
      // ignores.
      std::string& key = B::kBuilds ? own_key : *scratch_;
      key.clear();
      if (auto st = string(key); !st) return std::unexpected(st.error());
      skip_blanks();
      const std::size_t key_pos = i_;
      if (at_end()) return std::unexpected(peek_error(Code::eof_while_parsing_object));
      if (s_[i_] != ':') return std::unexpected(peek_error(Code::expected_colon));
      ++i_;
      if constexpr (B::kBuilds) {
        if (drops(key)) {
          // The skipper gets the same depth left, so it fails on nesting where a full parse would.
          // On success only its cursor is copied back: it counted depth on its own copy.
          Parser<SkipBuilder> skipper(s_, i_, remaining_depth_, scratch_);
          if (auto skipped = skipper.value(); !skipped) return std::unexpected(skipped.error());
          i_ = skipper.i_;
          continue;
        }
      }
      auto item = value();
      if (!item) return item;
      B::put(out, std::move(key), key_pos, std::move(*item));
    }
    ++i_;
    ++remaining_depth_;
    B::finish(out, i_);
    return out;
  }

  // After the opening quote; leaves i_ after the closing one.
  Status string(std::string& out) {
    // The scan works on locals: the text's bytes could alias i_ otherwise,
    // forcing a store and a reload per byte.
    const char* const text = s_.data();
    const std::size_t size = s_.size();
    std::size_t i = i_;
    std::size_t start = i;
    std::uint64_t high_bits = 0;
    for (;;) {
      // Whole words first, then single bytes up to the one that ends the run. The word step runs
      // again after each escape, since a long plain run may follow.
      i = skip_plain_words(i, high_bits);
      unsigned char c = 0;
      while (i < size) {
        c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        high_bits |= c;
        ++i;
      }
      // The local must be written back here, because error() and escape() work from i_.
      i_ = i;
      if (i >= size) return std::unexpected(error(Code::eof_while_parsing_string));
      out.append(text + start, i - start);
      i_ = ++i;
      if (c == '"') {
        // Escapes only add well-formed sequences; raw bytes need a look when any is above ASCII.
        if ((high_bits & 0x8080808080808080ull) != 0 && !detail::is_valid_utf8(out)) {
          return std::unexpected(error(Code::invalid_unicode_code_point));
        }
        return {};
      }
      if (c == '\\') {
        if (auto st = escape(out); !st) return st;
        // escape() has moved i_ past the whole sequence, so the next run to copy starts there.
        i = start = i_;
        continue;
      }
      return std::unexpected(error(Code::control_character_while_parsing_string));
    }
  }

  // Long strings (Base64 images) are mostly bytes that need no attention:
  // skip them eight at a time while no quote, backslash or control byte is
  // near. Returns where the scan stopped.
  std::size_t skip_plain_words(std::size_t i, std::uint64_t& high_bits) const {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    // Works on eight bytes at once. XOR with a repeated character turns a matching byte into zero,
    // and subtracting one from zero sets its top bit; `~v` discards bytes whose top bit was set to
    // begin with.
    const auto has_zero_byte = [&](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    const char* const text = s_.data();
    const std::size_t size = s_.size();
    std::uint64_t seen = high_bits;
    // The bound keeps a load from reaching past the text; a tail shorter than eight bytes is left
    // to the byte loop in string().
    while (i + 8 <= size) {
      std::uint64_t w = 0;
      // memcpy permits a load from an unaligned address. Byte order does not matter, as the tests
      // ask only whether some byte matches.
      std::memcpy(&w, text + i, 8);
      // The last test finds control bytes: 0x0A minus 0x20 wraps to 0xEA and stops the scan, 0x41
      // gives 0x21 and passes, and 0xC3 is masked out by `~w`, so UTF-8 text does not slow the
      // scan.
      if (has_zero_byte(w ^ (ones * '"')) || has_zero_byte(w ^ (ones * '\\')) || ((w - ones * 0x20) & ~w & highs) != 0) {
        break;
      }
      // Only words that pass are gathered here; string() adds the bytes of the word that broke the
      // loop one by one.
      seen |= w;
      i += 8;
    }
    high_bits = seen;
    return i;
  }

  // Called with i_ just past the backslash. It appends one ASCII character or the encoding of one
  // code point.
  Status escape(std::string& out) {
    if (at_end()) return std::unexpected(error(Code::eof_while_parsing_string));
    const char c = s_[i_++];
    switch (c) {
      case '"': out.push_back('"'); return {};
      case '\\': out.push_back('\\'); return {};
      case '/': out.push_back('/'); return {};
      case 'b': out.push_back('\b'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'r': out.push_back('\r'); return {};
      case 't': out.push_back('\t'); return {};
      case 'u': return unicode_escape(out);
      default: return std::unexpected(error(Code::invalid_escape));
    }
  }

  Result<std::uint32_t> hex4() {
    if (s_.size() < i_ + 4) {
      i_ = s_.size();
      return std::unexpected(error(Code::eof_while_parsing_string));
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = hex_value(s_[i_++]);
      if (v < 0) return std::unexpected(error(Code::invalid_escape));
      n = (n << 4) | static_cast<std::uint32_t>(v);
    }
    return n;
  }

  // Code points above 0xFFFF are written as two escapes, first a unit from D800 to DBFF, then one
  // from DC00 to DFFF. Either half without its partner is refused, since UTF-8 has no valid
  // encoding for it.
  Status unicode_escape(std::string& out) {
    auto n = hex4();
    if (!n) return std::unexpected(n.error());
    if (*n >= 0xDC00 && *n <= 0xDFFF) return std::unexpected(error(Code::lone_leading_surrogate_in_hex_escape));
    if (*n < 0xD800 || *n > 0xDBFF) {
      detail::append_utf8(out, *n);
      return {};
    }
    for (char expected : {'\\', 'u'}) {
      if (at_end()) return std::unexpected(error(Code::eof_while_parsing_string));
      if (s_[i_++] != expected) return std::unexpected(error(Code::unexpected_end_of_hex_escape));
    }
    auto low = hex4();
    if (!low) return std::unexpected(low.error());
    if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error(Code::lone_leading_surrogate_in_hex_escape));
    detail::append_utf8(out, 0x10000 + (((*n - 0xD800) << 10) | (*low - 0xDC00)));
    return {};
  }

  // After an optional minus sign. Integers that fit stay integers; the rest
  // becomes the nearest double, and a finite literal beyond the double range
  // fails with "number out of range".
  Result<Out> number(std::size_t begin, bool positive) {
    if (at_end()) return std::unexpected(error(Code::eof_while_parsing_value));
    const char first = s_[i_++];
    bool is_float = false;
    // Tells zero from other literals once the exponent is too large to compute with.
    bool nonzero_digit = first != '0';
    std::uint64_t significand = 0;
    if (first == '0') {
      // A leading zero must stand alone: `0` and `0.5` pass, `01` does not.
      if (!at_end() && is_digit(s_[i_])) return std::unexpected(peek_error(Code::invalid_number));
    } else if (is_digit(first)) {
      significand = static_cast<std::uint64_t>(first - '0');
      std::size_t i = i_;  // a local: the text's bytes could alias i_
      while (i < s_.size() && is_digit(s_[i])) {
        const auto digit = static_cast<std::uint64_t>(s_[i] - '0');
        // Tested before multiplying, so significand cannot wrap. After 1844674407370955161 a digit
        // of 5 still fits and gives 2^64 - 1, while 6 lowers the bound to 1844674407370955160 and
        // turns the number into a double. From then on significand is stale, and to_double() reads
        // the literal again.
        if (!is_float && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) is_float = true;
        if (!is_float) significand = significand * 10 + digit;
        ++i;
      }
      i_ = i;
    } else {
      return std::unexpected(error(Code::invalid_number));
    }
    if (!at_end() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      const std::size_t digits_start = i_;
      while (!at_end() && is_digit(s_[i_])) {
        if (s_[i_] != '0') nonzero_digit = true;
        ++i_;
      }
      if (i_ == digits_start) {
        if (at_end()) return std::unexpected(peek_error(Code::eof_while_parsing_value));
        return std::unexpected(peek_error(Code::invalid_number));
      }
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      bool positive_exponent = true;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) positive_exponent = s_[i_++] == '+';
      if (at_end()) return std::unexpected(error(Code::eof_while_parsing_value));
      if (!is_digit(s_[i_++])) return std::unexpected(error(Code::invalid_number));
      std::int64_t exponent = s_[i_ - 1] - '0';
      while (!at_end() && is_digit(s_[i_])) {
        exponent = exponent * 10 + (s_[i_++] - '0');
        // Checked after each digit, which keeps the 64-bit exponent from overflowing.
        // `1e2147483648` fails here, while `0e2147483648` and `1e-2147483648` give zero.
        if (exponent > std::numeric_limits<std::int32_t>::max()) {
          // An exponent beyond 32 bits: infinity is refused, zero is kept.
          if (nonzero_digit && positive_exponent) return std::unexpected(error(Code::number_out_of_range));
          while (!at_end() && is_digit(s_[i_])) ++i_;
          return B::f64(positive ? 0.0 : -0.0, begin, i_);
        }
      }
    }
    if (!is_float) {
      if (positive) return B::u64(significand, begin, i_);
      // Integers have no negative zero, so `-0` becomes the double that keeps the sign.
      if (significand == 0) return B::f64(-0.0, begin, i_);
      // The lowest int64 has a magnitude one above the highest, so -9223372036854775808 still
      // fits. Negating as unsigned avoids signed overflow there; larger magnitudes go on to
      // to_double().
      if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        return B::i64(static_cast<std::int64_t>(0 - significand), begin, i_);
      }
    }
    auto value = to_double(s_.substr(begin, i_ - begin));
    if (!value) return std::unexpected(error(Code::number_out_of_range));
    return B::f64(*value, begin, i_);
  }

  // The nearest double of a valid literal; none when it overflows.
  static std::optional<double> to_double(std::string_view literal) {
    double v = 0;
    auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
    // from_chars reports overflow and underflow with the same code and leaves v unchanged, so the
    // digits must tell them apart.
    if (ec == std::errc()) return v;
    // Out of range either way: decide by the power of ten of the leading digit.
    const bool negative = literal.front() == '-';
    std::string_view body = negative ? literal.substr(1) : literal;
    const std::size_t e_at = body.find_first_of("eE");
    std::string_view mantissa = body.substr(0, e_at);
    std::int64_t exponent = 0;
    if (e_at != std::string_view::npos) {
      std::string_view e = body.substr(e_at + 1);
      const bool minus = !e.empty() && e.front() == '-';
      if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
      // The cap keeps the multiplication by ten within 64 bits.
      for (char c : e) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
      if (minus) exponent = -exponent;
    }
    const std::size_t point = mantissa.find('.');
    const std::size_t int_digits = point == std::string_view::npos ? mantissa.size() : point;
    std::int64_t lead = 0;
    bool found = false;
    // lead is the power of ten of the first nonzero digit: 2 for `123`, and -3 for `0.001`, where
    // int_digits is 1 and three zeros come first.
    for (std::size_t k = 0, digit_index = 0; k < mantissa.size(); ++k) {
      if (mantissa[k] == '.') continue;
      if (mantissa[k] != '0') {
        lead = static_cast<std::int64_t>(int_digits) - 1 - static_cast<std::int64_t>(digit_index);
        found = true;
        break;
      }
      ++digit_index;
    }
    // A literal out of double's range lies far from 1, so the sign of the combined power settles
    // the direction. `1e-400` gives -400 and becomes zero; `123e400` gives 402 and counts as
    // overflow.
    if (!found || lead + exponent < 0) return negative ? -0.0 : 0.0;
    return std::nullopt;
  }

  // A view only: the text must outlive the parser.
  std::string_view s_;
  std::size_t i_ = 0;
  int remaining_depth_ = 128;
  // The default cannot run out, since a value takes at least one byte of text.
  std::size_t values_left_ = std::numeric_limits<std::size_t>::max();
  std::span<const std::string_view> keep_;
  // Kept apart from keep_ because an empty list with this flag set drops every member, while
  // without the flag none is dropped.
  bool prunes_ = false;
  std::string own_scratch_;
  // In a skipper this points at the buffer of the parser that started it.
  std::string* scratch_ = &own_scratch_;
};

}  // namespace

Result<Value> parse(std::string_view text) { return Parser<ValueBuilder>(text).parse_root(); }

// With max_values 0, even `1` is refused.
Result<Value> parse_at_most(std::string_view text, std::size_t max_values) {
  return Parser<ValueBuilder>(text, max_values).parse_root();
}

Status for_each_element(std::string_view text, std::span<const std::string_view> keys,
                        const std::function<void(Node)>& on_element) {
  // The result holds a value only when the root was not an array; its kind then goes into the
  // message.
  auto other = Parser<ValueBuilder>(text, keys).parse_root_elements([&](Value&& element) { on_element(element); });
  if (!other) return std::unexpected(other.error());
  if (*other) return std::unexpected(Error(invalid_type_text(Node(**other).unexpected(), "a sequence")));
  return {};
}

// These members are defined where DocData is a complete type, which unique_ptr needs in order to
// destroy it.
Document::Document(std::unique_ptr<detail::DocData> data) : data_(std::move(data)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// Hands out pointers into the heap block owned by data_. Moving the Document leaves that block in
// place, but a moved-from Document has none, so root() must not be called on it.
Node Document::root() const noexcept { return Node(&data_->root, data_.get()); }

Result<Document> parse_document(std::string_view text) {
  auto root = Parser<DocBuilder>(text).parse_root();
  if (!root) return std::unexpected(root.error());
  auto data = std::make_unique<detail::DocData>();
  data->root = std::move(*root);
  data->length = text.size();
  // Nodes carry byte offsets, and this ascending table relates them to lines: a newline at offset
  // 1 adds 2 after the initial 0.
  data->line_starts.push_back(0);
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\n') data->line_starts.push_back(k + 1);
  }
  return Document(std::move(data));
}

}  // namespace olv::json
