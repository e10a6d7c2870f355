/*
 * Rebuilds the text tokens of a lexed template from its source, so that white space is cut only
 * where a tag asks for it. The loop keeps where the current text begins and whether its start is
 * trimmed; closing tags and comments set both, and the next opening tag, comment or the end of the
 * source uses them to emit the text between.
 */
#include "platform/templating/detail/whitespace.h"

#include <string>
#include <utility>
#include <vector>

namespace olv::templating::detail {
namespace {

constexpr const char* kSpace = " \t\n\r\v\f";

bool trims_before(const jinja::token& tag) {
  if (tag.t == jinja::token::comment) return !tag.value.empty() && tag.value.front() == '-';
  return tag.value.size() == 3;  // "{%-" or "{{-"
}

bool trims_after(const jinja::token& tag) {
  if (tag.t == jinja::token::comment) return !tag.value.empty() && tag.value.back() == '-';
  return tag.value.front() == '-';  // "-%}" or "-}}"
}

// Where the source text after a closing tag begins.
std::size_t end_of(const jinja::token& tag) {
  // For "{#- note -#}" the value is "- note -", 8 characters, and 2 + 8 + 2 covers all 12.
  if (tag.t == jinja::token::comment) return tag.pos + 2 + tag.value.size() + 2;  // {# value #}
  return tag.pos + tag.value.size();
}

}  // namespace

void use_default_whitespace(jinja::lexer_result& lexed) {
  const std::string& source = lexed.source;
  std::vector<jinja::token> tokens;
  tokens.reserve(lexed.tokens.size());
  std::size_t text_start = 0;
  bool trim_next_text = false;

  auto emit_text = [&](std::size_t end, bool trim_end) {
    std::string text = source.substr(text_start, end - text_start);
    if (trim_next_text) {
      const auto first = text.find_first_not_of(kSpace);
      text.erase(0, first == std::string::npos ? text.size() : first);
    }
    if (trim_end) {
      const auto last = text.find_last_not_of(kSpace);
      text.erase(last == std::string::npos ? 0 : last + 1);
    }
    // Text trimmed to nothing yields no token. The position stays at text_start even if leading
    // space was cut.
    if (!text.empty()) tokens.push_back({jinja::token::text, std::move(text), text_start});
  };

  for (auto& token : lexed.tokens) {
    switch (token.t) {
      case jinja::token::text:
        break;  // rebuilt from the source
      case jinja::token::open_statement:
      case jinja::token::open_expression:
        emit_text(token.pos, trims_before(token));
        tokens.push_back(std::move(token));
        break;
      case jinja::token::comment:
        emit_text(token.pos, trims_before(token));
        // The token has to be read before it is moved into the new list.
        text_start = end_of(token);
        trim_next_text = trims_after(token);
        tokens.push_back(std::move(token));
        break;
      case jinja::token::close_statement:
      case jinja::token::close_expression:
        text_start = end_of(token);
        trim_next_text = trims_after(token);
        tokens.push_back(std::move(token));
        break;
      default:
        tokens.push_back(std::move(token));
    }
  }
  // No tag follows the last text, so its end is never trimmed.
  if (text_start < source.size()) emit_text(source.size(), false);
  lexed.tokens = std::move(tokens);
}

}  // namespace olv::templating::detail
