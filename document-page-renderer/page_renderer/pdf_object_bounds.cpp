#include "document-page-renderer/page_renderer/pdf_object_bounds.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace olv::page_renderer {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
bool is_delimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the PDF's numbers one token at a time.
class Scanner {
 public:
  explicit Scanner(std::string_view pdf) : s_(pdf), bound_(max_plausible_objects(pdf.size())) {}

  std::optional<std::string> run() {
    for (std::size_t i = 0; i < s_.size() && !failure_; ++i) {
      const char c = s_[i];
      if (c == '/') {
        i = name(i + 1) - 1;
      } else if (c == 'o' && s_.compare(i, 3, "obj") == 0 && ends_token(i + 3) && !preceded_by_end(i)) {
        object_header(i);
      } else if (c == 'x' && s_.compare(i, 4, "xref") == 0 && ends_token(i + 4) && (i == 0 || is_space(s_[i - 1]))) {
        i = xref_table(i + 4) - 1;
      }
    }
    return failure_;
  }

 private:
  bool ends_token(std::size_t i) const { return i >= s_.size() || is_space(s_[i]) || is_delimiter(s_[i]); }
  bool preceded_by_end(std::size_t i) const { return i >= 3 && s_.compare(i - 3, 3, "end") == 0; }

  std::size_t skip_space(std::size_t i) const {
    while (i < s_.size() && is_space(s_[i])) ++i;
    return i;
  }

  // A non-negative integer at i: its value (saturated) and its end.
  std::optional<std::pair<std::uint64_t, std::size_t>> integer(std::size_t i) const {
    if (i >= s_.size() || !is_digit(s_[i])) return std::nullopt;
    std::uint64_t v = 0;
    while (i < s_.size() && is_digit(s_[i])) {
      v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(s_[i] - '0'), UINT64_MAX / 16);
      ++i;
    }
    return std::pair{v, i};
  }

  void check(std::uint64_t object_number, std::string_view what) {
    if (object_number <= bound_ || failure_) return;
    failure_ = fmt::format("{} {} is more objects than a file of {} bytes holds", what, object_number, s_.size());
  }

  // A name after its '/', with #xx escapes undone; returns its end.
  std::size_t name(std::size_t i) {
    std::string decoded;
    while (i < s_.size() && !is_space(s_[i]) && !is_delimiter(s_[i])) {
      if (s_[i] == '#' && i + 2 < s_.size() && hex(s_[i + 1]) >= 0 && hex(s_[i + 2]) >= 0) {
        decoded += static_cast<char>(hex(s_[i + 1]) * 16 + hex(s_[i + 2]));
        i += 3;
      } else {
        decoded += s_[i++];
      }
      if (decoded.size() > 8) {
        while (i < s_.size() && !is_space(s_[i]) && !is_delimiter(s_[i])) ++i;
        return i;
      }
    }
    if (decoded == "Size") {
      if (auto n = integer(skip_space(i))) check(n->first, "/Size");
    } else if (decoded == "Index") {
      std::size_t j = skip_space(i);
      if (j < s_.size() && s_[j] == '[') index_ranges(j + 1);
    }
    return i;
  }

  // The (first, count) pairs of an xref stream's /Index array.
  void index_ranges(std::size_t i) {
    for (;;) {
      auto first = integer(skip_space(i));
      if (!first) return;
      auto count = integer(skip_space(first->second));
      if (!count) return;
      check(first->first + count->first, "/Index range ending at");
      i = count->second;
    }
  }

  // "N G obj": N is an object number.
  void object_header(std::size_t obj) {
    std::size_t i = obj;
    auto back_over_integer = [&](std::size_t end) -> std::optional<std::size_t> {
      std::size_t b = end;
      while (b > 0 && is_digit(s_[b - 1])) --b;
      if (b == end) return std::nullopt;
      return b;
    };
    while (i > 0 && is_space(s_[i - 1])) --i;
    auto gen = back_over_integer(i);
    if (!gen) return;
    i = *gen;
    while (i > 0 && is_space(s_[i - 1])) --i;
    auto num = back_over_integer(i);
    if (!num) return;
    if (auto n = integer(*num)) check(n->first, "object number");
  }

  // The subsection headers of a classic table; returns where the table ends.
  std::size_t xref_table(std::size_t i) {
    for (;;) {
      auto first = integer(skip_space(i));
      if (!first) return i;
      auto count = integer(skip_space(first->second));
      if (!count) return i;
      check(first->first + count->first, "cross-reference subsection ending at");
      if (failure_) return s_.size();
      i = count->second;
      // Each entry is three tokens: offset, generation, type.
      for (std::uint64_t e = 0; e < count->first && i < s_.size(); ++e) {
        for (int t = 0; t < 3; ++t) {
          i = skip_space(i);
          while (i < s_.size() && !is_space(s_[i])) ++i;
        }
      }
    }
  }

  std::string_view s_;
  std::uint64_t bound_;
  std::optional<std::string> failure_;
};

}  // namespace

std::uint64_t max_plausible_objects(std::uint64_t length) {
  return std::max<std::uint64_t>(std::uint64_t{1} << 20, length / 8);
}

std::optional<std::string> implausible_object_numbers(std::string_view pdf) { return Scanner(pdf).run(); }

}  // namespace olv::page_renderer
