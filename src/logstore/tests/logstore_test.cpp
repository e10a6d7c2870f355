/*
 * Checks the store through its public methods: the rendered text, the salted fingerprints,
 * clearing while other threads add, and trimming at the limits. Times vary from run to run, so the
 * text is matched against regular expressions or reduced to its messages first.
 */
#include "src/logstore/logstore.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/blake3.h"
#include "platform/crypto/hex.h"

namespace olv::logstore {
namespace {

// ECMAScript regular expressions (gmock's own are POSIX, without \\d).
MATCHER_P(FullyMatches, pattern, "") { return std::regex_match(arg, std::regex(pattern)); }

// The fraction may be absent or have three, six or nine digits, and the offset must be written as
// +00:00, not Z.
constexpr const char* kTimestamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)";
constexpr const char* kLineTime = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )";

TEST(LogStore, EmptyStoreRendersEmptyText) {
  LogStore store;
  EXPECT_EQ(store.get_all(), "");
  // An entry goes in first, so that the second check covers a store that was emptied and not just
  // one never used.
  store.add("x", json::Value::object());
  store.clear();
  EXPECT_EQ(store.get_all(), "");
}

TEST(LogStore, EntryLineThenMetadataLineWithSortedKeys) {
  LogStore store;
  // Keys are out of order at both levels, to show that sorting reaches nested objects. The line
  // break in the value must come out as a backslash and an n, which keeps the metadata on one
  // line.
  store.add("hello", json::Value{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", "é\n"}}}});
  const std::string text = store.get_all();
  EXPECT_THAT(text, FullyMatches(std::string(kLineTime) + R"(hello\n  Metadata: \{"alpha":\{"a":"é\\n","b":2\},"timestamp":")" +
                                 kTimestamp + R"(","zeta":1\}\n)"));
}

TEST(LogStore, MetadataThatIsNotAnObjectIsReplaced) {
  // One value of each JSON kind other than object: null, number, string, array and boolean.
  for (const json::Value& given : {json::Value(), json::Value(5), json::Value("text"), json::Value::array({1, 2}),
                                   json::Value(true)}) {
    LogStore store;
    store.add("m", given);
    EXPECT_THAT(store.get_all(),
                FullyMatches(std::string(kLineTime) + R"(m\n  Metadata: \{"timestamp":")" + kTimestamp + R"("\}\n)"))
        << given.dump();
  }
}

TEST(LogStore, CallerTimestampIsOverwritten) {
  LogStore store;
  store.add("m", json::Value{{"timestamp", "x"}});
  EXPECT_THAT(store.get_all(), ::testing::Not(::testing::HasSubstr(R"("timestamp":"x")")));
}

TEST(LogStore, MultiLineMessagesAreKeptAndEntriesStayInOrder) {
  LogStore store;
  store.add("first\nsecond", json::Value::object());
  store.add("third", json::Value::object());
  const std::string text = store.get_all();
  EXPECT_THAT(text, FullyMatches(std::string(kLineTime) + R"(first\nsecond\n  Metadata: [^\n]*\n)" + kLineTime +
                                 R"(third\n  Metadata: [^\n]*\n)"));
}

TEST(LogStore, AnonymizeIsTheSaltedBlake3Prefix) {
  // Checked with b3sum over 32 zero bytes followed by the content.
  LogStore zero_salt(std::array<std::uint8_t, 32>{});
  EXPECT_EQ(zero_salt.anonymize_content("hello"), "4a033fb8");
  EXPECT_EQ(zero_salt.anonymize_content(""), "2ada83c1");

  std::array<std::uint8_t, 32> salt;
  // The bytes run from 1 to 218 in steps of 7, all different, so a salt that is cut short or
  // reordered would change the hash.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 7 + 1);
  LogStore store(salt);
  const std::string content = "Quarterly report.pdf";
  std::string joined(salt.begin(), salt.end());
  joined += content;
  // Hashing salt and content as one joined string must equal feeding them in two updates. Eight
  // hex digits are the first four bytes.
  EXPECT_EQ(store.anonymize_content(content), crypto::to_hex(crypto::blake3(joined)).substr(0, 8));
}

TEST(LogStore, FingerprintIsStablePerStoreAndDiffersBetweenStores) {
  LogStore a, b;
  const std::string first = a.anonymize_content("secret.docx");
  EXPECT_THAT(first, FullyMatches("[0-9a-f]{8}"));
  // Neither adding nor clearing may touch the salt, so the fingerprint taken afterwards has to be
  // the same.
  a.add("x", json::Value::object());
  a.clear();
  EXPECT_EQ(a.anonymize_content("secret.docx"), first);
  // Two fresh salts give the same 32-bit prefix with probability 2^-32.
  EXPECT_NE(b.anonymize_content("secret.docx"), first);
}

TEST(LogStore, ClearDuringAddsLeavesOnlyWholeEntries) {
  LogStore store;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // The writer number is captured by value because the loop variable changes and then ends; the
    // store and the flag outlive the threads, which are joined below.
    writers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) store.add("w" + std::to_string(w) + "-" + std::to_string(i), json::Value::object());
    });
  }
  for (int i = 0; i < 50; ++i) store.clear();
  stop = true;
  for (auto& t : writers) t.join();
  const std::regex whole(std::string(kLineTime) + R"(w\d-\d+\n  Metadata: \{"timestamp":"[^"]+"\}\n)");
  std::string text = store.get_all();
  // Writers may add after the last clear, so the number of entries left is unknown. Removing every
  // well-formed entry must leave nothing; a torn or half-cleared one would remain as leftover
  // text.
  std::string rest = std::regex_replace(text, whole, "");
  EXPECT_EQ(rest, "");
}

