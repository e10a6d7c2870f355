// The built-in tools as host commands: argument readers, the calculator,
// the tool server view, failures, and a page fetched from loopback.
#include <gtest/gtest.h>

#include "platform/http/testing/server.h"
#include "src/extensions/commands/dispatch/tool_arguments.h"
#include "src/extensions/commands/tests/host_fixture.h"

namespace olv::extensions::host {
namespace {

using testing::extension;

// The extension is registered with an empty list, and the tool commands below still answer it. No
// database is opened in this fixture, so the cases here stay with tools and failures that get by
// without one.
struct ToolCommandsTest : ::testing::Test {
  testing::HostFixture f;
  void SetUp() override { f.add(extension("x", {})); }
  std::string call(const std::string& command, json::Value args) { return f.call("x", command, std::move(args)); }
};

TEST(ToolArguments, Readers) {
  // Each key names one form of input, and both number readers are run over the same table, so the
  // places where they differ can be compared directly.
  const json::Value a = {{"n", 7},          {"neg", -1},       {"f", 7.0},         {"big", 300},   {"s7", "7"},
                         {"s007", "007"},   {"plus", "+7"},    {"lone", "+"},      {"minus", "-7"}, {"sp", " 7"},
                         {"s256", "256"},   {"empty", ""},     {"x", "2.5"},       {"e", "1e3"},   {"inf", "-Infinity"},
                         {"nan", "NaN"},    {"word", "two"},   {"dot", "."},       {"hex", "0x10"}, {"b", true}};
  EXPECT_EQ(get_u8_arg(a, "n"), 7);
  EXPECT_EQ(get_u8_arg(a, "s7"), 7);
  EXPECT_EQ(get_u8_arg(a, "s007"), 7);
  EXPECT_EQ(get_u8_arg(a, "plus"), 7);
  // The reader takes whole numbers from 0 to 255, as a number or as decimal text. So 7.0 is
  // refused for being a float, 300 and "256" for being too large, and " 7" because text is not
  // trimmed. Leading zeros and a plus sign are accepted.
  for (const char* k : {"neg", "f", "big", "lone", "minus", "sp", "s256", "empty", "b", "absent"}) {
    EXPECT_FALSE(get_u8_arg(a, k)) << k;
  }
  EXPECT_EQ(get_f64_arg(a, "n"), 7.0);
  EXPECT_EQ(get_f64_arg(a, "neg"), -1.0);
  EXPECT_EQ(get_f64_arg(a, "x"), 2.5);
  EXPECT_EQ(get_f64_arg(a, "e"), 1000.0);
  EXPECT_EQ(get_f64_arg(a, "plus"), 7.0);
  EXPECT_EQ(get_f64_arg(a, "inf"), -std::numeric_limits<double>::infinity());
  // NaN does not compare equal to anything, itself included, so an equality check would fail here.
  EXPECT_TRUE(std::isnan(*get_f64_arg(a, "nan")));
  // The floating-point reader accepts exponents and the names of infinity and NaN, but no
  // hexadecimal and no surrounding space.
  for (const char* k : {"word", "dot", "hex", "sp", "empty", "b", "absent"}) EXPECT_FALSE(get_f64_arg(a, k)) << k;
  EXPECT_FALSE(get_f64_arg(json::Value::array({1}), "n"));

  // Items are trimmed, and blank or non-text ones are dropped without an error. An empty array
  // gives an empty list, while a value that is no array gives no list at all, so a caller can tell
  // the two apart.
  const json::Value names = {{"list", {" a ", "", 5, "b", "  "}}, {"none", json::Value::array()}, {"text", "a"}};
  EXPECT_EQ(get_string_array_arg(names, "list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(get_string_array_arg(names, "none"), std::vector<std::string>{});
  EXPECT_FALSE(get_string_array_arg(names, "text"));
}

TEST_F(ToolCommandsTest, Calculator) {
  struct Case {
    json::Value args;
    std::string answer;
  };
  // An operand that is missing or unreadable counts as 0, and without an operation the two are
  // added: "two" and 1 give 1.0. Infinity is accepted as an operand, but JSON has no number for
  // it, so the answer is null.
  const std::vector<Case> cases = {
      {json::Value::object(), "0.0"},
      {nullptr, "0.0"},
      {json::Value::array({1, 2}), "0.0"},
      {{{"x", "2.5"}, {"y", 1}}, "3.5"},
      {{{"x", "two"}, {"y", 1}}, "1.0"},
      {{{"operation", "multiply"}, {"x", 4}, {"y", 2.5}}, "10.0"},
      {{{"operation", "divide"}, {"x", 1}, {"y", 0}}, "error: calculator tool error: ToolCallError: Division by zero"},
      {{{"x", "inf"}}, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("calculator", c.args), c.answer) << c.args;
}

TEST_F(ToolCommandsTest, McpView) {
  EXPECT_EQ(call("mcp_invoke_tool", {{"toolId", "calculator"}, {"arguments", {{"x", 2}, {"y", 3}}}}), "5.0");
  EXPECT_EQ(call("mcp_invoke_tool", {{"tool_id", "calculator"}, {"args", {{"x", 2}, {"y", 3}}}}), "5.0");
  // arguments is present, so it is used even though it is null, and args is ignored. Falling back
  // to args would have given 1.0.
  EXPECT_EQ(call("mcp_invoke_tool", {{"toolId", "calculator"}, {"arguments", nullptr}, {"args", {{"x", 1}}}}), "0.0");
  EXPECT_EQ(call("mcp_invoke_tool", {{"toolId", "read_document"}, {"arguments", nullptr}}),
            "error: read_document requires documentName");
  // The two mcp commands cannot be reached through mcp_invoke_tool, so a call cannot wrap itself
  // in another one.
  EXPECT_EQ(call("mcp_invoke_tool", {{"toolId", "mcp_list_resources"}}),
            "error: unsupported built-in tool command: mcp_list_resources");
  EXPECT_EQ(call("mcp_invoke_tool", {{"toolId", "mcp_invoke_tool"}}),
            "error: unsupported built-in tool command: mcp_invoke_tool");
  EXPECT_EQ(call("mcp_invoke_tool", {{"toolId", 5}}), "error: mcp_invoke_tool requires toolId");

  auto listed = json::Value::parse(call("mcp_list_resources", nullptr));
  EXPECT_EQ(listed["resources"], json::Value::array());
  EXPECT_EQ(json::dump(listed["servers"]),
            R"([{"id":"olv-tramel-builtin","kind":"builtin","name":"Olv Tramel built-in tools"}])");
  // Ids are collected in the order of the answer and compared as a whole, so adding, removing or
  // moving a built-in tool means changing this list as well.
  std::vector<std::string> ids;
  for (const auto& t : listed["tools"]) {
    ids.push_back(t["id"]);
    EXPECT_EQ(t["capability"], t["id"]);
    EXPECT_EQ(t["serverId"], "olv-tramel-builtin");
    EXPECT_EQ(t["source"], "olv-tramel-builtin");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"calculator", "web_search", "extract_webpage_text", "browse_and_extract",
                                           "search_documents", "documents_in_conversation", "read_document"}));
}

TEST_F(ToolCommandsTest, RequiredArguments) {
  struct Case {
    std::string command;
    json::Value args;
    std::string answer;
  };
  // A required argument of the wrong type is reported as missing. The last case goes further: url
  // is no text, so website is read in its place, and the error about the scheme proves that its
  // value reached the tool.
  const std::vector<Case> cases = {
      {"web_search", {{"query", 5}}, "error: web_search requires query"},
      {"browse_and_extract", nullptr, "error: browse_and_extract requires url"},
      {"extract_webpage_text", json::Value::array({"http://x"}), "error: extract_webpage_text requires url"},
      {"read_document", {{"document_name", 1}}, "error: read_document requires documentName"},
      {"search_documents", {{"documentNames", {"a"}}}, "error: search_documents requires query"},
      {"extract_webpage_text", {{"url", 5}, {"website", "ftp://x/"}},
       "error: extract_webpage_text tool error: ToolCallError: URL must use HTTP or HTTPS scheme"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command;
}

TEST_F(ToolCommandsTest, WebpageTextFromLoopback) {
  // The page comes from a server inside the test, so the outcome does not depend on an outside
  // site.
  http::testing::TestServer pages;
  pages.on("GET", "/page", [](const http::testing::ServerRequest&) {
    return http::testing::Reply::text("<h1>Notes</h1><p>Hello</p>", 200, "text/html");
  });
  // The heading becomes a "#" line and the paragraph follows after a blank line. The answer is a
  // JSON string, which is why the quotes and the escaped line breaks are part of the expected
  // text.
  EXPECT_EQ(call("extract_webpage_text", {{"website", pages.url("/page")}}), R"("# Notes\n\nHello\n")");
}

}  // namespace
}  // namespace olv::extensions::host
