#pragma once

// The Unicode bidirectional algorithm (ICU's ubidi) for the layout: the
// embedding level of each character of a paragraph, and the order in which
// a line's pieces stand from left to right given their levels.

#include <cstdint>
#include <string_view>
#include <vector>

namespace olv::dovrex::layout {

// One level per byte of the UTF-8 `text` (a character's bytes share it),
// the paragraph at level 1 when `right_to_left`, else at 0. Empty when every
// level is 0: nothing in the text runs right to left.
std::vector<std::uint8_t> embedding_levels(std::string_view text, bool right_to_left);

// Pieces with these levels, in logical order: their indexes from left to
// right (rule L2, each run at a level or above reversed, highest first).
std::vector<std::int32_t> visual_order(const std::vector<std::uint8_t>& levels);

}  // namespace olv::dovrex::layout
