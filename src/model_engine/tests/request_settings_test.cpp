// The request-settings rules: the layered merge, the cleaning of a
// "tokenWindow" given as text, and the window filled from the backend.

#include <gtest/gtest.h>

#include "platform/json/write.h"
#include "src/model_engine/request_settings.h"
#include "src/model_engine/tests/fake_backend.h"
#include "tools/testing/log_capture.h"

namespace olv::model_engine {
namespace {

using json::Value;

Value parse(std::string_view text) { return Value::parse(text); }

// Two objects merge key by key at every depth. In any other pairing the overlay wins outright:
// arrays are not joined, and a null overwrites the value instead of being skipped.
TEST(RequestSettings, MergeReplacesAllButObjects) {
  struct Case {
    const char* base;
    const char* overlay;
    const char* merged;
  };
  // In the deepest case the number under "c" gives way to the object {"e":3}, its neighbour "d"
  // survives, and "n" is added at the top.
  const Case cases[] = {
      {R"({"a":{"x":1,"y":2},"l":[1,2]})", R"({"a":{"y":3},"l":[9]})", R"({"a":{"x":1,"y":3},"l":[9]})"},
      {R"({"tokenWindow":8192})", R"({"tokenWindow":null})", R"({"tokenWindow":null})"},
      {R"({"a":1})", "[1]", "[1]"},
      {"5", R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
      {R"({"a":1})", "null", "null"},
      {R"({"a":{"b":{"c":1,"d":2}}})", R"({"a":{"b":{"c":{"e":3}}},"n":true})", R"({"a":{"b":{"c":{"e":3},"d":2}},"n":true})"},
      {R"({"a":{"b":1}})", R"({"a":"text"})", R"({"a":"text"})"},
  };
  for (const Case& c : cases) {
    const Value base = parse(c.base);
    EXPECT_EQ(json::dump(merge_json_values(base, parse(c.overlay))), c.merged) << c.base << " + " << c.overlay;
    // The merge must leave its base as it was, so it is compared with a fresh parse of the same
    // text.
    EXPECT_EQ(base, parse(c.base));
  }
}

TEST(RequestSettings, SanitizeTokenWindow) {
  const std::string empty_log = "Received empty string tokenWindow in merged model settings. Removing invalid value.";
  // Takes the value as quoted JSON text. The message shows the string as it was given, so a
  // leading space stays visible although surrounding spaces are ignored when the number is read.
  auto invalid_log = [](std::string quoted) {
    return "Received invalid string tokenWindow " + quoted + " in merged model settings. Removing invalid value.";
  };
  struct Case {
    const char* settings;
    const char* cleaned;
    std::string log;
  };
  // The limit for text is 2^64 - 1: 18446744073709551615 becomes a number, and one more is removed
  // with an error. Null is removed silently. Values that are neither text nor null stay untouched,
  // even -1 or 4096.5, and so does a document that is not an object.
  const Case cases[] = {
      {R"({"tokenWindow":" 4096 ","k":1})", R"({"k":1,"tokenWindow":4096})", ""},
      {R"({"tokenWindow":"+4096"})", R"({"tokenWindow":4096})", ""},
      {R"({"tokenWindow":"18446744073709551615"})", R"({"tokenWindow":18446744073709551615})", ""},
      {R"({"tokenWindow":null,"k":1})", R"({"k":1})", ""},
      {R"({"tokenWindow":"","k":1})", R"({"k":1})", empty_log},
      {R"({"tokenWindow":"   "})", "{}", empty_log},
      {R"({"tokenWindow":"-1"})", "{}", invalid_log(R"("-1")")},
      {R"({"tokenWindow":"4k"})", "{}", invalid_log(R"("4k")")},
      {R"({"tokenWindow":"+"})", "{}", invalid_log(R"("+")")},
      {R"({"tokenWindow":" 18446744073709551616"})", "{}", invalid_log(R"(" 18446744073709551616")")},
      {R"({"tokenWindow":4096.5})", R"({"tokenWindow":4096.5})", ""},
      {R"({"tokenWindow":-1})", R"({"tokenWindow":-1})", ""},
      {R"({"tokenWindow":true})", R"({"tokenWindow":true})", ""},
      {R"({"other":"x"})", R"({"other":"x"})", ""},
      {R"(["tokenWindow"])", R"(["tokenWindow"])", ""},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that a line logged by one case cannot count for the next.
    test::LogCapture logs({"model_engine::request_settings"});
    Value settings = parse(c.settings);
    sanitize_token_window(settings);
    EXPECT_EQ(json::dump(settings), c.cleaned) << c.settings;
    const auto lines = logs.lines();
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty()) << c.settings;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.settings;
      EXPECT_EQ(lines[0].level, spdlog::level::err);
      EXPECT_EQ(lines[0].text, c.log);
    }
  }
}

// A backend whose inferred window the test sets directly; an empty value means that it knows none.
class InferringBackend : public testing::FakeBackend {
 public:
  std::optional<std::uint32_t> inferred;
  std::optional<std::uint32_t> get_inferred_token_length() override { return inferred; }
};

TEST(RequestSettings, FillTokenWindow) {
  InferringBackend backend;
  Value given = {{"tokenWindow", 100}};
  fill_token_window(given, backend);
  EXPECT_EQ(given["tokenWindow"], 100);

  // With no window in the settings, the backend's value is filled in.
  backend.inferred = 32768;
  Value inferred = Value::object();
  fill_token_window(inferred, backend);
  EXPECT_EQ(json::dump(inferred), R"({"tokenWindow":32768})");

  backend.inferred.reset();
  // Starts after the first two calls, so the count below covers the fallback alone.
  test::LogCapture logs({"model_engine::request_settings"});
  Value fallback = {{"k", 1}};
  fill_token_window(fallback, backend);
  EXPECT_EQ(json::dump(fallback), R"({"k":1,"tokenWindow":8192})");
  EXPECT_EQ(logs.count("Couldn't find inferred context window, using a fallback of 8192!"), 1u);

  // A null is not turned into an object to hold the window.
  Value not_object = nullptr;
  fill_token_window(not_object, backend);
  EXPECT_TRUE(not_object.is_null());
}

}  // namespace
}  // namespace olv::model_engine
