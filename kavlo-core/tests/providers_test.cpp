// The GGUF choice in a hub repository: the path check and listing filter,
// part numbers and split groups, the budget selection, and the listing
// request against a loopback server standing in for the hub.

#include "kavlo-core/src/providers/llama_cpp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/http/testing/server.h"
#include "platform/json/parse.h"

namespace olv::kavlo::providers {
namespace {

using http::testing::Reply;
using http::testing::ServerRequest;
using http::testing::StreamWriter;
using http::testing::TestServer;

// Budgets below are counted in units of this many bytes, so 29.0 / kGiB stands for a budget of
// exactly 29 bytes. Dividing by a power of two loses nothing, which lets the tests place a limit
// to the byte.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// Several rows break more than one rule, and the expected text shows which rule is tested first.
// The order is empty path, traversal segment, backslash, leading slash, then the extension. Only a
// whole segment of one or two dots counts as traversal, so "..x.gguf" passes, and the extension
// match is case-sensitive.
TEST(GgufPathCheck, FirstFailureWinsInOrder) {
  const struct {
    const char* path;
    const char* error;  // empty: accepted
  } cases[] = {
      {"", "GGUF path must not be empty"},
      {"../x.gguf", "Security: path traversal not allowed in GGUF path: ../x.gguf"},
      {"a/./x.gguf", "Security: path traversal not allowed in GGUF path: a/./x.gguf"},
      {"a/..", "Security: path traversal not allowed in GGUF path: a/.."},
      // Traversal is checked before the backslash and the leading "/".
      {"/../a\\b", "Security: path traversal not allowed in GGUF path: /../a\\b"},
      {"a\\b.gguf", "Security: backslash not allowed in GGUF path: a\\b.gguf"},
      {"/x\\.gguf", "Security: backslash not allowed in GGUF path: /x\\.gguf"},
      {"/x.gguf", "Security: absolute paths not allowed in GGUF path: /x.gguf"},
      {"x.bin", "GGUF path must end in .gguf, got: x.bin"},
      {"x.GGUF", "GGUF path must end in .gguf, got: x.GGUF"},
      {"a//x.gguf", ""},
      {"folder/x.gguf", ""},
      {"..x.gguf", ""},
      {".gguf", ""},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.path);
    auto r = validate_gguf_repo_path(c.path);
    if (*c.error) {
      // An ASSERT leaves the test here, because reading error() from a result that holds success
      // is not allowed.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      // The streamed error() is evaluated only when the expectation fails, that is, when there is
      // an error to read.
      EXPECT_TRUE(r) << r.error();
    }
  }
}

// Entries that fail the path rules are dropped one by one without rejecting the rest of the
// listing, and so are array elements that are not objects. An entry without a "type" is still
// accepted. An unusable size does not drop the entry: it is kept with size 0.
TEST(GgufListingFilter, KeepsSafeGgufPathsAndReadsOnlyPlainIntegerSizes) {
  auto listing = json::parse(R"([
    {"type":"file","path":"../x.gguf","size":1},
    {"type":"file","path":"a/./x.gguf","size":1},
    {"type":"file","path":"/x.gguf","size":1},
    {"type":"file","path":"x.bin","size":1},
    {"type":"file","path":"x.GGUF","size":1},
    {"type":"file","path":"a\\b.gguf","size":1},
    {"type":"file","path":"a//x.gguf","size":12,"lfs":{"size":99}},
    {"type":"directory","path":"folder","size":0},
    {"type":"file","path":"folder/x.gguf","size":18446744073709551615},
    {"path":"no-size.gguf"},
    {"path":"negative.gguf","size":-5},
    {"path":"fraction.gguf","size":1.5},
    {"path":"exponent.gguf","size":1e9},
    {"path":"too-big.gguf","size":18446744073709551616},
    {"path":"text.gguf","size":"7"},
    {"path":7,"size":7},
    "x.gguf", null, [1]
  ])");
  ASSERT_TRUE(listing) << listing.error().message();
  // The top-level size is the one used: 12, not the 99 nested under "lfs". 18446744073709551615 is
  // the largest 64-bit value and is kept, while one more no longer fits and reads as 0. 1e9 also
  // reads as 0, because only plain digits count as an integer.
  const std::vector<RepoFile> expected = {
      {"a//x.gguf", 12},     {"folder/x.gguf", 18446744073709551615ull},
      {"no-size.gguf", 0},   {"negative.gguf", 0},
      {"fraction.gguf", 0},  {"exponent.gguf", 0},
      {"too-big.gguf", 0},   {"text.gguf", 0},
  };
  const auto files = parse_repo_gguf_entries(*listing);
  EXPECT_EQ(files, expected);
  // A size read as 0 is never chosen, whatever the budget.
  EXPECT_EQ(LlamaCppProvider::select_best_gguf({{"m-Q4_K_M.gguf", 0}, {"x.gguf", 0}}, 1e6), std::nullopt);
  // The root must be an array; a single entry object at the root gives no files.
  EXPECT_TRUE(parse_repo_gguf_entries(*json::parse(R"({"path":"x.gguf"})")).empty());
}

