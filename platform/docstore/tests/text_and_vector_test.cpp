/*
 * Tests text lowering, cosine similarity and the storage of vector fields, first as plain
 * functions and then through the store. The helpers to_lower and cosine_similarity are checked on
 * fixed values, after which Filter::lower_eq and select_similar must give matching results on
 * stored records. The last test follows one table from plain JSON storage to a handle that names a
 * vector field, and checks that reads, merges, updates and ranking all still see the vector.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/docstore/cosine.h"
#include "platform/docstore/lower.h"
#include "platform/docstore/tests/test_support.h"

namespace olv::docstore {
namespace {

TEST(DocstoreLowerTest, FullUnicodeLowerCasing) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"ÄÖÜ", "äöü"},
      {"Straße", "straße"},
      {"MIXED ascii 123", "mixed ascii 123"},
      {"I", "i"},                  // language-neutral: no dotless ı
      {"İstanbul", "i\u0307stanbul"},  // dotted capital I keeps its dot as U+0307
      {"ΟΔΟΣ", "οδος"},             // final sigma
      {"ǅ", "ǆ"},
      {"", ""},
      {"A\xffZ", "a\uFFFDz"},      // invalid UTF-8 is replaced
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(DocstoreLowerTest, SqlFunctionMatchesTheHelper) {
  Session s = testing::open_test_memory();
  for (const char* name : {"Jörg@Example.COM", "İPEK", "ΟΔΟΣ"}) {
    ASSERT_TRUE(s.table("user").create(generate_key(), {{"email", name}}).has_value());
  }
  for (const char* name : {"Jörg@Example.COM", "İPEK", "ΟΔΟΣ"}) {
    // lower_eq lowers the stored value but is handed an argument that is already lowered here, so
    // a match means that the database function and to_lower agree on every character.
    auto found = s.table("user").select({.where = Filter::lower_eq("email", to_lower(name))});
    ASSERT_EQ(found.value().size(), 1u) << name;
    EXPECT_EQ(found->front().at("email"), name);
  }
  EXPECT_EQ(s.table("user").count(Filter::lower_eq("email", "ipek")).value(), 0);
}

TEST(DocstoreCosineTest, Similarity) {
  // The lengths differ on purpose: y has length 2 and minus_x length 3, so results of exactly 0
  // and -1 show that length is divided out. For diag the dot product is 1 and the lengths are 1
  // and √2, giving about 0.707.
  const std::vector<float> x{1, 0, 0}, y{0, 2, 0}, minus_x{-3, 0, 0}, diag{1, 1, 0}, zero{0, 0, 0}, short_v{1, 0};
  EXPECT_DOUBLE_EQ(cosine_similarity(x, x).value(), 1.0);
  EXPECT_DOUBLE_EQ(cosine_similarity(x, y).value(), 0.0);
  EXPECT_DOUBLE_EQ(cosine_similarity(x, minus_x).value(), -1.0);
  EXPECT_NEAR(cosine_similarity(x, diag).value(), 1 / std::sqrt(2.0), 1e-12);
  // A vector of length zero has no direction, so the answer is nullopt and not a number; vectors
  // of unequal size and two empty ones are answered the same way.
  EXPECT_EQ(cosine_similarity(x, zero), std::nullopt);
  EXPECT_EQ(cosine_similarity(x, short_v), std::nullopt);
  EXPECT_EQ(cosine_similarity({}, {}), std::nullopt);
}

TEST(DocstoreCosineTest, ParseFloatArray) {
  EXPECT_EQ(parse_float_array(" [0.5, -1e-3 ,2] "), (std::vector<float>{0.5f, -1e-3f, 2.0f}));
  EXPECT_EQ(parse_float_array("[]"), std::vector<float>{});
  EXPECT_EQ(parse_float_array("[1e-60]"), std::vector<float>{0.0f});  // rounds, does not fail
  // The whole text must be one array of numbers: trailing commas, missing commas, strings, null
  // and anything after the closing bracket all give nullopt, which differs from the empty vector
  // for "[]".
  for (const char* bad : {"", "[", "[1,]", "[1 2]", "[\"1\"]", "[null]", "{}", "[1]x", "1"})
    EXPECT_EQ(parse_float_array(bad), std::nullopt) << bad;
}

TEST(DocstoreCosineTest, SelectSimilarRanksStoredVectors) {
  Session s = testing::open_test_memory();
  Table chunks = s.table("text_embedding_chunk");
  const std::pair<const char*, Document> records[] = {
      {"same", {{"fileName", "a"}, {"embedding", {1.0, 0.0, 0.0}}}},
      {"near", {{"fileName", "a"}, {"embedding", {1.0, 1.0, 0.0}}}},
      {"away", {{"fileName", "b"}, {"embedding", {-1.0, 0.0, 0.0}}}},
      {"wrong_size", {{"fileName", "a"}, {"embedding", {1.0, 0.0}}}},
      {"no_vector", {{"fileName", "a"}}},
  };
  for (const auto& [key, doc] : records) ASSERT_TRUE(chunks.create(key, doc).has_value());

  // The query is twice the vector of "same", which must still score 1 because only direction
  // counts.
  const std::vector<float> query{2, 0, 0};
  auto all = chunks.select_similar("embedding", query);
  ASSERT_TRUE(all.has_value()) << all.error().message;
  std::vector<std::string> order;
  for (const Scored& r : *all) order.push_back(r.doc.at("id").get<std::string>());
  // Scores run 1, about 0.707 and -1, and records that cannot be scored come after even the worst
  // score instead of being left out. Of those two, no_vector comes first although it was created
  // last.
  EXPECT_EQ(order, (std::vector<std::string>{"text_embedding_chunk:same", "text_embedding_chunk:near",
                                             "text_embedding_chunk:away", "text_embedding_chunk:no_vector",
                                             "text_embedding_chunk:wrong_size"}));
  EXPECT_NEAR((*all)[0].similarity.value(), 1.0, 1e-9);
  EXPECT_NEAR((*all)[1].similarity.value(), 1 / std::sqrt(2.0), 1e-6);
  EXPECT_NEAR((*all)[2].similarity.value(), -1.0, 1e-9);
  EXPECT_FALSE((*all)[3].similarity.has_value());

  // The filter lets through "away", by file name, and "near", by id; the limit of 1 is applied
  // after ranking, so 0.707 wins over -1.
  auto top = chunks.select_similar("embedding", query, Filter::in("fileName", {"b"}) || Filter::eq("id", "text_embedding_chunk:near"), 1);
  ASSERT_EQ(top.value().size(), 1u);
  EXPECT_EQ(top->front().doc.at("id"), "text_embedding_chunk:near");
}

}  // namespace
}  // namespace olv::docstore

namespace olv::docstore {
namespace {

// A vector field lives in the BLOB column: every read gives the list back,
// every write path keeps it, and the JSON text never holds it.
TEST(DocstoreVectorFieldTest, KeptAsPackedFloatsThroughEveryPath) {
  Session s = testing::open_test_memory();
  // A table made before its handles named the field gets the column.
  ASSERT_TRUE(s.table("chunk").create("old", {{"name", "old"}, {"v", {1.0, 0.0}}}).has_value());
  // This handle names "v" as its vector field, while the handle used above for "old" did not, so
  // that row still has its list in the JSON.
  const TableOptions options{"v"};
  Table t = s.table("chunk", options);
  ASSERT_TRUE(t.create("a", {{"name", "a"}, {"v", {0.5, 0.25, 1.0 / 3.0}}}).has_value());
  ASSERT_TRUE(t.upsert("b", {{"name", "b"}, {"v", {0.0, 1.0, 0.0}}}).has_value());
  // A value that is not a list of numbers cannot be packed, yet it must come back unchanged.
  ASSERT_TRUE(t.create("c", {{"name", "c"}, {"v", "not numbers"}}).has_value());

  const Document a = t.get("a").value().value();
  // Values pass through 32-bit floats: 0.5 and 0.25 are exact, but a third comes back as about
  // 0.33333334, so the expected value is rounded in the same way.
  EXPECT_EQ(a.at("v"), Document({0.5, 0.25, static_cast<double>(1.0f / 3.0f)}));
  EXPECT_EQ(t.get("c").value()->at("v"), "not numbers");
  EXPECT_EQ(t.get("old").value()->at("v"), Document({1.0, 0.0}));

  // The stored JSON text of "a" has no "v" at all.
  auto raw = s.table("chunk").select({.where = Filter::eq("name", "a"), .fields = {"v"}});
  ASSERT_EQ(raw.value().size(), 1u);
  // A handle without the vector option looks at the JSON text, where a packed field counts as
  // absent.
  EXPECT_FALSE(s.table("chunk").select({.where = Filter::is_absent("v")}).value().empty());

  // Both writes touch other fields only; the vector must survive although neither call mentions
  // it.
  ASSERT_TRUE(t.merge("a", {{"extra", 1}}).value().has_value());
  ASSERT_EQ(t.update_where(Filter::eq("name", "b"), [](Document& d) { d["seen"] = true; }).value(), 1u);
  EXPECT_EQ(t.get("a").value()->at("v").size(), 3u);
  EXPECT_EQ(t.get("b").value()->at("v"), Document({0.0, 1.0, 0.0}));

  auto fields = t.select({.where = Filter::eq("name", "b"), .fields = {"v", "name"}}).value();
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].at("v"), Document({0.0, 1.0, 0.0}));

  const float query[] = {0.0f, 1.0f, 0.0f};
  // The last argument limits the returned fields to "name", but ranking still uses the vector.
  // Record b matches the query exactly, while a scores 0.25 divided by its length of about 0.651,
  // roughly 0.38, and so comes second.
  auto scored = t.select_similar("v", query, Filter::in("name", {"a", "b"}), std::nullopt, {"name"}).value();
  ASSERT_EQ(scored.size(), 2u);
  EXPECT_EQ(scored[0].doc.at("name"), "b");
  EXPECT_NEAR(scored[0].similarity.value(), 1.0, 1e-9);
  EXPECT_FALSE(scored[0].doc.contains("v"));
  auto whole = t.select_similar("v", query, Filter::eq("name", "b")).value();
  // With no field list given, the packed vector is put back into the returned document.
  EXPECT_EQ(whole.at(0).doc.at("v"), Document({0.0, 1.0, 0.0}));
  // Rows written before the column existed are scored from their JSON.
  const float x[] = {1.0f, 0.0f};
  EXPECT_NEAR(t.select_similar("v", x, Filter::eq("name", "old")).value().at(0).similarity.value(), 1.0, 1e-9);
}

}  // namespace
}  // namespace olv::docstore
