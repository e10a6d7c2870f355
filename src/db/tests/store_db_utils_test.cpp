#include <gtest/gtest.h>

#include <set>
#include <string>

#include "src/db/store_db_utils.h"

namespace olv::db {
namespace {

using docstore::RecordId;

TEST(ParseRecordId, TableAndKeyOrDefaultTable) {
  struct Case {
    const char* text;
    RecordId expected;
  };
  const Case cases[] = {
      {"  thread:abc  ", {"thread", "abc"}},
      {"abc", {"thread", "abc"}},
      {"workspace:x", {"workspace", "x"}},
      {"a:b:c", {"a", "b:c"}},
      {":abc", {"thread", ":abc"}},
      {"abc:", {"thread", "abc:"}},
      {":", {"thread", ":"}},
      {"thread: abc", {"thread", " abc"}},
      {"", {"thread", ""}},
      {" \t\n ", {"thread", ""}},
      {"thread:42", {"thread", "42"}},
      // Unicode white space: no-break space, ideographic space, line separator.
      {"\u00a0\u3000k1\u2028", {"thread", "k1"}},
      // Not white space: zero-width space stays part of the key.
      {"\u200bk1", {"thread", "\u200bk1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_record_id(c.text, "thread"), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(parse_record_id("g1", "group"), (RecordId{"group", "g1"}));
}

TEST(NewRecordId, SixteenCharactersFromTheAlphabet) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::set<std::string> keys;
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    RecordId id = new_record_id("thread");
    EXPECT_EQ(id.table, "thread");
    ASSERT_EQ(id.key.size(), 16u);
    for (char c : id.key) {
      EXPECT_NE(alphabet.find(c), std::string::npos) << c;
      seen.insert(c);
    }
    EXPECT_EQ(record_key_string(id), id.key);
    keys.insert(id.key);
  }
  EXPECT_EQ(keys.size(), 200u);
  // 3200 draws reach both ends of the alphabet (a skew to the top would miss '9').
  EXPECT_TRUE(seen.count('A') && seen.count('9') && seen.count('z') && seen.count('0'));
}

}  // namespace
}  // namespace olv::db
