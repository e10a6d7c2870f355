#pragma once

// Splits markdown into chunks of at most a given number of characters
// (Unicode code points), keeping each chunk at the largest structural unit
// that fits: sections under headings before blocks, blocks before lines,
// lines before sentences, sentences before words, words before single
// characters. Neighbouring units are joined while they fit. Every chunk is a
// slice of the text with white space at both ends trimmed; slices of white
// space alone are dropped. Chunks do not overlap and come in text order. A
// text of more than 16 MiB is split in pieces at blank lines first, and no
// chunk spans two pieces.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace olv::vector_db {

// The text without Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

// The failure of a maximum of 0, which no chunk can meet.
inline constexpr std::string_view kZeroChunkSize = "maxChunkSize must be greater than 0";

// Fails for a maximum of 0 (kZeroChunkSize).
std::expected<std::vector<std::string>, std::string> split_markdown(std::string_view text, std::size_t max_chars);

}  // namespace olv::vector_db
