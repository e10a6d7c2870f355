/*
 * Keeps the running counters of numbered lists and turns a level's text pattern into the marker
 * shown before a paragraph. Each call to generate_marker moves the caller's NumberingState on by
 * one item, then reads the counters of the levels the pattern names and formats each one. The
 * result therefore depends on call order: paragraphs must be passed once each, in document order,
 * with the same state.
 */
#include "document-page-renderer/markdown_converters/dovrex/facade/numbering.h"

#include <algorithm>
#include <limits>

namespace olv::dovrex {

std::int32_t NumberingState::advance(std::uint32_t num_id, std::uint32_t ilvl, std::int32_t start) {
  auto [it, inserted] = counters_.try_emplace({num_id, ilvl}, 0);
  // Storing start - 1 lets new and existing counters share the increment below: with start 3 the
  // first call stores 2 and returns 3, the next returns 4.
  if (inserted) it->second = start - 1;
  // The counter stays at the largest value instead of overflowing.
  if (it->second < std::numeric_limits<std::int32_t>::max()) ++it->second;
  const std::int32_t value = it->second;
  // Erasing, rather than zeroing, makes the next item of a deeper level begin at its own start
  // value again.
  for (std::uint32_t deeper = ilvl + 1; deeper <= 8; ++deeper) counters_.erase({num_id, deeper});
  return value;
}

std::optional<std::int32_t> NumberingState::current(std::uint32_t num_id, std::uint32_t ilvl) const {
  auto it = counters_.find({num_id, ilvl});
  if (it == counters_.end()) return std::nullopt;
  return it->second;
}

namespace {

std::string roman(std::int32_t value, bool upper) {
  static constexpr std::pair<int, const char*> table[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                           {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                           {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                           {1, "i"}};
  std::string out;
  // Greedy from the largest entry down; the subtractive pairs in the table keep it correct: 1994
  // gives m, cm, xc, iv.
  for (const auto& [n, s] : table) {
    while (value >= n) {
      out += s;
      value -= n;
    }
  }
  if (upper) {
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// a..z, then aa..zz, aaa..: the letter repeats once per round of the alphabet.
std::string letters(std::int32_t value, bool upper) {
  // 26 gives round 0 and "z", 28 gives round 1 and "bb". The cap below limits a huge counter to
  // 1001 letters.
  const int round = (value - 1) / 26;
  const char letter = static_cast<char>((upper ? 'A' : 'a') + (value - 1) % 26);
  return std::string(static_cast<std::size_t>(std::min(round, 1000)) + 1, letter);
}

}  // namespace

std::string format_number(std::int32_t value, std::string_view num_fmt) {
  // Zero, negative numbers and Roman values from 4000 up fall through to decimal.
  if (value > 0 && value < 4000 && (num_fmt == "lowerRoman" || num_fmt == "upperRoman")) {
    return roman(value, num_fmt == "upperRoman");
  }
  if (value > 0 && (num_fmt == "lowerLetter" || num_fmt == "upperLetter")) return letters(value, num_fmt == "upperLetter");
  return std::to_string(value);
}

std::optional<Marker> generate_marker(std::uint32_t num_id, std::uint32_t ilvl, const oxml::CT_Numbering& numbering,
                                      NumberingState& state) {
  const auto level = numbering.level(num_id, ilvl);
  if (!level) return std::nullopt;
  // Counted before the checks below, so an item whose level shows no marker still uses up a
  // number.
  state.advance(num_id, ilvl, level->start.value_or(0));
  const std::string fmt = level->num_fmt.value_or("decimal");
  if (fmt == "none" || !level->lvl_text || level->lvl_text->empty()) return std::nullopt;

  Marker marker;
  marker.r_pr = level->r_pr.value_or(oxml::CT_RPr{});
  if (fmt == "bullet") {
    marker.text = *level->lvl_text;
    return marker;
  }
  const std::string& text = *level->lvl_text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // With counters 2 and 3, "%1.%2." becomes "2.3.". A % not followed by 1 to 9 is copied as it
    // stands.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const auto at = static_cast<std::uint32_t>(text[i + 1] - '1');
      const auto other = at == ilvl ? level : numbering.level(num_id, at);
      // A level with no counter yet, or one just erased, shows its start value without being
      // advanced.
      const std::int32_t value = state.current(num_id, at).value_or(other ? other->start.value_or(0) : 0);
      marker.text += format_number(value, other ? other->num_fmt.value_or("decimal") : "decimal");
      ++i;
    } else {
      marker.text += text[i];
    }
  }
  if (marker.text.empty()) return std::nullopt;
  return marker;
}

}  // namespace olv::dovrex
