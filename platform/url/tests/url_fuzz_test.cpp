// Random input for the URL parser: mutations of the differential cases and
// text from a URL-ish alphabet, alone and against a base. Every input either
// fails with an error value or gives a URL whose serialisation parses back to
// the same URL.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/url/url.h"
#include "tools/testing/fuzz.h"

namespace olv::url {
namespace {

namespace fz = olv::test::fuzz;

std::vector<fz::Bytes> corpus() {
  std::ifstream in(std::string(OLV_SOURCE_DIR) + "/platform/url/tests/url_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<fz::Bytes> out;
  const nlohmann::json all = nlohmann::json::parse(text.str());
  for (const auto& c : all["cases"]) {
    out.push_back(fz::to_bytes(c["input"].get<std::string>()));
    if (c["base"].is_string()) out.push_back(fz::to_bytes(c["base"].get<std::string>()));
  }
  return out;
}

std::string url_ish(fz::Rng& rng, std::size_t max) {
  static constexpr std::string_view pieces[] = {
      "http:", "https:", "file:", "ws:", "blob:", "data:", "mailto:", "x:", "//", "/", "\\", "?", "#", "@", ":",
      "[", "]", "::1", "127.0.0.1", "0x7f.1", "%", "%2e", "%00", ".", "..", "xn--", "a", "B", "1", " ", "\t",
      "\n", "\u00e9", "\u00df", "\u200b", "\uFFFD", "\U0001F600", "\xff", "\x80", ";", "=", "&", "|", "^"};
  std::string out;
  const std::size_t n = rng.size(max);
  while (out.size() < n) out += pieces[rng.below(std::size(pieces))];
  return out;
}

TEST(UrlFuzz, EveryInputParsesToAStableUrlOrFails) {
  const std::uint64_t seed = fz::seed(0x75726c);
  fz::Current current("url", seed);
  fz::limit_allocations(64 << 20);
  const auto seeds = corpus();
  ASSERT_FALSE(seeds.empty());
  auto base = parse("http://user:pw@example.com:8080/a/b/c?q#f");
  ASSERT_TRUE(base);
  const std::size_t count = fz::cases(400000);
  std::size_t parsed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    fz::Rng rng(seed + i);
    std::string input;
    if (rng.chance(30)) {
      input = url_ish(rng, 200);
    } else {
      const fz::Bytes& s = rng.pick(seeds);
      input = fz::mutate_text(rng, std::string_view(reinterpret_cast<const char*>(s.data()), s.size()), seeds, 4096);
    }
    current.set(i, input);
    auto url = rng.chance(30) ? parse(input, *base) : parse(input);
    if (!url) {
      EXPECT_FALSE(url.error().message().empty()) << current.describe();
      continue;
    }
    ++parsed;
    const std::string href = url->href();
    auto again = parse(href);
    ASSERT_TRUE(again) << current.describe() << " href " << href;
    EXPECT_EQ(again->href(), href) << current.describe();
    // The parts are there to read for any URL.
    (void)url->origin();
    (void)url->host();
    (void)url->pathname();
    (void)url->search();
    (void)url->hash();
  }
  fz::limit_allocations(0);
  EXPECT_GT(parsed, count / 20);  // the mutations keep reaching past the scheme
}

}  // namespace
}  // namespace olv::url
