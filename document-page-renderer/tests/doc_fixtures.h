#pragma once

// Paths of the generated document fixtures and a word-order comparison
// against peer tools.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testing/process.h"

namespace olv::doc::testing {

inline std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(OLV_DOC_FIXTURES) / name; }

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lower-cased runs of letters and digits.
inline std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || u >= 0x80) {
      cur.push_back(static_cast<char>(std::tolower(u)));
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The share of the reference's words that appear in `text` in the same order
// (longest common subsequence over the reference length).
inline double words_in_order(const std::string& reference, const std::string& text) {
  const auto a = words(reference);
  const auto b = words(text);
  if (a.empty()) return 1.0;
  std::vector<std::size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    }
    std::swap(prev, cur);
  }
  return static_cast<double>(prev[b.size()]) / static_cast<double>(a.size());
}

inline std::string run_ok(const std::vector<std::string>& argv) {
  auto r = olv::test::run_command({argv, {}, {}});
  EXPECT_TRUE(r && r->exit_code == 0) << argv[0] << ": " << (r ? r->output : r.error());
  return r ? r->output : std::string();
}

}  // namespace olv::doc::testing
