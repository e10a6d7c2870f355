// Table::append edits the stored text where the array ends; these stored texts
// are written raw, as other writers (older builds, outside tools) may have
// left them, and each result must equal what the parsed document would give.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/docstore/tests/test_support.h"

namespace olv::docstore {
namespace {

void put_text(const std::filesystem::path& folder, const std::string& key, const std::string& text) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "test.default.sqlite3").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO \"w\"(key, doc) VALUES(?, ?)", -1, &st, nullptr), SQLITE_OK);
  sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST(DocstoreAppendTest, AppendsAsTheParsedDocumentWould) {
  const auto folder = testing::fresh_folder();
  Session s = testing::open_test_store(folder);
  Table w = s.table("w");
  ASSERT_TRUE(w.define().has_value());
  struct Case {
    std::string stored;
    bool unless_present;
    std::optional<bool> appended;  // none: the field is no list
    std::string after;             // the record's content afterwards (without its id)
  };
  const std::vector<Case> cases{
      {R"({"a":["x"],"b":1})", true, true, R"({"a":["x","y"],"b":1})"},
      {R"({"a":[]})", true, true, R"({"a":["y"]})"},
      {R"({"b":1})", true, true, R"({"b":1,"a":["y"]})"},
      {R"({})", true, true, R"({"a":["y"]})"},
      {R"({"a":["y","x"]})", true, false, R"({"a":["y","x"]})"},
      {R"({"a":["y"]})", false, true, R"({"a":["y","y"]})"},
      // Brackets and quotes inside texts, nesting, and a member named like the field deeper down.
      {R"({"n":{"a":["q"]},"s":"]\"[","a":[{"k":"]"},"x"],"z":null})", true, true,
       R"({"n":{"a":["q"]},"s":"]\"[","a":[{"k":"]"},"x","y"],"z":null})"},
      // A text ending in an escaped backslash, right before its closing quote.
      {R"({"s":"q\\","a":["\\\\","x"]})", true, true, R"({"s":"q\\","a":["\\\\","x","y"]})"},
      // Another writer's spacing and escapes.
      {"{ \"a\" : [ \"\\u0079\" ] , \"b\" : 2 }", true, false, R"({"a":["y"],"b":2})"},
      {"{ \"a\" : [ \"x\" ] }\n", true, true, R"({"a":["x","y"]})"},
      {R"({"a":"x"})", true, std::nullopt, R"({"a":"x"})"},
      {R"({"a":null})", true, std::nullopt, R"({"a":null})"},
  };
  for (const auto& c : cases) {
    put_text(folder, "k", c.stored);
    auto r = w.append("k", "a", Document("y"), c.unless_present);
    if (!c.appended) {
      ASSERT_FALSE(r.has_value()) << c.stored;
      EXPECT_EQ(r.error().message, "The field 'a' of w:k is not a list");
    } else {
      ASSERT_TRUE(r.has_value()) << c.stored << ": " << r.error().message;
      EXPECT_EQ(**r, *c.appended) << c.stored;
    }
    Document expected = Document::parse(c.after);
    expected.erase("id");
    Document got = **w.get("k");
    got.erase("id");
    EXPECT_EQ(got, expected) << c.stored;
  }
  EXPECT_EQ(w.append("missing", "a", Document("y"), true).value(), std::nullopt);
}

}  // namespace
}  // namespace olv::docstore