// The messages of the entries kept, oldest first.
std::vector<std::string> messages(const LogStore& store) {
  std::vector<std::string> out;
  std::istringstream text(store.get_all());
  for (std::string line; std::getline(text, line);) {
    // Metadata lines begin with two spaces and are skipped. The first "] " closes the time, so the
    // message starts two characters later. Only the first line of a multi-line message would be
    // returned.
    if (line.starts_with("[")) out.push_back(line.substr(line.find("] ") + 2));
  }
  return out;
}

TEST(LogStore, PastItsLimitsTheOldestEntriesGo) {
  using V = std::vector<std::string>;
  // The byte limit of 1 << 20 is far out of reach here, so only the count of three can drop
  // entries.
  LogStore counted(LogLimits{3, 1 << 20});
  for (const char* m : {"m0", "m1", "m2", "m3", "m4"}) counted.add(m, json::Value::object());
  EXPECT_EQ(messages(counted), (V{"m2", "m3", "m4"}));

  // Each entry below takes 100 bytes of message and about 50 of metadata.
  LogStore sized(LogLimits{100, 400});
  for (char c : {'a', 'b', 'c', 'd'}) sized.add(std::string(100, c), json::Value::object());
  // Two entries come to about 300 bytes and a third to about 450, over the 400 allowed, so each
  // add from the third on pushes out the oldest.
  EXPECT_EQ(messages(sized), (V{std::string(100, 'c'), std::string(100, 'd')}));
  // An entry larger than the whole budget is kept, alone.
  sized.add(std::string(1000, 'e'), json::Value::object());
  EXPECT_EQ(messages(sized), V{std::string(1000, 'e')});
  // Clearing gives the whole budget back.
  sized.clear();
  // If the total still counted the large entry, adding the second message here would push out the
  // first, leaving one.
  for (char c : {'f', 'g'}) sized.add(std::string(100, c), json::Value::object());
  EXPECT_EQ(messages(sized).size(), 2u);
}

TEST(LogStore, ProcessWideStoreIsOneInstance) {
  EXPECT_EQ(LOGSTORE().get(), LOGSTORE().get());
}

}  // namespace
}  // namespace olv::logstore
