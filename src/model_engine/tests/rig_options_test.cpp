// Request options are read tolerantly: bad values are logged and replaced by
// defaults, never reported to the caller.

#include <gtest/gtest.h>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "src/model_engine/models/rig/rig_options.h"
#include "tools/testing/log_capture.h"

namespace olv::model_engine {
namespace {

constexpr const char* kLogger = "model_engine::rig::options";

// The text must be valid JSON, as the parse result is used without a check. Bad option values are
// therefore written as valid JSON of the wrong type.
json::Value parse_options(std::string_view text) { return *json::parse(text); }

// Absent options, an empty object and an object with only unknown keys all give the defaults.
// Unknown keys are not worth a warning, since the same JSON also carries settings such as
// "temperature".
TEST(RigOptions, DefaultsWithoutWarnings) {
  test::LogCapture logs({kLogger});
  EXPECT_EQ(RigOptions::from_json(std::nullopt, "Rig::load"), RigOptions{});
  EXPECT_EQ(RigOptions::from_json(parse_options("{}"), "Rig::load"), RigOptions{});
  EXPECT_EQ(RigOptions::from_json(parse_options(R"({"other":1,"temperature":0.5})"), "Rig::load"), RigOptions{});
  // One capture spans all three calls above, so a warning from any of them fails here.
  EXPECT_TRUE(logs.lines().empty());
}

TEST(RigOptions, ReadsEveryField) {
  auto o = RigOptions::from_json(parse_options(R"({"reasoningHistoryMode":"skipAllReasoning","allowThinking":true,
      "tokenWindow":8192,"disableTools":true,"enabledBuiltinTools":{"web_search":false}})"),
                                 "Rig::stream_chat");
  EXPECT_EQ(o.reasoning_history_mode, ReasoningHistoryMode::skip_all_reasoning);
  EXPECT_TRUE(o.allow_thinking);
  EXPECT_EQ(o.token_window, 8192u);
  EXPECT_TRUE(o.disable_tools);
  EXPECT_EQ(o.enabled_builtin_tools, (std::map<std::string, bool>{{"web_search", false}}));
  // The array form, trailing fields defaulted; the mode also as {"name": null}.
  auto a = RigOptions::from_json(parse_options(R"([{"addLastReasoning":null},false,512])"), "Rig::load");
  EXPECT_EQ(a.reasoning_history_mode, ReasoningHistoryMode::add_last_reasoning);
  EXPECT_EQ(a.token_window, 512u);
  // Writing gives back the same fields in the same order as the JSON they were read from.
  EXPECT_EQ(json::dump(write_json(o)),
            R"({"reasoningHistoryMode":"skipAllReasoning","allowThinking":true,"tokenWindow":8192,)"
            R"("disableTools":true,"enabledBuiltinTools":{"web_search":false}})");
}

// A window given as text is read with surrounding spaces and a leading plus allowed. Text that
// cannot be read costs only that one field, which falls back to 0.
TEST(RigOptions, TokenWindowGivenAsText) {
  struct Case {
    std::string token_window;  // JSON
    std::uint32_t expected;
    std::string warning;  // empty: none
  };
  const std::string removed = " received in Rig::load. Removing field and falling back to defaults.";
  // The upper bound is that of 32 bits: 4294967295 is kept and 4294967296 is removed. This is
  // narrower than in sanitize_token_window, which accepts text up to 2^64 - 1. The warning quotes
  // the text in its JSON form, so an inner quote appears escaped.
  const std::vector<Case> cases = {
      {R"(" 8192 ")", 8192, ""},
      {R"("+8192")", 8192, ""},
      {R"("4294967295")", 4294967295u, ""},
      {R"("12a")", 0, R"(Invalid string tokenWindow "12a")" + removed},
      {R"("-5")", 0, R"(Invalid string tokenWindow "-5")" + removed},
      {R"("+")", 0, R"(Invalid string tokenWindow "+")" + removed},
      {R"("4294967296")", 0, R"(Invalid string tokenWindow "4294967296")" + removed},
      {R"("a\"b")", 0, R"(Invalid string tokenWindow "a\"b")" + removed},
      {R"("")", 0, "Invalid empty string tokenWindow" + removed},
      {R"("   ")", 0, "Invalid empty string tokenWindow" + removed},
  };
  for (const auto& c : cases) {
    // A capture per case, so that exactly one warning can be demanded of each bad value.
    test::LogCapture logs({kLogger});
    // The other fields are still read when the window is removed.
    auto o = RigOptions::from_json(parse_options(R"({"allowThinking":true,"tokenWindow":)" + c.token_window + "}"), "Rig::load");
    EXPECT_EQ(o.token_window, c.expected) << c.token_window;
    EXPECT_TRUE(o.allow_thinking) << c.token_window;
    auto lines = logs.lines();
    if (c.warning.empty()) {
      EXPECT_TRUE(lines.empty()) << c.token_window;
    } else {
      // Fatal, because the next checks index the first line.
      ASSERT_EQ(lines.size(), 1u) << c.token_window;
      EXPECT_EQ(lines[0].text, c.warning);
      EXPECT_EQ(lines[0].level, spdlog::level::warn);
    }
  }
}

// Unlike unreadable text in "tokenWindow", a value of the wrong type or range rejects the whole
// set. With {"allowThinking":true,"tokenWindow":8192.5} the valid allowThinking is lost too, and
// the result equals the defaults.
TEST(RigOptions, OneBadFieldDiscardsTheGoodOnes) {
  // Each payload is paired with the reason expected in the log. Mode names are case-sensitive, so
  // "SkipAllReasoning" is unknown, and a null payload is an error here although absent options are
  // not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"allowThinking":true,"tokenWindow":8192.5})", "invalid type: floating point `8192.5`, expected u32"},
      {R"({"allowThinking":true,"tokenWindow":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"tokenWindow":8192,"allowThinking":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"tokenWindow":8192,"reasoningHistoryMode":"SkipAllReasoning"})",
       "unknown variant `SkipAllReasoning`, expected one of `addAllReasoning`, `skipAllReasoning`, `addLastReasoning`"},
      {"null", "invalid type: null, expected struct RigOptions"},
      {"7", "invalid type: integer `7`, expected struct RigOptions"},
  };
  for (const auto& [payload, reason] : cases) {
    test::LogCapture logs({kLogger});
    // Kept as a value because the log shows the payload as written back from JSON, not the text it
    // was read from.
    json::Value value = parse_options(payload);
    EXPECT_EQ(RigOptions::from_json(value, "Rig::stream_chat"), RigOptions{}) << payload;
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u) << payload;
    EXPECT_EQ(lines[0].text, "Failed to parse RigOptions in Rig::stream_chat: " + reason + ". Payload: " +
                                 json::dump(value) + ". Falling back to defaults.");
  }
}

}  // namespace
}  // namespace olv::model_engine
