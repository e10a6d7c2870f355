// Differential tests: each template is rendered by our engine and by
// python3-jinja2 with default settings, and the results must agree.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/templating/template.h"
#include "platform/templating/tests/jinja2_oracle.h"
#include "tools/testing/deps_env.h"

namespace olv::templating {
namespace {

// One template to compare. The context stays JSON text so that cases are short to write; the
// default "{}" means no variables.
struct Case {
  std::string source;
  std::string context = "{}";  // JSON text
  bool autoescape = false;
};

// Folds compile and render failures into one result, so a caller sees only whether the template
// failed, not in which phase.
std::expected<std::string, Error> render_ours(const std::string& source, const json::Ordered& context,
                                              bool autoescape) {
  auto compiled = Template::compile(source, {.autoescape_html = autoescape});
  if (!compiled) return std::unexpected(compiled.error());
  return compiled->render(context);
}

// Renders all cases with Jinja2 in one go, then each with our engine, and compares. ASSERT_* needs
// a function returning void and leaves only this helper, so the calling test goes on after a fatal
// failure here.
void expect_same_as_jinja2(const std::vector<Case>& cases) {
  std::vector<test::OracleCase> oracle_cases;
  for (const auto& c : cases) {
    oracle_cases.push_back({c.source, json::Ordered::parse(c.context), c.autoescape});
  }
  auto expected = test::render_with_jinja2(oracle_cases);
  ASSERT_TRUE(expected) << expected.error();
  // Results are matched to cases by index, so a missing one must stop the comparison.
  ASSERT_EQ(expected->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& oracle = oracle_cases[i];
    const auto& want = (*expected)[i];
    // Names the template and its variables in any failure reported during this round of the loop.
    SCOPED_TRACE("template: " + oracle.source + "\ncontext: " + oracle.context.dump());
    auto got = render_ours(oracle.source, oracle.context, oracle.autoescape);
    if (want.ok) {
      // Without a value there is nothing to compare, and reading *got below would be invalid.
      ASSERT_TRUE(got) << "jinja2 gave \"" << want.text << "\", we failed: " << got.error().message;
      EXPECT_EQ(*got, want.text);
    } else {
      // The message is evaluated only when the check fails, which is when got does hold a value.
      // The wording of the two errors is not compared.
      EXPECT_FALSE(got) << "jinja2 failed (" << want.text << "), we gave \"" << *got << "\"";
    }
  }
}

// Covers how values print. Python writes 1e-7 as 1e-07, 1e20 as 1e+20 and keeps the ".0" of 2.0;
// inside a list, null shows as None and strings take single quotes.
TEST(TemplatingOracle, Variables) {
  expect_same_as_jinja2({
      {"Hello {{ name }}!", R"({"name": "Ana"})"},
      {"{{ user.name }} is {{ user['age'] }}", R"({"user": {"name": "Bo", "age": 41}})"},
      {"{{ items[0] }}-{{ items[-1] }}-{{ items|length }}", R"({"items": [1, 2, 3]})"},
      {"{{ n }} {{ neg }} {{ f }} {{ pi }} {{ whole }} {{ tiny }} {{ huge }}",
       R"({"n": 7, "neg": -3, "f": 0.1, "pi": 3.14159265, "whole": 2.0, "tiny": 1e-7, "huge": 1e20})"},
      {"{{ flag }} {{ off }} {{ nothing }}", R"({"flag": true, "off": false, "nothing": null})"},
      {"{{ items }} {{ names }}", R"({"items": [1, 2.5, null, true], "names": ["a", "b"]})"},
      {"{{ docs }}", R"({"docs": [{"name": "a.pdf", "chunks": 3}]})"},
      {"{{ 'single' }} {{ \"double\" }} {{ 1 + 2 * 3 }} {{ 'a' ~ 1 }}"},
      {"Grüße, {{ who }} ✓", R"({"who": "Zoë"})"},
  });
}

// An empty string counts as defined, so default('fallback') leaves it empty, and only the second
// argument true makes it "fallback". A missing name is false in a condition and prints nothing.
TEST(TemplatingOracle, UndefinedVariables) {
  expect_same_as_jinja2({
      {"[{{ missing }}]"},
      {"{{ missing|default('none given') }}"},
      {"{{ empty|default('fallback') }}|{{ empty|default('fallback', true) }}", R"({"empty": ""})"},
      {"{% if missing is defined %}yes{% else %}no{% endif %}"},
      {"{% if name is defined and name %}{{ name }}{% endif %}", R"({"name": "x"})"},
      {"{% if not missing %}absent{% endif %}"},
  });
}

// Filters bind tighter than operators: n|int + 1 with n = 4 is 5. They also apply from left to
// right, so s|upper|e turns "<i>" into "&lt;I&gt;", while the other order would put the entities
// in capitals too. Autoescape is off here, so s|safe prints its text unchanged.
TEST(TemplatingOracle, Filters) {
  expect_same_as_jinja2({
      {"{{ s|upper }} {{ s|lower }} {{ s|title }} {{ s|capitalize }}", R"({"s": "hello wORLD"})"},
      {"[{{ s|trim }}]", R"({"s": "  \t padded \n "})"},
      {"{{ tags|join(', ') }}|{{ tags|join }}", R"({"tags": ["red", "green", "blue"]})"},
      {"{{ tags|length }} {{ word|length }} {{ tags|count }}", R"({"tags": ["a", "b"], "word": "four"})"},
      {"{{ s|replace('a', 'o') }}", R"({"s": "banana"})"},
      {"{{ items|first }} {{ items|last }} {{ items|sort|join(',') }} {{ items|reverse|join(',') }}",
       R"({"items": [3, 1, 2]})"},
      {"{{ n|int + 1 }} {{ s|int }} {{ n|string ~ '!' }}", R"({"n": 4, "s": "12"})"},
      {"{{ docs|map(attribute='name')|join(', ') }}",
       R"({"docs": [{"name": "a.pdf"}, {"name": "b.txt"}]})"},
      {"{{ s|e }}|{{ s|escape }}|{{ s|safe }}", R"({"s": "<a href=\"x\">Tom & 'Jerry'</a>"})"},
      {"{{ s|upper|e }}", R"({"s": "<i>"})"},
  });
}

// Checks branches, loops, assignments and macros. With n = 3 the first test fails and the second
// holds, giving "mid". The loop over d expects "b=1;a=2;", as Python keeps a dict in insertion
// order, so our side must not sort the keys. The macro gives "* a - b", first with its default
// mark and then with the one passed in.
TEST(TemplatingOracle, Statements) {
  expect_same_as_jinja2({
      {"{% if n > 5 %}big{% elif n > 2 %}mid{% else %}small{% endif %}", R"({"n": 3})"},
      {"{% for d in docs %}{{ loop.index }}. {{ d.name }} ({{ d.chunks }}){% if not loop.last %}, {% endif %}"
       "{% endfor %}",
       R"({"docs": [{"name": "a.pdf", "chunks": 3}, {"name": "b.txt", "chunks": 0}]})"},
      {"{% for x in items %}{{ x }}{% else %}no items{% endfor %}", R"({"items": []})"},
      {"{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}", R"({"d": {"b": 1, "a": 2}})"},
      {"{% set greeting = 'Hi ' ~ name %}{{ greeting }}", R"({"name": "Al"})"},
      {"{% set block %}inner {{ n }}{% endset %}[{{ block }}]", R"({"n": 1})"},
      {"{% macro item(t, mark='*') %}{{ mark }} {{ t }}{% endmacro %}{{ item('a') }} {{ item('b', '-') }}"},
      {"a{# a comment #}b"},
      {"{{ 'yes' if flag else 'no' }}", R"({"flag": false})"},
      {"{% for i in range(3) %}{{ i }}{% endfor %}"},
  });
}

// Line breaks next to plain tags stay: the first case keeps blank lines around "b" and loses only
// the final break. With "-" on every side, the "x", "y" and "z" case closes up to "xyz". Trimming
// touches template text and not values, so "[  {{- ' v ' -}}  ]" gives "[ v ]" with the spaces of
// the literal intact. Of two final breaks one remains.
TEST(TemplatingOracle, WhitespaceFollowsJinjaDefaults) {
  expect_same_as_jinja2({
      {"a\n{% if true %}\nb\n{% endif %}\nc\n"},
      {"list:\n  {% for i in items %}\n  - {{ i }}\n  {% endfor %}\nend", R"({"items": [1, 2]})"},
      {"x  {%- if true -%}  \n y \n  {%- endif -%}  z"},
      {"[  {{- ' v ' -}}  ]"},
      {"a  {#- note -#}\n  b"},
      {"one trailing newline is dropped\n"},
      {"only one of two\n\n"},
      {"windows\r\nline ends\r\n"},
      {"{% if true %}\n\n{% endif %}"},
      {"   "},
      {""},
  });
}

// Follows the safe mark through filters, concatenation, set blocks and macros. In (x|e) ~ '<br>'
// the left side must not be escaped again but the literal must be, while ('<br>'|safe) ~ x keeps
// the tag and escapes x. Escaping happens on output only, so x|length counts the original
// characters and the comparison in the last case sees the raw text.
TEST(TemplatingOracle, HtmlAutoescape) {
  // This is a raw string, so each backslash reaches the JSON parser, which turns \" into a plain
  // quote inside the value.
  const std::string nasty = R"({"x": "<script>alert(\"x\") & 'y'</script>", "n": 5,
                               "link": "https://example.test/a?b=1&c=\"2\"",
                               "docs": [{"name": "<b>.pdf"}, {"name": "r&d.txt"}]})";
  expect_same_as_jinja2({
      {"<p>{{ x }}</p>", nasty, true},
      {"{{ x|safe }}|{{ x|e }}|{{ x|escape }}", nasty, true},
      {"{{ x|upper }}|{{ x|length }}|{{ n }}|{{ n + 1 }}", nasty, true},
      {"{{ '<i>' ~ x }}|{{ '<i>' }}|{{ '<i>'|safe }}", nasty, true},
      {"{{ (x|e) ~ '<br>' }}|{{ ('<br>'|safe) ~ x }}", nasty, true},
      {"{% set y = x|e %}{{ y }}", nasty, true},
      {"{% set y %}<em>{{ x }}</em>{% endset %}{{ y }}", nasty, true},
      {"{% macro b(t) %}<b>{{ t }}</b>{% endmacro %}{{ b(x) }}", nasty, true},
      {"<a href=\"{{ link }}\">{{ link }}</a>", nasty, true},
      {"<ul>{% for d in docs %}<li>{{ d.name }}</li>{% endfor %}</ul>", nasty, true},
      {"{{ missing }}|{{ nothing }}|{{ docs|length }}", R"({"nothing": null, "docs": []})", true},
      {"{% if x == \"<script>alert(\\\"x\\\") & 'y'</script>\" %}same{% endif %}", nasty, true},
  });
}

