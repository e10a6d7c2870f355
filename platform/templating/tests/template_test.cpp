/*
 * Checks that compiling and rendering templates give the expected text, and that failures come
 * back as error values carrying a kind and a message. Sources are compiled first and, where that
 * succeeds, rendered against a JSON context. The later cases cover key order, one template shared
 * by many threads, and an environment that stores templates by name. Many comparisons use
 * value_or("failed"), so a render that fails shows up as a wrong string.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/templating/environment.h"
#include "platform/templating/template.h"

namespace olv::templating {
namespace {

using ::testing::HasSubstr;

json::Value parse(const char* text) { return json::Value::parse(text); }

TEST(TemplateCompile, SyntaxErrorsSayWhatAndWhere) {
  struct Row {
    // The source is also the trace label, and every entry in mentions has to occur somewhere in
    // the one error message.
    const char* source;
    std::vector<std::string> mentions;
  };
  // Lines and columns count from 1 and point at the start of the offending tag, not at the exact
  // token. In "ok {{ x + }}" the missing operand comes later, but column 4 is where "{{" opens.
  const std::vector<Row> rows = {
      {"Hi {{ name", {"Expected }}", "{{ name"}},
      {"Hello\n{% if x %}unclosed", {"the 'if' block opened at line 2, column 1 is not closed"}},
      {"{% endif %}", {"'endif' at line 1, column 1 has no open block to close"}},
      {"{% for x in a %}\n{% endif %}",
       {"'endif' at line 2, column 1 does not close the 'for' block opened at line 1, column 1"}},
      {"a {% else %} b", {"'else' at line 1, column 3 is outside of an if or for block"}},
      {"{{ a }}\n  {% for x in %}{% endfor %}", {"line 2, column 3"}},
      {"ok {{ x + }}", {"line 1, column 4"}},
      {"{% frobnicate %}", {"Unknown statement: frobnicate", "line 1, column 1"}},
      {"{{ 'unterminated }}", {"lexer:"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    auto compiled = Template::compile(row.source);
    // A fatal assertion, because reading error() needs a result that really failed.
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error().kind, Error::Kind::syntax);
    for (const auto& mention : row.mentions) EXPECT_THAT(compiled.error().message, HasSubstr(mention));
  }
}

// A filter's name is resolved while rendering, so the unknown filter compiles and fails only in
// render(). The message still has to give the template line, here 2.
TEST(TemplateRender, FailuresAreValues) {
  auto filter = Template::compile("line one\n{{ x|no_such_filter }}");
  ASSERT_TRUE(filter) << filter.error().message;
  auto result = filter->render(parse(R"({"x": 1})"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Error::Kind::render);
  EXPECT_THAT(result.error().message, HasSubstr("no_such_filter"));
  EXPECT_THAT(result.error().message, HasSubstr("line 2"));

  // A template can fail on purpose, and its own text has to reach the caller inside the error
  // message.
  auto raised = Template::compile("{{ raise_exception('the reason') }}");
  ASSERT_TRUE(raised);
  auto raised_result = raised->render(json::Value::object());
  ASSERT_FALSE(raised_result);
  EXPECT_THAT(raised_result.error().message, HasSubstr("the reason"));
}

TEST(TemplateRender, ContextMustBeAnObjectOrNull) {
  auto hello = Template::compile("hello {{ name }}");
  ASSERT_TRUE(hello);
  // A default-constructed value is null and acts as an empty context. The undefined name renders
  // as nothing, which leaves the trailing space of "hello ".
  EXPECT_EQ(hello->render(json::Value()).value_or("failed"), "hello ");
  for (const auto& bad : {parse("[1]"), parse("\"text\""), parse("3")}) {
    auto result = hello->render(bad);
    ASSERT_FALSE(result) << bad.dump();
    EXPECT_THAT(result.error().message, HasSubstr("must be a JSON object"));
  }
}

TEST(TemplateRender, DeeplyNestedContextFailsInsteadOfOverflowing) {
  json::Value deep = json::Value::array();
  // Each pass wraps the value in one more array, so the result is 1001 arrays deep. The template
  // only asks for the length, yet the render must fail with a message about nesting.
  for (int i = 0; i < 1000; ++i) deep = json::Value::array({deep});
  auto tpl = Template::compile("{{ deep|length }}");
  ASSERT_TRUE(tpl);
  auto result = tpl->render(json::Value{{"deep", deep}});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, HasSubstr("nested"));
}

TEST(TemplateRender, ValueAndOrderedContextsKeepTheirKeyOrder) {
  auto tpl = Template::compile("{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}");
  ASSERT_TRUE(tpl);
  // The same document gives two orders: the ordered type keeps b before a as written, while the
  // plain one lists keys sorted.
  EXPECT_EQ(tpl->render(json::Ordered::parse(R"({"d": {"b": 1, "a": 2}})")).value_or("failed"), "b=1;a=2;");
  EXPECT_EQ(tpl->render(parse(R"({"d": {"b": 1, "a": 2}})")).value_or("failed"), "a=2;b=1;");
}

TEST(TemplateRender, OneTemplateRendersOnManyThreads) {
  auto tpl = Template::compile("{% for i in items %}<{{ i|upper }}>{% endfor %}",
                               {.autoescape_html = true});
  ASSERT_TRUE(tpl);
  // The threads share this one const object, so render() has to work on it concurrently without
  // changing anything they could see of each other.
  const Template shared = *tpl;
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes only its own element of results, which was sized beforehand, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const std::string item = "a&" + std::to_string(t);
        results[t] = shared.render(json::Value{{"items", {item, item}}}).value_or("failed");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < results.size(); ++t) {
    // Shows that upper runs before escaping: "a&3" becomes "A&3" and then "A&amp;3". The other
    // order would give "&AMP;". The angle brackets are template text and stay unescaped.
    const std::string item = "<A&amp;" + std::to_string(t) + ">";
    EXPECT_EQ(results[t], item + item);
  }
}

TEST(TemplateEnvironment, RegistersLooksUpAndReplaces) {
  // The escaping option is given once to the environment and applies to templates added later, as
  // both renders below show.
  Environment env({.autoescape_html = true});
  ASSERT_TRUE(env.add_template("invite_email", "<p>{{ workspace_name }}</p>"));
  ASSERT_TRUE(env.add_template("forgot_password", "<a href=\"{{ reset_link }}\">reset</a>"));

  auto invite = env.get_template("invite_email");
  ASSERT_TRUE(invite);
  EXPECT_EQ(invite->render(parse(R"({"workspace_name": "R&D"})")).value_or("failed"), "<p>R&amp;D</p>");

  auto missing = env.get_template("activation_email");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::not_found);
  EXPECT_EQ(missing.error().message, "template \"activation_email\" does not exist");

  // A source that does not compile fails the call and keeps what was there.
  auto broken = env.add_template("invite_email", "{% if %}");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, Error::Kind::syntax);
  EXPECT_TRUE(env.get_template("invite_email"));
  EXPECT_TRUE(env.get_template("forgot_password"));

  // Adding under an existing name replaces the template, and the lookup after it returns the new
  // source.
  ASSERT_TRUE(env.add_template("invite_email", "new {{ email }}"));
  EXPECT_EQ(env.get_template("invite_email")->render(parse(R"({"email": "a<b"})")).value_or("failed"),
            "new a&lt;b");
}

}  // namespace
}  // namespace olv::templating
