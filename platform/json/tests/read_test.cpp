#include <gtest/gtest.h>

#include <string>

#include "platform/json/parse.h"
#include "platform/json/read.h"
#include "platform/json/tests/check.h"
#include "platform/json/tests/records.h"
#include "platform/json/write.h"

namespace olv::json::testing {
namespace {

template <class T>
T read_ok(const char* text) {
  auto value = parse(text);
  EXPECT_TRUE(value) << text;
  auto r = read<T>(*value);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? *r : T{};
}

TEST(JsonRead, MissingKeysTakeTheRecordDefaults) {
  auto t = read_ok<ThreadData>("{}");
  EXPECT_EQ(t.title, "No title");
  EXPECT_EQ(t.model_settings, Value::object());
  EXPECT_EQ(t.settings.creativity, 10);
  EXPECT_FALSE(t.id);

  // A short array fills the fields it has, in order, and leaves the rest.
  t = read_ok<ThreadData>("[null,5,6]");
  EXPECT_EQ(t.timestamp_created, 5u);
  EXPECT_EQ(t.timestamp_updated, 6u);
  EXPECT_EQ(t.title, "No title");

  // An explicit null is a value for a plain JSON field, and none for an optional one.
  t = read_ok<ThreadData>(R"({"modelSettings":null,"extensionContext":null,"timestamp_created":9})");
  EXPECT_TRUE(t.model_settings.is_null());
  EXPECT_FALSE(t.extension_context);
  EXPECT_EQ(t.timestamp_created, 1u);
}

TEST(JsonRead, OptionalFieldsReadMissingAndNullAsNone) {
  auto m = read_ok<Message>(R"({"content":[],"role":"user","agentName":null})");
  EXPECT_FALSE(m.agent_name);
  EXPECT_FALSE(m.rating);
  EXPECT_TRUE(m.sources.empty());

  m = read_ok<Message>(R"({"content":[],"role":"user","agentName":"a","rating":-128,"extra":[1]})");
  EXPECT_EQ(m.agent_name, "a");
  EXPECT_EQ(m.rating, -128);

  // Four elements: the defaulted sources may be left out, the optional rating may not.
  m = read_ok<Message>(R"([[],"assistant",null,127])");
  EXPECT_EQ(m.role, "assistant");
  EXPECT_EQ(m.rating, 127);
}

TEST(JsonRead, ContentItemsReadByTagOrPosition) {
  auto c = read_ok<Content>(R"({"fileName":null,"mediaType":"image/png","type":"image","base64Data":""})");
  ASSERT_TRUE(std::holds_alternative<ImageItem>(c.item));
  EXPECT_FALSE(std::get<ImageItem>(c.item).file_name);

  c = read_ok<Content>(R"(["image","QUJD","image/png","a.png"])");
  EXPECT_EQ(std::get<ImageItem>(c.item).file_name, "a.png");

  c = read_ok<Content>(R"({"type":"toolCall","toolCall":{"name":"calc","arguments":null,"status":{"failed":null}}})");
  const auto& call = std::get<ToolCallItem>(c.item).tool_call;
  EXPECT_TRUE(call.arguments.is_null());
  EXPECT_FALSE(call.result);
  EXPECT_EQ(call.status, ToolCallStatus::failed);

  // Inside a tagged item a unit status also reads from an empty object, and
  // the tool call from its positional form.
  c = read_ok<Content>(R"(["toolCall",["calc",{"a":1},5,{"completed":{}}]])");
  const auto& positional = std::get<ToolCallItem>(c.item).tool_call;
  EXPECT_EQ(positional.result, Value(5));
  EXPECT_EQ(positional.status, ToolCallStatus::completed);
}

TEST(JsonRead, ExternallyTaggedVariants) {
  EXPECT_EQ(read_ok<ModelType>(R"("chatLlm")"), ModelType::chat_llm);
  EXPECT_EQ(read_ok<ModelType>(R"({"other":null})"), ModelType::other);

  auto e = read_ok<DownloadEntry>(R"({"localFile":{"path":"model.gguf","mmprojPath":null}})");
  ASSERT_TRUE(std::holds_alternative<LocalFile>(e.entry));
  EXPECT_EQ(std::get<LocalFile>(e.entry).path, "model.gguf");

  // A variant holding one value of any kind.
  std::string raw;
  auto newtype = [&](const char* text) {
    auto value = parse(text).value();
    return Variants("Reply").newtype("raw", [&](Node n) { return read_json(n, raw); }).read_external(value);
  };
  EXPECT_TRUE(newtype(R"({"raw":"x"})"));
  EXPECT_EQ(raw, "x");
  EXPECT_EQ(newtype(R"("raw")").error().message(), "invalid type: unit variant, expected newtype variant");
}

TEST(JsonRead, ValuesAreReadInKeyOrderTextsInDocumentOrder) {
  const char* text = R"({"tools":"x","name":7})";
  EXPECT_EQ(check("value", "AgentHighLevel", text), "invalid type: integer `7`, expected a string");
  EXPECT_EQ(check("text", "AgentHighLevel", text), "invalid type: string \"x\", expected a sequence at line 1 column 12");

  // A tree built in insertion order is still read in key order.
  Ordered built = Ordered::object();
  built["tools"] = "x";
  built["name"] = 7;
  auto r = read<AgentHighLevel>(built);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid type: integer `7`, expected a string");
}

TEST(JsonRead, ValuesBuiltInCodeReadLikeParsedOnes) {
  Value v = Value::object();
  v["creativity"] = 7;  // a signed integer in the tree
  v["systemPrompt"] = "p";
  auto s = read<ThreadSettings>(v);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->creativity, 7);

