/*
 * Checks which records filters pick, in what order they come, and what updates and removals by
 * filter change. The fixture fills one in-memory table with seven records before each test, and
 * keys() turns a select into the list of record keys. Most tests run a table of FilterCase entries
 * through it and compare with the keys expected. Those lists and the counts rest on the exact
 * seven records, so a change to one of them touches several tests.
 */
#include <gtest/gtest.h>

#include "platform/docstore/tests/test_support.h"

namespace olv::docstore {
namespace {

// A small table whose records differ in one field's presence and kind, plus a few
// list and text fields, for checking which records each filter picks.
class DocstoreQueryTest : public ::testing::Test {
 protected:
  // Each key names the state or kind of the record's "f". The other fields vary in kind on
  // purpose: "members" is a list, an empty list, a plain text, a list within a list or missing,
  // and "rank" is a number, the text "2" or missing. The record "list" is written last but sorts
  // second by key, so key order cannot be mistaken for the order of writing.
  void SetUp() override {
    const std::pair<const char*, Document> records[] = {
        {"absent", {{"name", "Änne"}, {"members", {"user:1", "user:2"}}, {"rank", 3}}},
        {"null", {{"f", nullptr}, {"name", "bob"}, {"members", Document::array()}, {"rank", 1}}},
        {"one", {{"f", 1}, {"name", "BOB"}, {"members", {"user:2"}}, {"rank", 2.5}}},
        {"one_real", {{"f", 1.0}, {"name", "carl"}, {"members", {1, "user:3"}}}},
        {"text_one", {{"f", "1"}, {"name", "dora/a"}, {"members", "user:1"}, {"rank", "2"}}},
        {"truth", {{"f", true}, {"name", "dora/b"}, {"members", {{"user:1"}}}, {"rank", 10}}},
        {"list", {{"f", {1, 2}}, {"name", "ÄÖÜ"}, {"nested", {{"deep", "x"}}}}},
    };
    for (const auto& [key, doc] : records) ASSERT_TRUE(table().create(key, doc).has_value());
  }

  Table table() const { return session_.table("item"); }

  // Keys are taken from each record's id, "item:one" giving "one". A failed select is recorded as
  // a failure here, so the empty list it returns cannot pass for a filter that matches nothing.
  std::vector<std::string> keys(const Query& query) const {
    auto found = table().select(query);
    EXPECT_TRUE(found.has_value()) << found.error().message;
    std::vector<std::string> out;
    if (found)
      for (const Document& doc : *found) out.push_back(RecordId::parse(doc.at("id").get<std::string>())->key);
    return out;
  }
  std::vector<std::string> keys(const Filter& where) const { return keys(Query{.where = where}); }