// The three mailer templates have this shape: an HTML page with links and
// addresses filled in from values.
TEST(TemplatingOracle, MailerShapedTemplate) {
  // The apostrophes in the page's own text have to stay, while the one in the email value becomes
  // "&#39;". The link appears both in an attribute and as text; its quotes must be escaped so that
  // they do not end the href.
  const std::string page = R"(<!DOCTYPE html>
<html>
<head><title>You're invited to {{workspace_name}}</title></head>
<body style="background:#f4f4f7">
  <h1>You've been invited to join {{workspace_name}}</h1>
  <p>Go to <a href="{{download_link}}">{{download_link}}</a></p>
  <p>Sign up using this email address: <strong>{{email}}</strong></p>
  <p>Invites are valid for {{expiry_days}} days after receiving this email.</p>
  <p>Need help? Check our <a href="https://example.test/faq">FAQ</a> — it’s fine.</p>
</body>
</html>
)";
  expect_same_as_jinja2({
      {page,
       R"({"workspace_name": "R&D <Team> \"West\"", "email": "o'neil+x@example.test",
           "expiry_days": 7, "download_link": "https://example.test/dl?os=linux&v=\"1\""})",
       true},
      {"<a href=\"{{reset_link}}\">Reset Password</a><p>{{reset_link}}</p>",
       R"({"reset_link": "https://example.test/reset?token=a&b=<c>"})", true},
  });
}