// A part name ends in "-<index>-of-<total>.gguf" with 1 <= index <= total. Zero padding is
// optional, so "m-2-of-2.gguf" is a part as well. 4294967296 is one more than 32 bits can hold and
// is refused rather than wrapped.
TEST(GgufShards, PartNumbers) {
  const struct {
    const char* path;
    // No value means that the file is treated as a single file and not as a part.
    std::optional<ShardInfo> info;
  } cases[] = {
      {"m-00001-of-00002.gguf", ShardInfo{1, 2}},
      {"Q4/m-Q4-00002-of-00003.gguf", ShardInfo{2, 3}},
      {"m-2-of-2.gguf", ShardInfo{2, 2}},
      {"m-00000-of-00002.gguf", std::nullopt},
      {"m-00003-of-00002.gguf", std::nullopt},
      {"m-of-2.gguf", std::nullopt},
      {"m-01-of-x2.gguf", std::nullopt},
      {"m-01-of-.gguf", std::nullopt},
      {"m--of-2.gguf", std::nullopt},
      {"m-1-of-4294967296.gguf", std::nullopt},
      {"m-00001-of-00002.GGUF", std::nullopt},
      {"m-1-of-2.gguf.part", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parse_shard_info(c.path), c.info);
  }
}

// Parts belong together when both the text before the index and the total agree. The listing mixes
// two prefixes, two totals and the name "m-x1-of-00002.gguf", which looks like a part but has no
// numeric index and therefore stays a file of its own.
TEST(GgufShards, AGroupTakesOnlyItsOwnPrefixIndexAndTotal) {
  const std::vector<RepoFile> files = {
      {"m-00002-of-00002.gguf", 2}, {"m-big-00001-of-00002.gguf", 10}, {"m-00001-of-00003.gguf", 5},
      {"m-00001-of-00002.gguf", 1}, {"m-big-00002-of-00002.gguf", 20}, {"m-x1-of-00002.gguf", 7},
  };
  using Files = std::vector<RepoFile>;
  // The listing has part 2 before part 1, so this also shows that the result is sorted by index.
  EXPECT_EQ(collect_shard_set(files, "m-00001-of-00002.gguf"),
            (Files{{"m-00001-of-00002.gguf", 1}, {"m-00002-of-00002.gguf", 2}}));
  // Any member may be used to ask for the group; the result still starts with part 1.
  EXPECT_EQ(collect_shard_set(files, "m-big-00002-of-00002.gguf"),
            (Files{{"m-big-00001-of-00002.gguf", 10}, {"m-big-00002-of-00002.gguf", 20}}));
  // Two of the three parts are absent from the listing, and the group is returned with the one
  // that is there.
  EXPECT_EQ(collect_shard_set(files, "m-00001-of-00003.gguf"), (Files{{"m-00001-of-00003.gguf", 5}}));
  // A name that is not a part gives no value, which differs from a group of one.
  EXPECT_EQ(collect_shard_set(files, "m.gguf"), std::nullopt);
  // A part that is not in the list gathers the listed ones.
  EXPECT_EQ(collect_shard_set({{"x.gguf", 1}}, "m-00001-of-00002.gguf"), std::nullopt);
  // Equal indices keep listing order; missing indices are not checked.
  EXPECT_EQ(collect_shard_set({{"dir/m-2-of-3.gguf", 1}, {"dir/m-02-of-3.gguf", 2}}, "dir/m-2-of-3.gguf"),
            (Files{{"dir/m-2-of-3.gguf", 1}, {"dir/m-02-of-3.gguf", 2}}));
  // Each group sums its own parts: the m- group is 3 bytes, m-big- 30. Were
  // the m-big- parts counted into the m- group, it would be a 33-byte
  // candidate and win here.
  EXPECT_EQ(LlamaCppProvider::select_best_gguf(files, 29.0 / kGiB), (RepoFile{"m-x1-of-00002.gguf", 7}));
  // A group is reported under the path of its first part with the summed size: 10 + 20 = 30 bytes,
  // which fits into 33.
  EXPECT_EQ(LlamaCppProvider::select_best_gguf(files, 33.0 / kGiB), (RepoFile{"m-big-00001-of-00002.gguf", 30}));
}

