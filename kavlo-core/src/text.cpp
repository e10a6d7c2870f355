/*
 * Small stateless helpers for searching, comparing and reading numbers from text. Lower-casing and
 * trimming are passed to the platform's Unicode code, while the other helpers work on plain bytes.
 * The number readers must use up the whole text, and give none when anything is left over.
 */
#include "kavlo-core/src/text.h"

#include <charconv>
#include <limits>

#include "platform/docstore/lower.h"
#include "platform/url/utf8.h"

namespace olv::kavlo::text {

std::string lower(std::string_view text) { return docstore::to_lower(text); }

std::string_view trim(std::string_view text) { return url::trim_white_space(text); }

// An empty word is found in every text.
bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (contains(text, w)) return true;
  }
  return false;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // from_chars takes no leading plus, so one is removed here; "++5" still fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_f64(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A second sign is refused here because from_chars would accept the minus in "+-1".
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  // Out-of-range decimals read as infinity or zero, as the number syntax rounds them.
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves value untouched when out of range, so the text decides: 1e999 gives
    // infinity, 1e-999 gives zero.
    bool big = false;
    for (char c : text) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') big = true;
    }
    auto exp_at = text.find_first_of("eE");
    if (exp_at != std::string_view::npos && exp_at + 1 < text.size() && text[exp_at + 1] == '-') big = false;
    value = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // The sign comes last, so -1e999 becomes negative infinity.
  return negative ? -value : value;
}

}  // namespace olv::kavlo::text
