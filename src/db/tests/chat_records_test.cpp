/*
 * Pins the JSON form of message content, messages and thread settings, together with the exact
 * failure texts of the reader. Most tests are tables: each row's text is parsed to a value, read
 * as the record type, and reduced to "OK" or an error message that is compared whole. Other tests
 * read a record and write it back to check defaults, key order and round trips. The rest cover
 * flattening a message to plain text and the built-in system prompt with the default settings that
 * use it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/crypto/hex.h"
#include "platform/crypto/sha256.h"
#include "platform/json/parse.h"
#include "src/db/chat/content.h"
#include "src/db/chat/message.h"
#include "src/db/chat/thread_settings.h"

namespace olv::db::chat {
namespace {

// Reads `text` as T from a parsed value; "OK" or the failure text.
template <class T>
std::string read_status(std::string_view text) {
  // The "parse: " prefix keeps malformed JSON apart from a record failure, so a typing slip in a
  // row cannot pass for the expected reader error.
  auto value = json::parse(text);
  if (!value) return "parse: " + value.error().message();
  auto read = json::read<T>(*value);
  return read ? std::string("OK") : read.error().message();
}

// For input that is meant to read. A failed read is recorded against the test and a default record
// returned, so the caller's later checks still run.
template <class T>
T read_ok(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  auto read = json::read<T>(*value);
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error().message());
  return read ? *read : T{};
}

// Writes fields in the record's own order, which the expected strings rely on; a value tree would
// sort the keys.
template <class T>
std::string text_of(const T& record) {
  return json::dump(json::to_ordered(record));
}

// An input with the status that read_status has to give for it.
struct Row {
  const char* input;
  const char* expected;
};

TEST(MessageContentJson, ReadFailuresUseTheReaderTexts) {
  // In array form the tag comes first and is not counted: `["image","AA==","image/png"]` has
  // length 2 where 3 fields are due. A position cannot be left out even for an optional field,
  // though it may hold null, whereas the keyed form may omit fileName. Names match by exact case,
  // so `Text` and `Completed` are unknown. A status without data may also be a one-key map, but
  // its value has to be empty: `{"failed":{}}` reads, while 1 or a filled map does not.
  const Row rows[] = {
      {R"({"type":"Text","content":"a"})",
       "unknown variant `Text`, expected one of `text`, `reasoning`, `toolCall`, `image`"},
      {R"(["image","AA==","image/png"])",
       "invalid length 2, expected struct variant MessageContent::Image with 3 elements"},
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum MessageContent"},
      {R"({"content":"a"})", "missing field `type`"},
      {R"({"type":"image","base64_data":"x","mediaType":"m"})", "missing field `base64Data`"},
      {R"({"type":"image","base64Data":"x"})", "missing field `mediaType`"},
      {R"({"type":"toolCall","toolCall":{"name":"calc","status":"calling"}})", "missing field `arguments`"},
      {R"({"type":"toolCall","toolCall":{"name":"c","arguments":null,"status":"Completed"}})",
       "unknown variant `Completed`, expected one of `calling`, `completed`, `failed`"},
      {R"({"type":"toolCall","toolCall":{"name":"c","arguments":null,"status":{"failed":1}}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"type":"toolCall","toolCall":["c",null,null]})",
       "invalid length 3, expected struct ToolCallInfo with 4 elements"},
      {R"(["text","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"image","base64Data":"x","mediaType":"m","fileName":7})",
       "invalid type: integer `7`, expected a string"},
      {R"({"type":"toolCall","toolCall":{"name":"c","arguments":null,"status":{"failed":{}}}})", "OK"},
      {R"({"type":"toolCall","toolCall":{"name":"c","arguments":null,"status":{"failed":{"a":1}}}})",
       "invalid type: map, expected unit"},
      {R"(["toolCall",["c",{"x":1},null,"completed"]])", "OK"},
  };
  // The input is streamed because all rows share this one check, and it tells which row failed.
  for (const auto& row : rows) EXPECT_EQ(read_status<MessageContent>(row.input), row.expected) << row.input;
}

TEST(MessageContentJson, AbsentOptionalsAreWrittenAsNull) {
  // No fileName, and fileName null, both read as none and write back as null.
  for (const char* input : {R"({"type":"image","base64Data":"AA==","mediaType":"image/png"})",
                            R"(["image","AA==","image/png",null])"}) {
    auto item = read_ok<MessageContent>(input);
    ASSERT_TRUE(std::holds_alternative<Image>(item));
    EXPECT_EQ(std::get<Image>(item).file_name, std::nullopt);
    EXPECT_EQ(text_of(item), R"({"type":"image","base64Data":"AA==","mediaType":"image/png","fileName":null})");
  }
  // A tool call without result, with unknown keys dropped on the way.
  auto call = read_ok<MessageContent>(
      R"({"extra":1,"toolCall":{"status":{"failed":null},"arguments":null,"name":"calc","x":2},"type":"toolCall"})");
  // The output follows the record's field order whatever order the input had. The status given as
  // `{"failed":null}` comes back in its short form "failed", and null arguments are kept as a
  // value.
  EXPECT_EQ(text_of(call),
            R"({"type":"toolCall","toolCall":{"name":"calc","arguments":null,"result":null,"status":"failed"}})");
  // The value tree holds the same keys in ascending order.
  EXPECT_EQ(json::dump(json::to_value(call)),
            R"({"toolCall":{"arguments":null,"name":"calc","result":null,"status":"failed"},"type":"toolCall"})");
}

TEST(MessageContentJson, EveryVariantRoundTrips) {
  // One item per variant. The empty text and the 100000-character image check that neither extreme
  // of length is altered, and the image data is carried as plain text.
  const MessageContent items[] = {
      Text{""},
      Reasoning{"why"},
      ToolCall{ToolCallInfo{"calc", json::Value{{"b", 1}, {"a", 2}}, json::Value("3"), ToolCallStatus::completed}},
      Image{std::string(100000, 'A'), "image/png", "cat.png"},
  };
  for (const auto& item : items) {
    auto back = json::read<MessageContent>(json::to_value(item));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, item);
  }
}

TEST(MessageJson, RatingIsASignedByte) {
  // The two ends, -128 and 127, read, and one step past either is an invalid value. A fraction is
  // a wrong type instead, so 1.5 is refused rather than rounded.
  const Row rows[] = {
      {R"({"content":[],"role":"user","rating":-128})", "OK"},
      {R"({"content":[],"role":"user","rating":127})", "OK"},
      {R"({"content":[],"role":"user","rating":null})", "OK"},
      {R"({"content":[],"role":"user","rating":128})", "invalid value: integer `128`, expected i8"},
      {R"({"content":[],"role":"user","rating":-129})", "invalid value: integer `-129`, expected i8"},
      {R"({"content":[],"role":"user","rating":1.5})", "invalid type: floating point `1.5`, expected i8"},
  };
  for (const auto& row : rows) EXPECT_EQ(read_status<Message>(row.input), row.expected) << row.input;
  // An "OK" status alone would not show that the lowest rating is stored with its sign.
  EXPECT_EQ(read_ok<Message>(R"({"content":[],"role":"user","rating":-128})").rating, std::int8_t{-128});
}

TEST(MessageJson, ShapesAndFailures) {
  // The positional form may leave off the sources at its end, so four elements are enough. Two and
  // three elements both report length 3: a missing agentName is passed over, and the missing
  // rating is then reported by its index, 3. A sixth element is refused. With several fields
  // absent the first in record order is named, so `{}` complains of `content`. Errors inside
  // nested items surface with their own text, without a path.
  const Row rows[] = {
      {R"([[],"user",null,null])", "OK"},
      {R"([[],"user",null])", "invalid length 3, expected struct Message with 5 elements"},
      {R"([[],"user"])", "invalid length 3, expected struct Message with 5 elements"},
      {R"([])", "invalid length 0, expected struct Message with 5 elements"},
      {R"([[],"user",null,null,[],1])", "invalid length 6, expected fewer elements in array"},
      {R"({"role":"user"})", "missing field `content`"},
      {R"({})", "missing field `content`"},
      {R"({"content":[]})", "missing field `role`"},
      {R"({"content":[{"type":"text"}],"role":"user"})", "missing field `content`"},
      {R"({"content":[],"role":"user","sources":[{"content":"c"}]})", "missing field `file`"},
      {R"({"content":[],"role":"user","sources":[["a"]]})", "invalid length 1, expected struct Source with 2 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct Message"},
  };
  for (const auto& row : rows) EXPECT_EQ(read_status<Message>(row.input), row.expected) << row.input;

  // Shows the defaults of a minimal message: both optionals are written as null, but the sources
  // as an empty list.
  auto m = read_ok<Message>(R"({"content":[],"role":"user","unknown":true})");
  EXPECT_EQ(text_of(m), R"({"content":[],"role":"user","agentName":null,"rating":null,"sources":[]})");
}

TEST(MessageString, FlattensItemsInOrder) {
  Message m;
  m.role = "user";
  m.content = {Text{"Hi"}, Reasoning{"r"}, Image{"AA==", "image/png", std::nullopt},
               ToolCall{ToolCallInfo{"calc", json::Value{{"b", 1}, {"a", 2}}, std::nullopt, ToolCallStatus::calling}}};
  // Items are joined with nothing between them, the role does not appear, and argument keys come
  // out in ascending order. With the flag false the reasoning disappears entirely; with it true it
  // is wrapped in think tags on lines of their own.
  EXPECT_EQ(get_message_string(m, false), R"(Hi[Image: attached]Calling tool: calc with args: {"a":2,"b":1})");
  EXPECT_EQ(get_message_string(m, true),
            "Hi<think>\nr\n</think>\n[Image: attached]Calling tool: calc with args: {\"a\":2,\"b\":1}");

  // An image with a name shows it in place of "attached". The status leaves no trace: a failed
  // call reads the same as one under way. Null arguments are printed as null, and a message
  // without items gives an empty string.
  Message named;
  named.content = {Image{"", "", "cat.png"},
                   ToolCall{ToolCallInfo{"x", json::Value(nullptr), std::nullopt, ToolCallStatus::failed}}};
  EXPECT_EQ(get_message_string(named, false), "[Image: cat.png]Calling tool: x with args: null");
  EXPECT_EQ(get_message_string(Message{}, true), "");
}

TEST(ThreadSettingsJson, BothFieldsRequired) {
  // Creativity takes the full unsigned byte range, 0 to 255. 256 and -1 are invalid values, while
  // 10.5 has the wrong type. An empty prompt is accepted, but an absent one is not, so neither
  // field falls back to its default on reading. The array form needs exactly two elements.
  const Row rows[] = {
      {R"({"creativity":0,"systemPrompt":""})", "OK"},
      {R"({"creativity":255,"systemPrompt":"x"})", "OK"},
      {R"([10,"p"])", "OK"},
      {R"({"creativity":10})", "missing field `systemPrompt`"},
      {R"({"systemPrompt":""})", "missing field `creativity`"},
      {R"({"creativity":256,"systemPrompt":""})", "invalid value: integer `256`, expected u8"},
      {R"({"creativity":-1,"systemPrompt":""})", "invalid value: integer `-1`, expected u8"},
      {R"({"creativity":10.5,"systemPrompt":""})", "invalid type: floating point `10.5`, expected u8"},
      {R"([10])", "invalid length 1, expected struct ThreadSettings with 2 elements"},
      {R"([10,"p",1])", "invalid length 3, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct ThreadSettings"},
  };
  for (const auto& row : rows) EXPECT_EQ(read_status<ThreadSettings>(row.input), row.expected) << row.input;
  EXPECT_EQ(text_of(ThreadSettings{7, "p"}), R"({"creativity":7,"systemPrompt":"p"})");
}

TEST(BuiltinSystemPrompt, IsTheFixedText) {
  // Length and digest of the reference text, which ends in a line feed and has
  // one line ending in a blank.
  EXPECT_EQ(builtin_system_prompt.size(), 5464u);
  // Any change to the prompt, even trimming the blank at a line's end, changes this digest. An
  // intended edit has to update the size, the digest and perhaps the line count together.
  EXPECT_EQ(crypto::to_hex(crypto::sha256(builtin_system_prompt)),
            "7df2de78b2fa79d23a5ecabcf53f15c781563c7cc07317455343cde828afdba6");
  EXPECT_EQ(std::count(builtin_system_prompt.begin(), builtin_system_prompt.end(), '\n'), 92);
  EXPECT_NE(builtin_system_prompt.find("{{ detected_language }}. \n"), std::string_view::npos);

  // The defaults belong to a default-constructed record only; JSON has to give both fields.
  ThreadSettings defaults;
  EXPECT_EQ(defaults.creativity, 10);
  EXPECT_EQ(defaults.system_prompt, builtin_system_prompt);
}

}  // namespace
}  // namespace olv::db::chat
