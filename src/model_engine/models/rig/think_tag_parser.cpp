/*
 * Splits streamed text into reasoning and visible segments with a scan that has two states, inside
 * and outside a marker pair. Each chunk is joined to the tail held back from the one before, then
 * cut at every complete marker. What could be the start of a marker waits in pending_ for the next
 * chunk or for flush.
 */
#include "src/model_engine/models/rig/think_tag_parser.h"

#include <string_view>
#include <utility>

#include "src/model_engine/models/rig/marker_scan.h"

namespace olv::model_engine {

namespace {
constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

// Empty pieces are dropped here, so "<think></think>" yields no segment at all.
void emit(std::vector<ThinkSegment>& out, ThinkSegment::Kind kind, std::string text) {
  if (!text.empty()) out.push_back({kind, std::move(text)});
}
}  // namespace

void ThinkTagParser::process_chunk(std::string chunk, std::vector<ThinkSegment>& out) {
  // A held "<thi" followed by the chunk "nk>a" is scanned as "<think>a".
  std::string s = pending_.empty() ? std::move(chunk) : std::move(pending_) + chunk;
  pending_.clear();
  // Plain text with no marker in sight passes through without a copy.
  if (!inside_ && s.find('<') == std::string::npos) {
    emit(out, ThinkSegment::Kind::text, std::move(s));
    return;
  }
  std::string_view rest = s;
  while (!rest.empty()) {
    if (inside_) {
      // Only the closing marker counts in this state, so a second "<think>" stays in the reasoning
      // as plain characters.
      if (auto i = rest.find(kClose); i != std::string_view::npos) {
        reasoning_.append(rest.substr(0, i));
        emit(out, ThinkSegment::Kind::reasoning, std::exchange(reasoning_, {}));
        inside_ = false;
        rest.remove_prefix(i + kClose.size());
        continue;
      }
      // For "done</th" k is 4: "done" joins the reasoning and "</th" is held.
      std::size_t k = marker_prefix_at_end(rest, kClose);
      reasoning_.append(rest.substr(0, rest.size() - k));
      pending_.assign(rest.substr(rest.size() - k));
      return;
    }
    if (auto i = rest.find(kOpen); i != std::string_view::npos) {
      emit(out, ThinkSegment::Kind::text, std::string(rest.substr(0, i)));
      inside_ = true;
      rest.remove_prefix(i + kOpen.size());
      continue;
    }
    std::size_t k = marker_prefix_at_end(rest, kOpen);
    pending_.assign(rest.substr(rest.size() - k));
    // Equal sizes mean no marker was removed from the front. Shrinking and moving s is fine
    // although rest views it, because pending_ already has its own copy of the tail.
    if (rest.size() == s.size()) {
      // No marker in the whole chunk: it goes on as it came, less the tail.
      s.resize(s.size() - k);
      emit(out, ThinkSegment::Kind::text, std::move(s));
    } else {
      emit(out, ThinkSegment::Kind::text, std::string(rest.substr(0, rest.size() - k)));
    }
    return;
  }
}

void ThinkTagParser::flush(std::vector<ThinkSegment>& out) {
  std::string text;
  if (!pending_.empty()) {
    if (inside_) {
      reasoning_ += pending_;
    } else {
      text = std::move(pending_);
    }
    pending_.clear();
  }
  // At most one of these two emits something, since reasoning_ is empty whenever the scan is
  // outside a span.
  emit(out, ThinkSegment::Kind::reasoning, std::exchange(reasoning_, {}));
  emit(out, ThinkSegment::Kind::text, std::move(text));
}

}  // namespace olv::model_engine
