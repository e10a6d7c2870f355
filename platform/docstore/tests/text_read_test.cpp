/*
 * Tests reading records as their stored JSON text, through select_text and get_text, and turning
 * such text back into a document with read_text. The first test compares the texts of a query with
 * what select returns for the same query, row by row. The second covers the reads that are refused
 * because the text alone would not match the record or the fields asked for.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/docstore/tests/test_support.h"

namespace olv::docstore {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Collects key and text pairs; the callback answers false once stop_after rows are in, which ends
// the read. Zero means no limit.
Rows texts(const Table& table, const Query& query, std::size_t stop_after = 0) {
  Rows out;
  auto read = table.select_text(query, [&](std::string_view key, std::string_view text) {
    out.emplace_back(key, text);
    return stop_after == 0 || out.size() < stop_after;
  });
  EXPECT_TRUE(read.has_value()) << read.error().message;
  return out;
}

// The texts come in the query's order, and each reads back as the record
// select gives.
TEST(DocstoreTextRead, TextsFollowTheQueryAndReadAsTheRecords) {
  Session session = testing::open_test_memory();
  const Table table = session.table("item");
  ASSERT_TRUE(table.create("b", {{"rank", 1}, {"name", "caf\u00e9"}}).has_value());
  ASSERT_TRUE(table.create("a", {{"rank", 2}, {"list", {1, "x"}}}).has_value());
  ASSERT_TRUE(table.create("c", Document::object()).has_value());

  // Record c has no rank and drops out of the filter; descending order then gives a with rank 2
  // before b with rank 1.
  const Query by_rank{.where = Filter::ge("rank", 1), .order_by = {{"rank", Order::desc}}};
  const Rows rows = texts(table, by_rank);
  auto docs = table.select(by_rank);
  ASSERT_TRUE(docs.has_value());
  ASSERT_EQ(rows.size(), docs->size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto doc = table.read_text(rows[i].first, rows[i].second);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ(*doc, (*docs)[i]);
    // The id is not part of the stored text, so read_text takes the key as well and puts the id in
    // front, as select does.
    EXPECT_EQ(doc->begin().key(), "id");
  }
  EXPECT_EQ(rows.front().first, "a");
  EXPECT_EQ(rows.front().second.find("\"id\""), std::string::npos);

  EXPECT_EQ(texts(table, {}, 2).size(), 2u);  // the callback ends the read
  auto one = table.get_text("c");
  ASSERT_TRUE(one.has_value());
  // The fallback word tells an absent record apart from a stored empty object, whose text is "{}".
  EXPECT_EQ(one->value_or("missing"), "{}");
  auto none = table.get_text("zzz");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto broken = table.read_text("x", "[1]");
  ASSERT_FALSE(broken.has_value());
  // Bad text is reported as storage here, whereas create_text answers invalid_argument for text
  // like this.
  EXPECT_EQ(broken.error().code, ErrorCode::storage);
}

TEST(DocstoreTextRead, RefusesWhatTheTextDoesNotHold) {
  Session session = testing::open_test_memory();
  EXPECT_FALSE(session.table("never_written").get_text("a").has_value());
  const Table vectors = session.table("vectors", TableOptions{.vector_field = "embedding"});
  ASSERT_TRUE(vectors.create("a", {{"embedding", {1.0, 2.0}}}).has_value());
  // The vector is kept outside the JSON text, so handing the text out would silently lose it.
  EXPECT_FALSE(vectors.get_text("a").has_value());
  EXPECT_FALSE(vectors.select_text({}, [](std::string_view, std::string_view) { return true; }).has_value());
  const Table plain = session.table("plain");
  ASSERT_TRUE(plain.create("a", {{"x", 1}}).has_value());
  // The stored text holds the whole record, so a query that asks for single fields is refused.
  EXPECT_FALSE(plain.select_text({.fields = {"x"}}, [](std::string_view, std::string_view) { return true; }).has_value());
}

}  // namespace
}  // namespace olv::docstore
