#pragma once

// Separates reasoning that a model writes between "<think>" and "</think>"
// from the visible text of a streamed answer. Chunks may be cut anywhere,
// markers included. Reasoning is held until its closing marker (or the
// flush); text outside is passed on in the chunk in which it arrives, less a
// held-back marker beginning of at most 7 bytes.

#include <string>
#include <vector>

namespace olv::model_engine {

struct ThinkSegment {
  enum class Kind { reasoning, text };
  Kind kind;
  std::string text;
  friend bool operator==(const ThinkSegment&, const ThinkSegment&) = default;
};

class ThinkTagParser {
 public:
  // Appends what this chunk completes to `out`, in stream order. A chunk that
  // completes several pieces (text on both sides of a span) gives them all.
  void process_chunk(std::string chunk, std::vector<ThinkSegment>& out);
  // Once, after the last chunk: the held-back tail and unclosed reasoning.
  void flush(std::vector<ThinkSegment>& out);

 private:
  std::string reasoning_;
  std::string pending_;
  bool inside_ = false;
};

}  // namespace olv::model_engine