  // Made anew for each test, so records that one test adds or removes do not reach another.
  Session session_ = testing::open_test_memory();
};

using Keys = std::vector<std::string>;

// A filter and the keys of the records it must pick, in key order.
struct FilterCase {
  // Printed when a case fails, to tell which one it was.
  const char* label;
  Filter filter;
  Keys expected;
};

// Absent, null and a value are three separate states, and equality respects the JSON kind, except
// that 1 and 1.0 are equal. ne is the exact complement of eq: of seven records, eq 1 picks two and
// ne 1 the other five, the absent and null ones included.
TEST_F(DocstoreQueryTest, AbsentNullAndValuesAreDistinct) {
  const FilterCase cases[] = {
      {"is_absent", Filter::is_absent("f"), {"absent"}},
      {"is_null", Filter::is_null("f"), {"null"}},
      {"eq null", Filter::eq("f", nullptr), {"null"}},
      {"present", !Filter::is_absent("f"), {"list", "null", "one", "one_real", "text_one", "truth"}},
      {"eq 1 (integer and real, not text or true)", Filter::eq("f", 1), {"one", "one_real"}},
      {"eq \"1\"", Filter::eq("f", "1"), {"text_one"}},
      {"eq true", Filter::eq("f", true), {"truth"}},
      {"eq array", Filter::eq("f", {1, 2}), {"list"}},
      {"eq a text spelling the array", Filter::eq("f", "[1,2]"), {}},
      {"eq a text spelling the object", Filter::eq("nested", R"({"deep":"x"})"), {}},
      {"ne 1 includes absent and null", Filter::ne("f", 1), {"absent", "list", "null", "text_one", "truth"}},
      {"nested path", Filter::eq("nested.deep", "x"), {"list"}},
      {"missing nested path", Filter::is_absent("nested.deep") && Filter::eq("f", true), {"truth"}},
  };
  for (const FilterCase& c : cases) EXPECT_EQ(keys(c.filter), c.expected) << c.label;
}

// Comparisons stay within one kind: rank below 3 picks 1 and 2.5 but not the text "2".
// text_between takes its lower bound and leaves out its upper one, so from "bob" to "carl" only
// "bob" fits; "BOB" sorts before it by bytes. The ranges reaching "\x7f" would take in JSON such
// as [1,2] if a list were compared by its text. In an id list, entries that name no record of this
// table are passed over without an error.
TEST_F(DocstoreQueryTest, ListTextAndOrderingFilters) {
  const FilterCase cases[] = {
      {"contains", Filter::contains("members", "user:1"), {"absent"}},  // not the text field, not the nested array
      {"contains number", Filter::contains("members", 1), {"one_real"}},
      {"contains_any", Filter::contains_any("members", {"user:3", "user:2"}), {"absent", "one", "one_real"}},
      {"empty list", Filter::is_empty_array("members"), {"null"}},
      {"in", Filter::in("name", {"bob", "carl", 5}), {"null", "one_real"}},
      {"in with number kinds", Filter::in("f", {1.0}), {"one", "one_real"}},
      {"lower_eq", Filter::lower_eq("name", "bob"), {"null", "one"}},
      {"lower_eq non-ASCII", Filter::lower_eq("name", "äöü"), {"list"}},
      {"starts_with", Filter::starts_with("name", "dora/"), {"text_one", "truth"}},
      {"text_between, upper bound left out", Filter::text_between("name", "bob", "carl"), {"null"}},
      {"text_between below \"[\": no numbers", Filter::text_between("f", "", "["), {"text_one"}},
      {"text_between over \"[\": no array text", Filter::text_between("f", "", "\x7f"), {"text_one"}},
      {"text_between over \"{\": no object text", Filter::text_between("nested", "", "\x7f"), {}},
      {"lt number ignores text", Filter::lt("rank", 3), {"null", "one"}},
      {"ge number", Filter::ge("rank", 3), {"absent", "truth"}},
      {"gt text", Filter::gt("rank", "1"), {"text_one"}},
      {"or / and", (Filter::eq("f", true) || Filter::lower_eq("name", "bob")) && !Filter::is_null("f"), {"one", "truth"}},
      {"not everything", !Filter(), {}},
      {"id eq", Filter::eq("id", "item:one"), {"one"}},
      {"id of another table", Filter::eq("id", "user:one"), {}},
      {"id in", Filter::in("id", {"item:truth", "item:list", "user:one", "nothing", 5}), {"list", "truth"}},
  };
  for (const FilterCase& c : cases) EXPECT_EQ(keys(c.filter), c.expected) << c.label;
}

TEST_F(DocstoreQueryTest, ContainsFindsTextsThatNeedEscapingAndOnlyInTheList) {
  // Mixes characters that JSON text must escape (quote, backslash, control characters) with
  // multi-byte UTF-8, so the value's spelling in stored JSON differs from its raw bytes.
  const std::string odd = "quote \" back \\ tab \t nl \n \x01 \xC3\xA9 \xF0\x9F\x99\x82";
  ASSERT_TRUE(table().create("odd", {{"members", {"x", odd}}}).has_value());
  // Holds the same text as another field's value and as a member name, but not in "members", so a
  // mere search through the record's text would wrongly pick it.
  ASSERT_TRUE(table().create("elsewhere", {{"members", Document::array()}, {"note", odd}, {odd, 1}}).has_value());
  EXPECT_EQ(keys(Filter::contains("members", odd)), Keys{"odd"});
  // A rewritten record is found the same way.
  ASSERT_TRUE(table().update_where(Filter::eq("id", "item:elsewhere"), [&](Document& d) { d["members"].push_back(odd); })
                  .has_value());
  EXPECT_EQ(keys(Filter::contains("members", odd)), (Keys{"elsewhere", "odd"}));
  // An element must equal the value as a whole; being the start of one is not enough.
  EXPECT_EQ(keys(Filter::contains("members", "quote")), Keys{});
}

// If the prefix were cut at its first zero character, "k\0" would act as "k" and pick all five
// texts instead of three. The s suffix is needed for the same reason: a literal turned into a
// string without it would end at the first zero.
TEST_F(DocstoreQueryTest, StartsWithComparesEveryByteOfTheText) {
  using namespace std::string_literals;
  // Keys name the tag, with 0 for U+0000.
  const std::pair<const char*, std::string> tags[] = {
      {"k0", "k\0"s}, {"k0x", "k\0x"s}, {"k", "k"s}, {"kx", "kx"s}, {"k00", "k\0\0"s}};
  for (const auto& [key, tag] : tags) ASSERT_TRUE(table().create(key, {{"tag", tag}}).has_value());
  // A number is not text, so no prefix in the cases below may pick this record.
  ASSERT_TRUE(table().create("number", {{"tag", 5}}).has_value());
  const FilterCase cases[] = {
      {"a prefix ending in U+0000", Filter::starts_with("tag", "k\0"s), {"k0", "k00", "k0x"}},
      {"two U+0000", Filter::starts_with("tag", "k\0\0"s), {"k00"}},
      {"U+0000 then a letter", Filter::starts_with("tag", "k\0x"s), {"k0x"}},
      {"a plain prefix takes them all", Filter::starts_with("tag", "k"), {"k", "k0", "k00", "k0x", "kx"}},
  };
  for (const FilterCase& c : cases) EXPECT_EQ(keys(c.filter), c.expected) << c.label;
}

TEST_F(DocstoreQueryTest, OrderLimitAndCount) {
  // No record has a field "nothing", so all seven match and the limit keeps the first two. Without
  // order_by the rows come in key order.
  EXPECT_EQ(keys(Query{.where = Filter::is_absent("nothing"), .limit = 2}), (Keys{"absent", "list"}));
  // Absent and null first, numbers ascending, text last; ties by key.
  EXPECT_EQ(keys(Query{.order_by = {{"rank", Order::asc}}}),
            (Keys{"list", "one_real", "null", "one", "absent", "truth", "text_one"}));
  // The filter leaves the ranks 3, 1, 2.5 and 10, of which 10 and 3 lead. The text "2" would come
  // before them in descending order, but a comparison with a number excludes it.
  EXPECT_EQ(keys(Query{.where = Filter::gt("rank", 0), .order_by = {{"rank", Order::desc}}, .limit = 2}),
            (Keys{"truth", "absent"}));
  EXPECT_EQ(keys(Query{.order_by = {{"id", Order::desc}}, .limit = 1}), (Keys{"truth"}));

  EXPECT_EQ(table().count().value(), 7);
  EXPECT_EQ(table().count(Filter::eq("f", 1)).value(), 2);
}

// Refused are empty paths or path parts, characters such as a quote or "$" in a path, an ordering
// against true, an "in" without a list, and list or prefix filters on "id", which does accept eq
// and in.
TEST_F(DocstoreQueryTest, InvalidFieldsAndFiltersFail) {
  const Filter bad[] = {
      Filter::eq("", 1),           Filter::eq("a..b", 1),       Filter::eq("a'", 1),
      Filter::eq("$.a", 1),        Filter::lt("f", true),       Filter::in("f", "not a list"),
      Filter::contains("id", "x"), Filter::starts_with("id", "item"),
  };
  for (const Filter& f : bad) {
    auto r = table().select({.where = f});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, ErrorCode::invalid_argument) << r.error().message;
  }
  // Paths in order_by are checked as well, not only those in filters.
  EXPECT_FALSE(table().select({.order_by = {{"a b"}}}).has_value());
}

TEST_F(DocstoreQueryTest, ValuesAreBoundNotSpliced) {
  for (const char* value : {"' OR 1=1 --", "\") OR 1=1 --", "bob'; DROP TABLE item; --"}) {
    // Were the value spliced into the SQL, "OR 1=1" could match every record; as bound data it
    // equals no name, so nothing is picked.
    EXPECT_EQ(keys(Filter::eq("name", value)), Keys{}) << value;
    EXPECT_EQ(keys(Filter::in("id", {std::string("item:") + value})), Keys{}) << value;
  }
  // A key may hold any such text too: it is stored and found as data, and the count rises from
  // seven to eight.
  ASSERT_TRUE(table().create("x'); DROP TABLE item; --", {{"name", "odd key"}}).has_value());
  EXPECT_EQ(table().count().value(), 8);
  EXPECT_EQ(table().get("x'); DROP TABLE item; --").value()->at("name"), "odd key");
}

TEST_F(DocstoreQueryTest, UpdateWhereAndRemoveWhere) {
  // The migration shape: set a field where it is absent, keep it where present.
  auto updated = table().update_where(Filter::is_absent("f"), [](Document& d) { d["f"] = false; });
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  // Only "absent" lacks the field; the record with a stored null has it and does not match, as the
  // check on "null" below confirms.
  EXPECT_EQ(*updated, 1u);
  EXPECT_EQ(table().get("absent").value()->at("f"), false);
  EXPECT_EQ(table().get("null").value()->at("f"), nullptr);

  // Removing a member from every list holding it.
  auto removed = table().update_where(Filter::contains("members", "user:2"), [](Document& d) {
    auto& members = d["members"];
    // erase returns the position after the removed element, so the iterator moves on by itself
    // only when nothing was erased. Stepping in both cases would skip an element.
    for (auto it = members.begin(); it != members.end();) it = *it == "user:2" ? members.erase(it) : it + 1;
  });
  // "absent" and "one" are the two records whose list holds the value.
  ASSERT_EQ(removed.value(), 2u);
  EXPECT_EQ(table().count(Filter::contains("members", "user:2")).value(), 0);
  EXPECT_EQ(table().get("absent").value()->at("members"), Document({"user:1"}));

  // A change that fails part-way leaves every record as it was.
  int seen = 0;
  // The callback throws on the third record, after two were already changed. update_where turns
  // the exception into an error carrying its message, and the count below shows that no record
  // kept the mark.
  auto failed = table().update_where(Filter(), [&](Document& d) {
    d["touched"] = true;
    if (++seen == 3) throw std::runtime_error("stop");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "stop");
  EXPECT_EQ(table().count(Filter::eq("touched", true)).value(), 0);

  // A change may not give a record another id; the whole update fails instead of moving the
  // record.
  auto id_change = table().update_where(Filter::eq("id", "item:one"), [](Document& d) { d["id"] = "item:two"; });
  ASSERT_FALSE(id_change.has_value());

  // The names "dora/a" and "dora/b" match, which leaves five of the seven records.
  EXPECT_EQ(table().remove_where(Filter::starts_with("name", "dora")).value(), 2u);
  EXPECT_EQ(table().count().value(), 5);
}

}  // namespace
}  // namespace olv::docstore
