/*
 * Checks selects that read chosen fields through Query::fields against the contents written
 * before. One test covers values of every JSON kind, one compares reads on an indexed table with
 * whole records after a rewrite, and one covers refused names and a missing table. They share a
 * fixture whose read() reports a failed select and then returns an empty list.
 */
#include <gtest/gtest.h>

#include "platform/docstore/tests/test_support.h"

namespace olv::docstore {
namespace {

// Reading only some fields of records: values of every kind come back as they
// were stored, absent fields stay absent, and an index covering the fields
// gives the same answers as the records themselves, also after rewrites.
class DocstoreProjectionTest : public ::testing::Test {
 protected:
  Table table() const { return session_.table("item"); }

  // A failure is recorded without ending the test, and the caller gets an empty list. Callers
  // therefore assert the size before they index into the result.
  std::vector<Document> read(const Query& query) const {
    auto found = table().select(query);
    EXPECT_TRUE(found.has_value()) << found.error().message;
    return found ? *found : std::vector<Document>{};
  }

  // GoogleTest builds a new fixture for each test, so each starts on its own empty database. The
  // missing-table check below depends on that.
  Session session_ = testing::open_test_memory();
};

TEST_F(DocstoreProjectionTest, FieldsOfEveryKindComeBackAsStored) {
  const Document full = {
      {"text", "quote \" back \\ nl \n \xC3\xA9 \xF0\x9F\x99\x82"},
      {"plain", "abc"},
      {"empty", ""},
      {"zero", 0},
      {"big", 18446744073709551615ULL},
      {"negative", -42},
      {"real", 2.5},
      {"truth", true},
      {"nothing", nullptr},
      {"list", {1, "two", {{"three", 3}}}},
      {"object", {{"inner", {{"deep", "x"}}}, {"other", 1}}},
      {"skipped", "never read"},
  };
  ASSERT_TRUE(table().create("a", full).has_value());
  ASSERT_TRUE(table().create("b", {{"plain", "only"}}).has_value());

  auto found = read(Query{.fields = {"text", "plain", "empty", "zero", "big", "negative", "real", "truth", "nothing",
                                     "list", "object.inner.deep", "missing"}});
  ASSERT_EQ(found.size(), 2u);
  Document expected = full;
  expected.erase("skipped");
  // A dotted path comes back nested under its parents, holding only the member asked for, so
  // "other" is gone from "object".
  expected["object"] = {{"inner", {{"deep", "x"}}}};
  // The id is part of every record read, though the query does not list it.
  expected["id"] = "item:a";
  EXPECT_EQ(Document(nlohmann::json(found[0])), Document(nlohmann::json(expected)));  // member order aside
  // The JSON library compares numbers by value across kinds (1 equals 1.0), so the equality above
  // would not notice a changed kind. The value of "big" is 2^64-1, which no signed 64-bit integer
  // can hold.
  EXPECT_TRUE(found[0].at("big").is_number_unsigned());
  EXPECT_TRUE(found[0].at("negative").is_number_integer());
  EXPECT_TRUE(found[0].at("real").is_number_float());
  EXPECT_TRUE(found[0].at("nothing").is_null());
  EXPECT_FALSE(found[0].contains("missing"));
  // Absent fields are left out, not null.
  EXPECT_EQ(found[1], (Document{{"id", "item:b"}, {"plain", "only"}}));
}

TEST_F(DocstoreProjectionTest, CoveringIndexGivesTheSameRowsInOrderAfterRewrites) {
  // The index is made before any record exists, so the creates and the upsert below must keep it
  // up to date.
  ASSERT_TRUE(table().define_index("by_rank", {"rank"}, false, {"title", "tags", "meta"}).has_value());
  // Idempotent, like every schema statement.
  ASSERT_TRUE(table().define_index("by_rank", {"rank"}, false, {"title", "tags", "meta"}).has_value());
  for (int i = 0; i < 6; ++i) {
    // Ranks run 0, 1, 2, 0, 1, 2 for k0 to k5, which gives ties, and only k4 has "meta".
    Document doc = {{"rank", i % 3}, {"title", "t" + std::to_string(i)}, {"tags", {"g" + std::to_string(i % 2)}}};
    if (i == 4) doc["meta"] = {{"hidden", true}};
    ASSERT_TRUE(table().create("k" + std::to_string(i), doc).has_value());
  }
  // upsert replaces the whole content, so k1 moves from rank 1 to 9 and its old title and tags
  // must not show up again.
  ASSERT_TRUE(table().upsert("k1", {{"rank", 9}, {"title", "renamed"}, {"tags", Document::array()}}).has_value());

  const Query query{.where = Filter::ne("title", "t0"),
                    .order_by = {{"rank", Order::desc}},
                    .limit = 4,
                    .fields = {"title", "tags", "meta", "id"}};
  auto found = read(query);
  std::vector<std::string> ids;
  for (const Document& doc : found) ids.push_back(doc.at("id").get<std::string>());
  // Without k0 the ranks are k1 9, k2 2, k5 2, k4 1 and k3 0. The tie at 2 goes by key, and the
  // limit of 4 cuts off k3.
  EXPECT_EQ(ids, (std::vector<std::string>{"item:k1", "item:k2", "item:k5", "item:k4"}));
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0], (Document{{"id", "item:k1"}, {"title", "renamed"}, {"tags", Document::array()}}));
  EXPECT_EQ(found[3], (Document{{"id", "item:k4"}, {"title", "t4"}, {"tags", {"g0"}}, {"meta", {{"hidden", true}}}}));

  // The same fields taken from whole records.
  auto whole = table().select(Query{.where = query.where, .order_by = query.order_by, .limit = query.limit});
  ASSERT_TRUE(whole.has_value());
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const char* field : {"title", "tags", "meta"}) {
      // Presence is compared first, because indexing a missing member of a non-const document
      // would add it as null and hide the difference.
      EXPECT_EQ(found[i].contains(field), (*whole)[i].contains(field)) << i << field;
      if (found[i].contains(field)) {
        EXPECT_EQ(found[i][field], (*whole)[i][field]) << i << field;
      }
    }
  }
}

TEST_F(DocstoreProjectionTest, BadFieldNamesAndMissingTablesFail) {
  // Nothing has been written yet, so the table does not exist at this point.
  auto missing = table().select(Query{.fields = {"title"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "The table 'item' does not exist");
  ASSERT_TRUE(table().create("a", {{"title", "x"}}).has_value());
  auto bad = table().select(Query{.fields = {"title'); DROP TABLE item; --"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, ErrorCode::invalid_argument);
  // Covered fields go through the same name check as the fields of a select.
  EXPECT_FALSE(table().define_index("bad", {"title"}, false, {"a b"}).has_value());
  // A failed count would give -1, so this also shows that the table and its record are still there
  // after the refused names.
  EXPECT_EQ(table().count().value_or(-1), 1);
}

}  // namespace
}  // namespace olv::docstore