TEST(TemplatingOracle, SystemPromptShapedTemplate) {
  const std::string prompt = R"(You are a helpful assistant. Today is {{ current_date }}.
Answer in {{ detected_language }}.
{% if documents %}
The user attached:
{% for doc in documents %}
- {{ doc.name }} ({{ doc.chunks }} chunks)
{% endfor %}
{% endif %}
{% if extension is defined %}Extension: {{ extension.title }} v{{ version }}{% endif %}
Started: {{ conversation_started_date }})";
  // The second case has an empty list and no extension, so both conditions are false and the
  // members of extension are not read.
  expect_same_as_jinja2({
      {prompt,
       R"({"current_date": "Monday, 02 March 2026 10:15", "detected_language": "English",
           "documents": [{"name": "report.pdf", "chunks": 12}, {"name": "notes & <todo>.md", "chunks": 0}],
           "conversation_started_date": "Unknown",
           "extension": {"title": "Helper", "version": "1.2"}, "title": "Helper", "version": "1.2"})"},
      {prompt, R"({"current_date": "x", "detected_language": "French", "documents": [],
                   "conversation_started_date": "y"})"},
  });
}

// The first templates are malformed: an open tag, an open block, a stray endif and a loop with
// nothing to run over. The last is well formed but names an unknown filter, and the engines may
// reject it in different phases, which render_ours hides.
TEST(TemplatingOracle, FailuresAgree) {
  expect_same_as_jinja2({
      {"{{ name"},
      {"{% if x %}unclosed"},
      {"{% endif %}"},
      {"{% for x in %}{% endfor %}"},
      {"{{ x|no_such_filter }}", R"({"x": 1})"},
  });
}

