#pragma once

// The scanning step both answer-text parsers share: a marker may be cut
// across chunks, so a chunk's tail that could begin one is held back.

#include <cstddef>
#include <string_view>

namespace olv::model_engine {

// The length k (0 when none) of the longest tail of `text` that equals the
// first k bytes of `marker`, shorter than the marker. Every marker begins
// with its only '<', so at most one tail can match.
inline std::size_t marker_prefix_at_end(std::string_view text, std::string_view marker) {
  std::size_t limit = marker.size() - 1;
  if (limit > text.size()) limit = text.size();
  for (std::size_t k = limit; k > 0; --k) {
    if (text.substr(text.size() - k) == marker.substr(0, k)) return k;
  }
  return 0;
}

}  // namespace olv::model_engine