// Selection first drops candidates over the budget, then takes the best-ranked quantisation label
// found in the path, and only without a label falls back to size. With 8 GiB, the Q8_0 file of 9
// GiB is out and Q5_K_M at 5 GiB beats Q4_K_M at 4 GiB. Split files enter as one candidate with
// their total size.
TEST(GgufSelection, BudgetPreferenceAndFallback) {
  using Files = std::vector<RepoFile>;
  const struct {
    const char* name;
    Files files;
    double budget_gb;
    // For a split group this is the first listed part by index, with the size of the whole group.
    std::optional<RepoFile> chosen;
  } cases[] = {
      {"exact budget fits", {{"m.gguf", 8 * kGiB}}, 8.0, RepoFile{"m.gguf", 8 * kGiB}},
      {"one byte more does not", {{"m.gguf", 8 * kGiB + 1}}, 8.0, std::nullopt},
      {"preference within budget",
       {{"m-Q8_0.gguf", 9 * kGiB}, {"m-Q4_K_M.gguf", 4 * kGiB}, {"m-Q5_K_M.gguf", 5 * kGiB}},
       8.0,
       RepoFile{"m-Q5_K_M.gguf", 5 * kGiB}},
      {"lower case rank 4 before upper case rank 6",
       {{"m-Q4_K_M.gguf", 4}, {"m-q5_k_m.gguf", 5}},
       1.0,
       RepoFile{"m-q5_k_m.gguf", 5}},
      {"Q6_K_L matches Q6_K: listing order", {{"m-Q6_K_L.gguf", 6}, {"m-Q6_K.gguf", 5}}, 1.0,
       RepoFile{"m-Q6_K_L.gguf", 6}},
      {"a label in a folder counts", {{"m-F16.gguf", 9}, {"Q8_0/model.gguf", 8}}, 1.0, RepoFile{"Q8_0/model.gguf", 8}},
      {"fallback: largest, last among equals",
       {{"m-F16.gguf", 16}, {"m-BF16.gguf", 16}, {"m-F32.gguf", 32}},
       30.0 / kGiB,
       RepoFile{"m-BF16.gguf", 16}},
      {"split parts together do not fit 5 bytes",
       {{"m-00001-of-00002.gguf", 3}, {"m-00002-of-00002.gguf", 3}},
       5.0 / kGiB,
       std::nullopt},
      {"split parts are one 6-byte candidate",
       {{"m-00002-of-00002.gguf", 3}, {"m-00001-of-00002.gguf", 3}},
       6.0 / kGiB,
       RepoFile{"m-00001-of-00002.gguf", 6}},
      {"3 GiB parts fit alone but not 3.5 GB together",
       {{"m-Q4_K_M-00001-of-00002.gguf", 3 * kGiB}, {"m-Q4_K_M-00002-of-00002.gguf", 3 * kGiB}},
       3.5,
       std::nullopt},
      {"a lone second part is its own candidate", {{"m-00002-of-00002.gguf", 4}}, 1.0,
       RepoFile{"m-00002-of-00002.gguf", 4}},
      {"zero budget", {{"m.gguf", 1}}, 0.0, std::nullopt},
      {"negative budget", {{"m.gguf", 1}}, -1.0, std::nullopt},
      {"NaN budget", {{"m.gguf", 1}}, std::nan(""), std::nullopt},
      {"huge budget", {{"m.gguf", 18446744073709551615ull}}, 1e300, RepoFile{"m.gguf", 18446744073709551615ull}},
      {"empty list", {}, 8.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LlamaCppProvider::select_best_gguf(c.files, c.budget_gb), c.chosen);
  }
  // 8 x 1073741824 bytes: the unit is the binary one, not 10^9.
  EXPECT_EQ(budget_bytes(8.0), 8589934592ull);
  EXPECT_EQ(budget_bytes(1.5 / kGiB), 1u);  // truncated
  // Values beyond the 64-bit range saturate, since converting such a double directly would be
  // undefined behaviour. The "huge budget" row above depends on this.
  EXPECT_EQ(budget_bytes(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
}

// A loopback hub that answers the listing of org/m-GGUF.
class ListingTest : public ::testing::Test {
 protected:
  // The route is registered without a query string; the request itself carries ?recursive=true, as
  // checked below.
  static constexpr const char* kListingPath = "/api/models/org/m-GGUF/tree/main";

  // Calling it without an argument applies the default limits, which the size and time tests rely
  // on.
  std::vector<RepoFile> list(const ListingLimits& limits = {}) {
    return LlamaCppProvider::list_repo_gguf_files(server_.base_url(), "org/m-GGUF", limits);
  }

  // GoogleTest builds a new fixture for each test, so handlers and recorded requests do not carry
  // over.
  TestServer server_;
};

TEST_F(ListingTest, OneGetWithoutTokenGivesTheSafeGgufFiles) {
  server_.on("GET", kListingPath, [](const ServerRequest&) {
    return Reply::text(R"([{"type":"directory","path":"Q4_K_M","size":0},
      {"type":"file","path":"Q4_K_M/m-Q4_K_M.gguf","size":4096},
      {"type":"file","path":"../evil.gguf","size":1},
      {"type":"file","path":"README.md","size":10}])",
                       200, "application/json");
  });
  // The directory, the traversal path and the README are filtered out, so the caller gets only
  // paths that passed the check.
  EXPECT_EQ(list(), (std::vector<RepoFile>{{"Q4_K_M/m-Q4_K_M.gguf", 4096}}));
  const auto seen = server_.requests();
  // Must stop the test on a mismatch, as seen[0] is read next. One request also means that there
  // was no retry or second page.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/models/org/m-GGUF/tree/main?recursive=true");
  EXPECT_FALSE(seen[0].headers.get("Authorization"));
}

