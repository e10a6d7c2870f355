/*
 * Declares small records, enumerations and unions and checks that everything derived from one
 * declaration agrees: the ordered tree, the compact text, reading, leaf visits and assignment by
 * name. A record lists its members in fields(), and that order is also the order of the written
 * keys and of the elements in the array form; kJsonForm sets its name and key style. Enumerations
 * use json_words and unions json_tags instead. The dumped tree serves as the reference for what
 * append_text() writes directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json/fields.h"
#include "platform/json/parse.h"

namespace olv::json::testing {
namespace {

// Nested in Outer::items. Camel case turns api_key into "apiKey", the key that the rewriting and
// leaf tests look for at several depths.
struct Inner {
  std::string api_key;
  std::uint32_t count = 0;
  static constexpr Form kJsonForm{.name = "Inner", .rename = camel_case};
  // Self is deduced, so one list serves const records when writing and mutable ones when reading
  // or changing leaves.
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("api_key", r.api_key);
    f("count", r.count);
  }
  friend bool operator==(const Inner&, const Inner&) = default;
};
OLV_JSON_FIELDS_IO(Inner)

struct Outer {
  std::string payload_sha256;
  std::string safety_level = "medium";
  std::optional<std::string> group_id;
  std::optional<std::string> note;
  std::vector<Inner> items;
  std::map<std::string, std::string> metadata;
  Value settings = Value::object();
  double ratio = 0.5;
  // Has to be written as 0.1. Widened to double first, the same value would print as
  // 0.10000000149011612.
  float scale = 0.1f;
  std::int64_t offset = -3;
  bool done = false;
  std::uint64_t seq = 0;
  // With defaults set, a missing key leaves the member at its initial value, so even a text with a
  // single member reads as an Outer.
  static constexpr Form kJsonForm{.name = "Outer", .rename = camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("payload_sha256", r.payload_sha256);
    // An explicit key overrides the renaming: this one stays "safety_level" while its neighbours
    // become camel case.
    f("safety_level", r.safety_level, key("safety_level"));
    f("group_id", r.group_id);
    // Left out of the output when empty, unlike group_id above, which is then written as null.
    f("note", r.note, omit_if_none);
    f("items", r.items);
    f("metadata", r.metadata);
    f("settings", r.settings);
    f("ratio", r.ratio);
    f("scale", r.scale);
    f("offset", r.offset);
    f("done", r.done);
    // The alias counts in reading only; the key written is "seq".
    f("seq", r.seq, alias("sequence"));
  }
  friend bool operator==(const Outer&, const Outer&) = default;
};
OLV_JSON_FIELDS_IO(Outer)

// Declared names kept as keys; one field read and written through a form of
// its own (a count written as text).
struct Plain {
  std::string first_name;
  std::uint32_t age = 0;
  std::vector<std::string> tags;
  static constexpr Form kJsonForm{.name = "Plain"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("first_name", r.first_name);
    // via() pairs a reader with a writer: 42 is written as "42", and a bare 42 is refused on
    // reading.
    f("age", r.age,
      via([](Node n, std::uint32_t& out) -> Status {
            // The kind is checked first, so that a number gets the shared "invalid type" text and
            // never reaches as_string().
            if (!n.is_string()) return std::unexpected(n.invalid_type("a decimal text"));
            out = static_cast<std::uint32_t>(std::stoul(std::string(n.as_string())));
            return {};
          },
          [](std::uint32_t v) { return Ordered(std::to_string(v)); }));
    // The only member that may be missing: ["a","9"] reads as a Plain, while ["a"] fails at
    // element 1, the age.
    f("tags", r.tags, defaulted);
  }
};
OLV_JSON_FIELDS_IO(Plain)

Outer sample() {
  // Values chosen where two writers could easily differ: escapes, integer limits, large
  // floating-point numbers and nested settings.
  Outer o;
  // A quote, a newline, a control byte and 0xff, which is never valid in UTF-8. The tree and the
  // direct text must treat them alike, and the round trip through to_value() must return them
  // unchanged.
  o.payload_sha256 = "ab\"c\n\x01\xff";
  o.group_id = "g1";
  o.items = {{"sk-1", 3}, {"", std::numeric_limits<std::uint32_t>::max()}};
  o.metadata = {{"apiKey", "sk-m"}, {"z", "\u00e9"}};
  // The keys are not in alphabetical order, and an "apiKey" sits one level down, where no declared
  // record describes it.
  o.settings = Value{{"b", 1}, {"a", {{"apiKey", "sk-s"}, {"n", nullptr}}}, {"f", 1.5}};
  // Whole numbers held as floating point, here and in scale (2 to the 24th), so both writers must
  // choose the same notation for them.
  o.ratio = 1e16;
  o.scale = 16777216.0f;
  o.offset = std::numeric_limits<std::int64_t>::min();
  o.done = true;
  o.seq = std::numeric_limits<std::uint64_t>::max();
  return o;
}

TEST(JsonFields, KeysFollowTheRenamingRuleUnlessGiven) {
  EXPECT_EQ(dump(to_ordered(Outer{})),
            R"({"payloadSha256":"","safety_level":"medium","groupId":null,"items":[],"metadata":{},)"
            R"("settings":{},"ratio":0.5,"scale":0.1,"offset":-3,"done":false,"seq":0})");
  const struct {
    std::string_view name, key;
  } rows[] = {{"payload_sha256", "payloadSha256"}, {"base64_data", "base64Data"}, {"__kind", "kind"},
              {"id", "id"}, {"allow_local_message_retention_on_removal", "allowLocalMessageRetentionOnRemoval"}};
  // Each underscore goes and the letter after it is raised, so payload_sha256 gives payloadSha256.
  // Leading underscores go without raising anything: __kind gives kind.
  for (const auto& row : rows) EXPECT_EQ(detail::camel_case_key(row.name), row.key);
}

TEST(JsonFields, TheCompactTextIsTheTreesText) {
  for (const Outer& o : {Outer{}, sample()}) {
    // The text starts non-empty to show that append_text() adds to the string and does not replace
    // it.
    std::string text = "prefix";
    append_text(text, o);
    EXPECT_EQ(text, "prefix" + dump(to_ordered(o)));
  }
  Outer noted = sample();
  // Neither Outer in the loop above has a note, so this one covers the case where the optional key
  // is written.
  noted.note = "n";
  std::string text;
  append_text(text, std::vector<Outer>{noted, Outer{}});
  EXPECT_EQ(text, dump(to_ordered(std::vector<Outer>{noted, Outer{}})));
  // Through a form of its own, and with the declared names as keys.
  Plain p{"ann", 42, {"x"}};
  // Needed because append_text() would otherwise continue after the array written above.
  text.clear();
  append_text(text, p);
  EXPECT_EQ(text, R"({"first_name":"ann","age":"42","tags":["x"]})");
  EXPECT_EQ(text, dump(to_ordered(p)));
}

TEST(JsonFields, ReadingIsTheWritingsInverseWithTheSharedFailureTexts) {
  const Outer o = sample();
  auto back = read<Outer>(to_value(o));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, o);
  // Whole-record defaults, the alias, the array form.
  auto partial = read_text<Outer>(R"({"sequence":7,"note":null})");
  ASSERT_TRUE(partial) << partial.error().message();
  EXPECT_EQ(partial->seq, 7u);
  // Not in the input, so the member's initial value has to survive the read.
  EXPECT_EQ(partial->safety_level, "medium");

  // Columns point at the last character read. The missing age is noticed at the closing brace,
  // column 18; the wrong value 5 is at column 25; the repeated key ends at column 30.
  const struct {
    std::string_view input, error;
  } rows[] = {
      {R"({"first_name":"a"})", "missing field `age` at line 1 column 18"},
      {R"({"first_name":"a","age":5})", "invalid type: integer `5`, expected a decimal text at line 1 column 25"},
      {R"({"first_name":"a","first_name":"b","age":"1"})", "duplicate field `first_name` at line 1 column 30"},
      {R"(["a"])", "invalid length 1, expected struct Plain with 3 elements at line 1 column 5"},
      {R"("a")", "invalid type: string \"a\", expected struct Plain at line 1 column 3"},
  };
  for (const auto& row : rows) {
    auto r = read_text<Plain>(row.input);
    ASSERT_FALSE(r) << row.input;
    EXPECT_EQ(r.error().message(), row.error) << row.input;
  }
  auto plain = read_text<Plain>(R"(["a","9"])");
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->age, 9u);
  EXPECT_TRUE(plain->tags.empty());
  // Duplicates of a key and its alias are reported under the main key.
  auto twice = read_text<Outer>(R"({"seq":1,"sequence":2})");
  ASSERT_FALSE(twice);
  // reason() is the failure without its position, where message() adds the line and column.
  EXPECT_EQ(twice.error().reason(), "duplicate field `seq`");
}

TEST(JsonFields, RewritingReachesTextsUnderTheKeyOnly) {
  Outer o = sample();
  // The word stands here as a value, and in metadata under another key. Neither may be marked,
  // since the rewriting goes by key and not by content.
  o.payload_sha256 = "apiKey";
  o.metadata["other"] = "apiKey";
  const TextRewrite mark{"apiKey", [](std::string_view s) { return "<" + std::string(s) + ">"; }};
  std::string text;
  // Rewrites while writing and leaves the record unchanged, so the tree made next still holds the
  // original texts and can be marked separately for comparison.
  append_text(text, o, &mark);
  auto tree = to_ordered(o);
  // Counted because the two outputs would also agree if neither way marked anything. The empty
  // api_key of the second item counts too and becomes "<>".
  int marked = 0;
  each_text_under(tree, "apiKey", [&](Ordered& t) {
    ++marked;
    t = "<" + t.get<std::string>() + ">";
  });
  EXPECT_EQ(marked, 4);  // two records' fields, a map entry, a member inside the settings
  EXPECT_EQ(text, dump(tree));
}

TEST(JsonFields, LeavesCarryTheKeyThatHoldsThem) {
  Outer o = sample();
  std::vector<std::string> seen;
  // The visitor is instantiated for each leaf type, so the test picks out strings at compile time.
  // The leaf is a reference into the record, and assigning to it changes o.
  visit_leaves(o, [&](std::string_view key, auto& leaf) {
    using L = std::remove_cvref_t<decltype(leaf)>;
    if constexpr (std::is_same_v<L, std::string>) {
      // Recorded before the overwrite below, so the list holds the original texts.
      seen.push_back(std::string(key) + "=" + leaf);
      if (key == "apiKey") leaf = "sealed";
    }
  });
  // A present optional is visited as its value and the empty note not at all. Map entries carry
  // their own key. The texts inside settings do not appear as string leaves, though the rewriting
  // test reaches them.
  EXPECT_EQ(seen, (std::vector<std::string>{"payloadSha256=" + sample().payload_sha256, "safety_level=medium",
                                            "groupId=g1", "apiKey=sk-1", "apiKey=", "apiKey=sk-m", "z=\u00e9"}));
  EXPECT_EQ(o.items[0].api_key, "sealed");
  EXPECT_EQ(o.metadata["apiKey"], "sealed");
}

// An enumeration, a union tagged inside its object, one tagged by its only
// key, and a record that is its one field.
enum class Phase { queued, in_flight, done };
// The pointer only selects the overload for the type. Words are matched to enumerators by
// position, so both lists must keep the same order: in_flight is the second and is written
// "inFlight".
constexpr Words<3> json_words(const Phase*) { return {"Phase", {"queued", "inFlight", "done"}}; }
OLV_JSON_FIELDS_IO(Phase)

struct Note {
  std::string body_text;
  // Without omit_if_none an absent key is written as null.
  std::optional<std::string> api_key;
  static constexpr Form kJsonForm{.name = "Item::Note", .rename = camel_case, .variant = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("body_text", r.body_text);
    f("api_key", r.api_key);
  }
  friend bool operator==(const Note&, const Note&) = default;
};

// Like Note, it has no OLV_JSON_FIELDS_IO of its own: it is read and written here through the
// union Item.
struct Step {
  Phase phase = Phase::queued;
  std::vector<std::uint32_t> counts;
  static constexpr Form kJsonForm{.name = "Item::Step", .rename = camel_case, .variant = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("phase", r.phase);
    // Each count written as text, the list staying an array.
    f("counts", r.counts,
      via([](Node n, std::uint32_t& out) -> Status {
            // The reader handles one element although the member is a vector. The list itself is
            // still checked first, so "counts":"1" fails with "expected a sequence" and [1] with
            // "expected a decimal text".
            if (!n.is_string()) return std::unexpected(n.invalid_type("a decimal text"));
            out = static_cast<std::uint32_t>(std::stoul(std::string(n.as_string())));
            return {};
          },
          [](std::uint32_t v) { return Ordered(std::to_string(v)); }));
  }
  friend bool operator==(const Step&, const Step&) = default;
};

using Item = std::variant<Note, Step>;
// Tags follow the order of the variant's alternatives. The third value names the member that holds
// the tag, so it is written inside the object, ahead of the alternative's own fields.
constexpr Tags<2> json_tags(const Item*) { return {"Item", {"note", "step"}, "type"}; }
OLV_JSON_FIELDS_IO(Item)

struct Envelope {
  Item item;
  // Transparent means that the record is written as its one field: the key "item" never appears in
  // the output.
  static constexpr Form kJsonForm{.name = "Envelope", .transparent = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("item", r.item);
  }
  friend bool operator==(const Envelope&, const Envelope&) = default;
};
OLV_JSON_FIELDS_IO(Envelope)

struct Outside {
  std::string name;
  std::vector<Item> items;
  std::optional<Envelope> envelope;
  static constexpr Form kJsonForm{.name = "Outside"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("name", r.name);
    f("items", r.items);
    f("envelope", r.envelope);
  }
  friend bool operator==(const Outside&, const Outside&) = default;
};
OLV_JSON_FIELDS_IO(Outside)

TEST(JsonFields, WordsAndTagsAreWrittenAsTheTreeWritesThem) {
  Outside o{"o",
            {Note{"hi", "sk-1"}, Step{Phase::in_flight, {1, 20}}, Note{"", std::nullopt}},
            Envelope{Step{Phase::done, {}}}};
  const std::string expected =
      R"({"name":"o","items":[{"type":"note","bodyText":"hi","apiKey":"sk-1"},)"
      R"({"type":"step","phase":"inFlight","counts":["1","20"]},{"type":"note","bodyText":"","apiKey":null}],)"
      R"("envelope":{"type":"step","phase":"done","counts":[]}})";
  EXPECT_EQ(dump(to_ordered(o)), expected);
  std::string text;
  append_text(text, o);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(word(Phase::in_flight), "inFlight");
  EXPECT_EQ(tag(Item{Step{}}), "step");

  auto back = read_text<Outside>(expected);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, o);
  // A union's positional form, and a word in its one-key object form.
  auto positional = read_text<Item>(R"(["step",{"done":null},["7"]])");
  ASSERT_TRUE(positional) << positional.error().message();
  // The first element is the tag and the rest are Step's fields in order: {"done":null} is the
  // one-key form of the word, and ["7"] becomes the count 7.
  EXPECT_EQ(*positional, (Item{Step{Phase::done, {7}}}));

  // A bad tag is reported where it stands, at column 14. Failures in a tagged body are reported at
  // the end of the whole object: the word in_flight ends at column 34, but the text says 47. Two
  // choices read "expected `note` or `step`", three read "expected one of".
  const struct {
    std::string_view input, error;
  } rows[] = {
      {R"({"bodyText":"a"})", "missing field `type` at line 1 column 16"},
      {R"({"type":"Note","bodyText":"a"})", "unknown variant `Note`, expected `note` or `step` at line 1 column 14"},
      {R"({"type":"note"})", "missing field `bodyText` at line 1 column 15"},
      {R"({"type":"step","phase":"in_flight","counts":[]})",
       "unknown variant `in_flight`, expected one of `queued`, `inFlight`, `done` at line 1 column 47"},
      {R"({"type":"step","phase":"done","counts":[1]})",
       "invalid type: integer `1`, expected a decimal text at line 1 column 43"},
      {R"({"type":"step","phase":"done","counts":"1"})",
       "invalid type: string \"1\", expected a sequence at line 1 column 43"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Item at line 1 column 1"},
  };
  for (const auto& row : rows) {
    auto r = read_text<Item>(row.input);
    ASSERT_FALSE(r) << row.input;
    EXPECT_EQ(r.error().message(), row.error) << row.input;
  }
}

// The name in the form and the tag are independent: json_tags below gives this alternative the tag
// "localFile".
struct Localfile {
  std::string path;
  static constexpr Form kJsonForm{.name = "Source::Localfile", .rename = camel_case, .variant = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("path", r.path);
  }
  friend bool operator==(const Localfile&, const Localfile&) = default;
};
using Origin = std::variant<Localfile, Note>;
// Without a tag key the alternative becomes the value of a single member named by its tag. Note
// also belongs to Item, where its tag stands inside, so the layout is the union's choice and not
// the record's.
constexpr Tags<2> json_tags(const Origin*) { return {"Source", {"localFile", "note"}}; }

// Origin has no OLV_JSON_FIELDS_IO here; this transparent record is what the test reads and writes
// it through.
struct Located {
  Origin origin;
  static constexpr Form kJsonForm{.name = "Located", .transparent = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("origin", r.origin);
  }
  friend bool operator==(const Located&, const Located&) = default;
};
OLV_JSON_FIELDS_IO(Located)

TEST(JsonFields, AUnionWithoutTagKeyIsNamedByItsOnlyKey) {
  const Located located{Note{"b", "sk"}};
  const std::string expected = R"({"note":{"bodyText":"b","apiKey":"sk"}})";
  EXPECT_EQ(dump(to_ordered(located)), expected);
  std::string text;
  const TextRewrite mark{"apiKey", [](std::string_view s) { return "<" + std::string(s) + ">"; }};
  // The rewriting has to pass through a vector, a transparent record and a union to reach the key.
  append_text(text, std::vector<Located>{located}, &mark);
  EXPECT_EQ(text, R"([{"note":{"bodyText":"b","apiKey":"<sk>"}}])");
  auto back = read_text<Located>(R"({"localFile":{"path":"/m"}})");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, (Located{Localfile{"/m"}}));
  auto two = read_text<Located>(R"({"localFile":{"path":"/m"},"note":{}})");
  ASSERT_FALSE(two);
  // The count of members is what fails, not the body of "note", which lacks its bodyText as well.
  EXPECT_EQ(two.error().reason(), "invalid value: map, expected map with a single key");
  auto unit = read_text<Located>(R"("localFile")");
  ASSERT_FALSE(unit);
  // A bare string can name only an alternative without members, and localFile has one.
  EXPECT_EQ(unit.error().reason(), "invalid type: unit variant, expected struct variant");

  std::vector<std::string> seen;
  visit_leaves(located, [&](std::string_view key, const auto& leaf) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(leaf)>, std::string>) {
      seen.push_back(std::string(key) + "=" + leaf);
    }
  });
  // Neither the field name "origin" nor the tag "note" is reported as a key; the leaves carry the
  // keys of the record inside.
  EXPECT_EQ(seen, (std::vector<std::string>{"bodyText=b", "apiKey=sk"}));
}

// With no fields to list there is no body to write, so the union gives just the tag as a string.
struct Idle {
  static constexpr Form kJsonForm{.name = "Work::Idle", .variant = true};
  template <class Self, class F>
  static void fields(Self&, F&&) {}
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Busy {
  std::uint8_t pct = 0;
  static constexpr Form kJsonForm{.name = "Work::Busy", .variant = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("pct", r.pct);
  }
  friend bool operator==(const Busy&, const Busy&) = default;
};
using Work = std::variant<Idle, Busy>;
constexpr Tags<2> json_tags(const Work*) { return {"Work", {"idle", "busy"}}; }
OLV_JSON_FIELDS_IO(Work)

TEST(JsonFields, AnAlternativeWithoutMembersIsItsTagAlone) {
  // Both shapes in one array: a bare string for the empty alternative and a one-key object for the
  // other.
  const std::vector<Work> phases{Idle{}, Busy{40}};
  EXPECT_EQ(dump(to_ordered(phases)), R"(["idle",{"busy":{"pct":40}}])");
  std::string text;
  append_text(text, phases);
  EXPECT_EQ(text, R"(["idle",{"busy":{"pct":40}}])");
  // Both spellings of an alternative without members are accepted, though only the first is ever
  // written.
  for (const char* input : {R"("idle")", R"({"idle":null})"}) {
    auto back = read_text<Work>(input);
    ASSERT_TRUE(back) << input << ": " << back.error().message();
    EXPECT_EQ(*back, Work{Idle{}}) << input;
  }
  auto body = read_text<Work>(R"({"idle":{}})");
  ASSERT_FALSE(body);
  // Under a tag used as the only key, an empty object does not stand for "no data"; null does.
  EXPECT_EQ(body.error().reason(), "invalid type: map, expected unit");
  auto unknown = read_text<Work>(R"("done")");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().reason(), "unknown variant `done`, expected `idle` or `busy`");
}

// Its initial values differ from Target's, so each member that was assigned, or wrongly assigned,
// can be seen.
struct SourceRecord {
  std::string name;
  std::uint32_t count = 7;
  std::uint64_t total = 9;
  std::string group_id = "g";
  std::vector<std::string> items{"i1"};
  bool flag = true;
  static constexpr Form kJsonForm{.name = "Source"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("name", r.name);
    f("count", r.count);
    f("total", r.total);
    f("group_id", r.group_id);
    f("items", r.items);
    f("flag", r.flag);
  }
};

// Lists its fields in another order than SourceRecord, so pairing them by position would give
// wrong results.
struct Target {
  std::string name;
  std::uint64_t count = 0;         // wider: assigned
  std::uint32_t total = 0;         // narrower: left
  std::optional<std::string> group_id;
  std::vector<Inner> items;        // another kind: left
  std::string flag = "kept";       // another kind: left
  std::string extra = "kept";      // not in the source
  static constexpr Form kJsonForm{.name = "Target"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("flag", r.flag);
    f("items", r.items);
    f("group_id", r.group_id);
    f("total", r.total);
    f("count", r.count);
    f("extra", r.extra);
    f("name", r.name);
  }
};

TEST(JsonFields, AssignByNameTakesTheSameKindOfValueOnly) {
  SourceRecord s;
  // Long enough not to fit the buffer inside a std::string, so that moving it hands over the
  // allocation.
  s.name = std::string(100, 'n');
  Target t;
  // The source is an lvalue here and is copied from; its name must survive for the comparison and
  // for the move further down.
  assign_by_name(t, s);
  EXPECT_EQ(t.name, s.name);
  EXPECT_EQ(t.count, 7u);
  EXPECT_EQ(t.total, 0u);
  // A plain string may fill an optional one: the kind of value is the same.
  EXPECT_EQ(t.group_id, "g");
  EXPECT_TRUE(t.items.empty());
  EXPECT_EQ(t.flag, "kept");
  EXPECT_EQ(t.extra, "kept");
  Target moved;
  // A fresh target and an rvalue source: the emptied s.name below shows that the text was moved
  // and not copied.
  assign_by_name(moved, std::move(s));
  EXPECT_EQ(moved.name, std::string(100, 'n'));
  EXPECT_TRUE(s.name.empty());  // NOLINT: moved from on purpose
}

}  // namespace
}  // namespace olv::json::testing
