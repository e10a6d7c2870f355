/*
 * Runs ICU's bidirectional algorithm over UTF-8 text and maps its result, which is per UTF-16
 * unit, back to bytes. The text is decoded twice in the same way, once to build the units and once
 * to spread the levels. An empty result means that the caller can keep logical order, and failures
 * give the same answer.
 */
#include "document-page-renderer/markdown_converters/dovrex/layout/bidi.h"

#include <unicode/ubidi.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>

namespace olv::dovrex::layout {
namespace {

// Lets unique_ptr close the ICU object on each of the early returns below.
struct CloseBidi {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};

}  // namespace

std::vector<std::uint8_t> embedding_levels(std::string_view text, bool right_to_left) {
  std::vector<std::uint8_t> out;
  // Text without a right-to-left character in a left-to-right paragraph is
  // all at level 0; ASCII has none.
  if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return out;
  // Spares plain ASCII the ICU work. A right-to-left paragraph can't take this way out, since even
  // ASCII gets levels above 0 there.
  if (!right_to_left && std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return out;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::vector<UChar> units;
  units.reserve(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT yields a negative value for malformed bytes. The replacement character takes one
    // unit, and the second pass must substitute it too or the two would drift apart.
    if (c < 0) c = 0xFFFD;
    if (U_IS_BMP(c)) {
      units.push_back(static_cast<UChar>(c));
    } else {
      units.push_back(U16_LEAD(c));
      units.push_back(U16_TRAIL(c));
    }
  }
  // A failure (memory, a text ICU refuses) leaves the text in logical order.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, CloseBidi> bidi(ubidi_open());
  if (!bidi) return out;
  // ICU keeps a pointer to the units instead of copying them, so `units` has to stay alive and
  // unchanged while `bidi` is in use.
  ubidi_setPara(bidi.get(), units.data(), static_cast<std::int32_t>(units.size()), right_to_left ? 1 : 0, nullptr,
                &status);
  if (U_FAILURE(status)) return out;
  if (!right_to_left && ubidi_getDirection(bidi.get()) == UBIDI_LTR) return out;
  const UBiDiLevel* levels = ubidi_getLevels(bidi.get(), &status);
  if (U_FAILURE(status) || levels == nullptr) return out;
  out.resize(text.size());
  std::int32_t unit = 0;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t begin = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    // A two-byte Hebrew letter fills two bytes from one unit; a four-byte emoji fills four and
    // moves `unit` on by two.
    std::fill(out.begin() + begin, out.begin() + i, levels[unit]);
    unit += U16_LENGTH(c);
  }
  return out;
}

std::vector<std::int32_t> visual_order(const std::vector<std::uint8_t>& levels) {
  std::vector<std::int32_t> order(levels.size());
  std::iota(order.begin(), order.end(), 0);
  if (levels.size() < 2 || levels.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return order;
  }
  // Levels {0, 1, 1, 0} give the order {0, 2, 1, 3}.
  ubidi_reorderVisual(levels.data(), static_cast<std::int32_t>(levels.size()), order.data());
  return order;
}

}  // namespace olv::dovrex::layout