  v["creativity"] = -3;
  EXPECT_EQ(read<ThreadSettings>(v).error().message(), "invalid value: integer `-3`, expected u8");
  v["creativity"] = 2.0;
  EXPECT_EQ(read<ThreadSettings>(v).error().message(), "invalid type: floating point `2`, expected u8");
}

TEST(JsonRead, AliasesAndRepeatedKeys) {
  EXPECT_EQ(read_ok<WithAlias>(R"({"fileName":"a"})").file_name, "a");
  // A repeated key in text is refused by records and kept last by maps.
  EXPECT_EQ(check("text", "ThreadSettings", R"({"creativity":1,"systemPrompt":"","creativity":2})"),
            "duplicate field `creativity` at line 1 column 46");
  auto map = read_text<std::map<std::string, std::string>>(R"({"a":"1","a":"2"})");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("a"), "2");
}

TEST(JsonRead, PlainValues) {
  EXPECT_EQ(read_ok<double>("5"), 5.0);
  EXPECT_EQ(read_ok<double>("-5"), -5.0);
  EXPECT_EQ(read_ok<float>("0.1"), 0.1f);
  EXPECT_EQ(read_ok<std::uint64_t>("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(read_ok<std::int8_t>("-128"), -128);
  EXPECT_EQ(read_ok<std::optional<std::uint8_t>>("null"), std::nullopt);
  EXPECT_EQ(read_ok<std::optional<std::uint8_t>>("200"), 200);
  auto pair = read_ok<std::pair<std::string, std::string>>(R"(["https://a.b/m.gguf","m.gguf"])");
  EXPECT_EQ(pair.second, "m.gguf");
  auto list = read_ok<std::vector<std::uint16_t>>("[1,2,65535]");
  EXPECT_EQ(list, (std::vector<std::uint16_t>{1, 2, 65535}));
  EXPECT_EQ(read_ok<Value>(R"({"b":[1,2.5,null],"a":{}})"), parse(R"({"a":{},"b":[1,2.5,null]})").value());
}

// Nested arrays (and an object at the bottom) `levels` deep, built without
// recursion so that any depth can be tried.
Value nested(std::size_t levels) {
  Value v = Value::object();
  for (std::size_t i = 1; i < levels; ++i) {
    Value outer = Value::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST(JsonRead, ValuesNestedPastTheLimitAreRefusedWithoutRecursion) {
  const struct {
    std::size_t levels;
    bool ok;
  } rows[] = {{1, true}, {kMaxNesting, true}, {kMaxNesting + 1, false}, {100000, false}};
  for (const auto& row : rows) {
    Value deep = nested(row.levels);
    auto read = json::read<Value>(deep);
    EXPECT_EQ(read.has_value(), row.ok) << row.levels;
    if (!row.ok) {
      EXPECT_EQ(read.error().message(), "recursion limit exceeded") << row.levels;
    }
    // Deep trees are written without recursion, whatever their depth.
    EXPECT_EQ(dump(deep).size(), 2 * row.levels);
    // Inside another value one level more counts (moved in: a copy recurses).
    Value wrapped = Value::object();
    wrapped["json"] = std::move(deep);
    EXPECT_EQ(check_nesting(wrapped).has_value(), row.levels < kMaxNesting) << row.levels;
  }
  // Text is held to the same depth by the parser.
  const Value limit = nested(kMaxNesting);
  EXPECT_TRUE(parse(dump(limit)));
  EXPECT_TRUE(parse_document(dump(limit))->root().nests_deeper_than(kMaxNesting - 1));
  EXPECT_FALSE(parse_document(dump(limit))->root().nests_deeper_than(kMaxNesting));
}

TEST(JsonRead, NodeLookups) {
  auto value = parse(R"({"payload":{"persistFolder":"models","list":[true]}})").value();
  Node root(value);
  ASSERT_TRUE(root.get({"payload", "persistFolder"}));
  EXPECT_EQ(root.get({"payload", "persistFolder"})->as_string(), "models");
  EXPECT_TRUE(root.get({"payload", "list"})->is_array());
  EXPECT_FALSE(root.get({"payload", "missing"}));
  EXPECT_FALSE(root.get({"payload", "persistFolder", "deeper"}));
  EXPECT_FALSE(Node(parse("[1]").value()).get("a"));
}

TEST(JsonRead, CustomReadersPlaceTheirFailures) {
  // A reader of its own refuses a value with a text of its own; from text the
  // failure is placed after the value.
  auto url = [](Node n, std::string& out) -> Status {
    if (!n.is_string()) return std::unexpected(n.invalid_type("a string representing an URL"));
    if (n.as_string().find("://") == std::string_view::npos) {
      return std::unexpected(n.custom("relative URL without a base: " + std::string(n.as_string())));
    }
    out = n.as_string();
    return {};
  };
  std::string address;
  auto read_address = [&](Node n) { return Struct("Login").field("url", address, url).read(n); };

  auto value = parse(R"({"url":5})").value();
  EXPECT_EQ(read_address(value).error().message(), "invalid type: integer `5`, expected a string representing an URL");
  auto doc = parse_document("{\n \"url\": \"x\"}").value();
  EXPECT_EQ(read_address(doc.root()).error().message(), "relative URL without a base: x at line 2 column 11");
  auto good = parse(R"({"url":"https://a.b/"})").value();
  EXPECT_TRUE(read_address(good));
  EXPECT_EQ(address, "https://a.b/");
}

}  // namespace
}  // namespace olv::json::testing