TEST_F(ListingTest, EveryFailureGivesAnEmptyList) {
  // The error statuses send this valid body, so an empty list can only come from the status and
  // not from the parser.
  const std::string valid = R"([{"path":"m.gguf","size":1}])";
  // JSON allows trailing spaces, so the padded body remains a valid document.
  const std::string eleven_mib(11 * 1024 * 1024, ' ');
  const struct {
    const char* name;
    std::function<Reply(const ServerRequest&)> reply;
  } cases[] = {
      {"404", [&](const ServerRequest&) { return Reply::text(valid, 404); }},
      {"500", [&](const ServerRequest&) { return Reply::text(valid, 500); }},
      {"an object", [](const ServerRequest&) { return Reply::text(R"({"path":"m.gguf","size":1})"); }},
      {"not JSON", [](const ServerRequest&) { return Reply::text("[{\"path\":"); }},
      // 11 MiB whose first bytes are a valid array: only the size limit refuses it.
      {"11 MiB declared",
       [&](const ServerRequest&) { return Reply::text(valid + eleven_mib); }},
      {"11 MiB chunked",
       [&](const ServerRequest&) { return Reply::chunked({valid, eleven_mib}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each turn replaces the handler of the same route before the next request is made.
    server_.on("GET", kListingPath, c.reply);
    EXPECT_TRUE(list().empty());
  }
  // Just under the limit is read.
  server_.on("GET", kListingPath, [&](const ServerRequest&) {
    // Subtracting the length of the array brings the whole body to exactly 10 MiB, or 10485760
    // bytes.
    return Reply::text(valid + std::string(10 * 1024 * 1024 - valid.size(), ' '));
  });
  // The one entry also proves that the route and the body work, so the empty lists above are real
  // refusals.
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(ListingTest, AClosedPortGivesAnEmptyList) {
  // The address is kept before the stop, so that the request goes to a port where nothing listens
  // any more.
  const std::string base = server_.base_url();
  server_.stop();
  EXPECT_TRUE(LlamaCppProvider::list_repo_gguf_files(base, "org/m-GGUF").empty());
}

// The whole-call limit of 15 s: a hub that would send a valid listing after
// 16 s is given up on.
TEST_F(ListingTest, AnAnswerAfterTheTimeLimitGivesAnEmptyList) {
  // The reply is streamed, so the connection is accepted at once and it is the missing body that
  // uses up the time.
  server_.on("GET", kListingPath, [](const ServerRequest&) {
    Reply r;
    r.stream = [](StreamWriter& w) {
      // A sleep that reports false ends the stream without writing the array.
      if (!w.sleep(std::chrono::seconds(16))) return;
      w.write(R"([{"path":"m.gguf","size":1}])");
    };
    return r;
  });
  // The wait is real: this test takes about as long as the default limit.
  EXPECT_TRUE(list().empty());
}

}  // namespace
}  // namespace olv::kavlo::providers
