/*
 * Computes the cosine similarity of two float vectors and reads such vectors from JSON text. Both
 * functions report unusable input as an empty optional, not as an exception or a special number.
 */
#include "platform/docstore/cosine.h"

#include <charconv>
#include <cmath>

namespace olv::docstore {

std::optional<double> cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size() || a.empty()) return std::nullopt;
  double dot = 0, norm_a = 0, norm_b = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i], y = b[i];
    dot += x * y;
    norm_a += x * x;
    norm_b += y * y;
  }
  // An all-zero vector has no direction, and dividing by its norm would give NaN. For (3,4) and
  // (4,3) the result is 24 / (5 * 5) = 0.96.
  if (norm_a == 0 || norm_b == 0) return std::nullopt;
  return dot / (std::sqrt(norm_a) * std::sqrt(norm_b));
}

namespace {

// Returns `end` when only white space is left, so callers compare with `end` before they read a
// character.
const char* skip_space(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  return p;
}

}  // namespace

std::optional<std::vector<float>> parse_float_array(std::string_view json) {
  const char* p = json.data();
  const char* end = p + json.size();
  p = skip_space(p, end);
  if (p == end || *p != '[') return std::nullopt;
  p = skip_space(p + 1, end);
  std::vector<float> out;
  if (p < end && *p == ']') return skip_space(p + 1, end) == end ? std::optional(out) : std::nullopt;
  while (true) {
    double value = 0;  // parsed as double so that tiny or huge numbers round instead of failing
    // With nothing or a bracket at p no number is found, which is how "[1," and "[1,]" are
    // refused.
    auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc()) return std::nullopt;
    out.push_back(static_cast<float>(value));
    p = skip_space(next, end);
    if (p == end) return std::nullopt;
    if (*p == ']') break;
    if (*p != ',') return std::nullopt;
    p = skip_space(p + 1, end);
  }
  if (skip_space(p + 1, end) != end) return std::nullopt;
  return out;
}

}  // namespace olv::docstore
