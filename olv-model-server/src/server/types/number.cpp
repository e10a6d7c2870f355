/*
 * Supplies the texts for integer parse errors and strips white space around a text.
 */
#include "olv-model-server/src/server/types/number.h"

namespace olv::model_server {

std::string_view describe(ParseIntError error) {
  switch (error) {
    case ParseIntError::empty: return "cannot parse integer from empty string";
    case ParseIntError::invalid_digit: return "invalid digit found in string";
    case ParseIntError::too_large: return "number too large to fit in target type";
  }
  return {};
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view spaces = " \t\n\r\f\v";
  auto first = text.find_first_not_of(spaces);
  // Text of white space alone becomes an empty view.
  if (first == std::string_view::npos) return {};
  // The result points into the caller's text. For "  42\n" first is 2 and last is 3, so the length
  // is 2.
  return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

}  // namespace olv::model_server
