#pragma once

// Right-to-left text in the order it is read. poppler's text device gives a
// line's characters in the order the page shows them, left to right, so a
// Hebrew or Arabic word comes out letter-reversed; pdftotext turns them
// around when it writes a line, and so do we, the same way: the page reads
// in one primary direction (the one most of its letters take), and each line
// is cut into runs of one direction that are written in reading order.

#include <string>
#include <string_view>

namespace olv::pavlix_md {

// The classes the turning-around looks at: letters of either direction,
// numbers (digits with their signs and separators), everything else.
enum class Direction { left_to_right, right_to_left, number, neutral };
Direction direction_of(char32_t c);

// One line's characters in reading order, given as the page shows them.
//  - On a page read left to right: runs without right-to-left letters keep
//    their order, and each run from a right-to-left letter up to the next
//    left-to-right letter or number is turned around.
//  - On a page read right to left: the line is read from its right end;
//    runs without left-to-right letters or numbers are taken as they come,
//    and each run of the rest, up to the next right-to-left letter, keeps
//    its own order.
// pdftotext marks the edges of these runs with direction marks; here a
// space stands there instead where the run does not already meet white
// space, so that the words on either side stay apart. Runs of spaces become
// one, and the line is trimmed.
std::string reading_order(std::u32string_view shown, bool page_left_to_right);

}  // namespace olv::pavlix_md
