#pragma once

// List numbering: counters per (numId, ilvl) and the marker text of a level.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "document-page-renderer/markdown_converters/dovrex/oxml/model.h"

namespace olv::dovrex {

class NumberingState {
 public:
  // Starts a missing counter at start - 1, increments it and returns it;
  // the counters of the deeper levels (ilvl + 1 to 8) of the same numId
  // start again.
  std::int32_t advance(std::uint32_t num_id, std::uint32_t ilvl, std::int32_t start);

  std::optional<std::int32_t> current(std::uint32_t num_id, std::uint32_t ilvl) const;

 private:
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> counters_;
};

struct Marker {
  std::string text;
  oxml::CT_RPr r_pr;
};

// Advances the state for (numId, ilvl) and formats the level's text, each
// %1..%9 replaced by that level's counter in that level's number format.
// Nothing when the numbering has no such level or the level shows no marker.
std::optional<Marker> generate_marker(std::uint32_t num_id, std::uint32_t ilvl, const oxml::CT_Numbering& numbering,
                                      NumberingState& state);

// A counter in a number format: decimal, lowerLetter, upperLetter,
// lowerRoman, upperRoman (others read as decimal).
std::string format_number(std::int32_t value, std::string_view num_fmt);

}  // namespace olv::dovrex
