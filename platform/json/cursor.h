#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/detail/chars.h"

namespace olv::json {

// A forward reader over JSON text for hot paths that read records straight
// from stored text: values are taken one after another in document order and
// nothing is built. Any failure (malformed text, a value of another kind than
// the one asked for, an integer out of range) sets failed(), and every later
// call answers false; a caller reads on and looks once. Callers that need the
// failure's text parse the same text with parse() or parse_document().
//
//   Cursor c(text);
//   if (c.begin_object()) {
//     for (std::string_view key; c.member(key);) {
//       if (key == "name") c.string(name); else c.skip();
//     }
//   }
//   bool ok = c.finish();
class Cursor {
 public:
  enum class Next { null, boolean, number, string, array, object, none };

  explicit Cursor(std::string_view text) : s_(text) {}

  // What the next value is, without taking it; none after a failure or where
  // no value starts.
  Next peek();

  bool null();
  bool boolean(bool& out);
  // An integer literal (no fraction, no exponent) in the type's range.
  bool unsigned_integer(std::uint64_t& out);
  bool signed_integer(std::int64_t& out);
  // The view points into the text, or, for a string with escapes, into the
  // cursor's own buffer, where it lasts until the next call.
  bool string(std::string_view& out);

  // Arrays: begin_array(), then element() before each element; element()
  // answers false at the closing bracket, which it takes.
  bool begin_array();
  bool element();
  // Objects: begin_object(), then member() before each value; it gives the
  // member's key (lasting as string()'s view does) and answers false at the
  // closing brace, which it takes.
  bool begin_object();
  bool member(std::string_view& key);

  // Takes one value of any kind, checking its syntax; `raw` gets its text.
  bool skip(std::string_view* raw = nullptr);

  // True when nothing failed and only blanks remain.
  bool finish();
  bool failed() const { return failed_; }

 private:
  // Arrays and objects nest at most this deep, as in parse().
  static constexpr std::size_t kMaxDepth = 127;

  bool fail() {
    failed_ = true;
    return false;
  }
  void skip_blanks() {
    while (i_ < s_.size() && detail::is_blank(s_[i_])) ++i_;
  }
  // At the next value's first byte; false (failed) at the end of the text.
  bool at_value();
  bool open(char bracket);
  bool close(char bracket);
  // After the opening quote.
  bool string_body(std::string_view& out);
  bool escape();
  bool number_literal(std::string_view& literal, bool& integer);
  // One value that is no array or object, at its first byte.
  bool scalar();

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
  bool failed_ = false;
  std::array<bool, kMaxDepth + 1> first_{};  // per open container: no item taken yet
  std::string buffer_;
};

}  // namespace olv::json