// A file that cannot be opened gives an empty string and no error, so callers check for it first.
std::string read_file(const std::filesystem::path& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// Real chat templates from the pinned llama.cpp source, rendered for a short
// conversation.
TEST(TemplatingOracle, ChatTemplates) {
  auto deps = olv::test::read_deps_env();
  ASSERT_TRUE(deps) << deps.error();
  // The JSON parser turns the \n in the last message into a real line break. The markup in the
  // first user message must stay as it is, since these cases leave autoescape off.
  const std::string conversation = R"({
    "messages": [
      {"role": "system", "content": "You are terse."},
      {"role": "user", "content": "Hi <there> & 'you'"},
      {"role": "assistant", "content": "Hello!"},
      {"role": "user", "content": "Bye\nnow"}
    ],
    "add_generation_prompt": true, "bos_token": "<s>", "eos_token": "</s>"})";
  std::vector<Case> cases;
  for (const char* name : {"Qwen-Qwen2.5-7B-Instruct.jinja", "meta-llama-Llama-3.1-8B-Instruct.jinja",
                           "microsoft-Phi-3.5-mini-instruct.jinja", "mistralai-Mistral-Nemo-Instruct-2407.jinja",
                           "HuggingFaceTB-SmolLM3-3B.jinja", "deepseek-ai-DeepSeek-R1-Distill-Llama-8B.jinja"}) {
    const auto path = deps->llama_cpp_source / "models" / "templates" / name;
    // A missing file would be read as an empty template, on which both engines agree, so the test
    // would pass without checking anything.
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    cases.push_back({read_file(path), conversation});
  }
  // One call for all the templates means a single Python run.
  expect_same_as_jinja2(cases);
}

}  // namespace
}  // namespace olv::templating
