/*
 * Rebuilds one displayed line as UTF-8 in the order it is read. Each code point is sorted by its
 * Unicode bidirectional class, the line is cut into runs at the class changes, and each run is
 * walked forwards or backwards into a Writer. The Writer alone decides where spaces go, so the
 * walking code announces every run before its first character.
 */
#include "document-page-renderer/markdown_converters/pavlix-md/reading_order.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace olv::pavlix_md {
namespace {

bool is_right_to_left(char32_t c) { return direction_of(c) == Direction::right_to_left; }
bool is_left_to_right_or_number(char32_t c) {
  const Direction d = direction_of(c);
  return d == Direction::left_to_right || d == Direction::number;
}

bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Writes runs one after another: a space where two runs meet without white
// space, one space for a run of spaces, none at the ends.
class Writer {
 public:
  void run_start() { run_started_ = true; }

  void put(char32_t c) {
    if (c == U' ') {
      // Held back until another character follows, which drops trailing spaces; with nothing
      // written yet the space is dropped at once.
      pending_space_ = !out_.empty();
      return;
    }
    // run_started_ survives spaces, so a run edge that also has a pending space still yields one
    // space, not two.
    if (!out_.empty() && (pending_space_ || (run_started_ && !is_white(last_) && !is_white(c)))) out_ += ' ';
    pending_space_ = false;
    run_started_ = false;
    char buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    // Surrogates and values past U+10FFFF have no UTF-8 form and become U+FFFD.
    if (error) {
      out_ += "\xEF\xBF\xBD";
    } else {
      out_.append(buf, static_cast<std::size_t>(n));
    }
    last_ = c;
  }

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  char32_t last_ = 0;
  bool pending_space_ = false;
  bool run_started_ = false;
};

}  // namespace

Direction direction_of(char32_t c) {
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_LEFT_TO_RIGHT: return Direction::left_to_right;
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC: return Direction::right_to_left;
    // Full stop and comma are common separators, so they end a reversed run even without a digit
    // beside them.
    case U_EUROPEAN_NUMBER:
    case U_EUROPEAN_NUMBER_SEPARATOR:
    case U_EUROPEAN_NUMBER_TERMINATOR:
    case U_ARABIC_NUMBER:
    case U_COMMON_NUMBER_SEPARATOR: return Direction::number;
    default: return Direction::neutral;
  }
}

std::string reading_order(std::u32string_view shown, bool page_left_to_right) {
  Writer w;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(shown.size());
  if (page_left_to_right) {
    // With R1 and R2 as right-to-left letters, "R1 R2 space a" is cut into "R1 R2 space" and "a".
    // Reversed, the space comes first and is dropped at the line start, then the edge before "a"
    // puts one back: "R2R1 a". The second scan starts on a right-to-left letter or at the end, so
    // every pass advances.
    for (std::ptrdiff_t i = 0; i < n;) {
      std::ptrdiff_t j = i;
      w.run_start();
      while (j < n && !is_right_to_left(shown[j])) w.put(shown[j++]);
      i = j;
      while (j < n && !is_left_to_right_or_number(shown[j])) ++j;
      if (j > i) {
        w.run_start();
        for (std::ptrdiff_t k = j - 1; k >= i; --k) w.put(shown[k]);
      }
      i = j;
    }
  } else {
    // Indexes are signed because j ends at -1. Shown "12R2R1" gives R1, R2, then "12" in its own
    // order, with a space at the edge.
    for (std::ptrdiff_t i = n - 1; i >= 0;) {
      std::ptrdiff_t j = i;
      w.run_start();
      while (j >= 0 && !is_left_to_right_or_number(shown[j])) w.put(shown[j--]);
      i = j;
      while (j >= 0 && !is_right_to_left(shown[j])) --j;
      if (j < i) {
        w.run_start();
        for (std::ptrdiff_t k = j + 1; k <= i; ++k) w.put(shown[k]);
      }
      i = j;
    }
  }
  return w.take();
}

}  // namespace olv::pavlix_md
