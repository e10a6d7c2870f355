/*
 * Looks for a more exact place for a template syntax error than the engine's message gives. It
 * first checks the nesting of the block tags with a stack, then parses the tags one at a time
 * until one fails. The order matters: the second step skips the tags that continue or close a
 * block, relying on the first to have judged them. Positions are offsets into the lexed source
 * throughout, turned into line and column only for the message.
 */
#include "platform/templating/detail/diagnose.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace olv::templating::detail {
namespace {

using jinja::token;

// An entry on the stack of open blocks; pos is where its opening tag starts, for use in messages.
struct Block {
  std::string keyword;
  std::size_t pos;
};

std::string line_column(const std::string& source, std::size_t pos) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < pos && i < source.size(); ++i) {
    if (source[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The engine's own layout: "parser: message", then an excerpt pointing at pos.
std::string placed(const std::string& source, const std::string& message, std::size_t pos) {
  return jinja::fmt_error_with_source("parser", message, source, pos);
}

// The index of the token that closes the tag opened at `open`.
std::size_t tag_end(const std::vector<token>& tokens, std::size_t open) {
  // Without a closing token the result is tokens.size(), so a caller must check it before using it
  // as an index.
  const auto closing = tokens[open].t == token::open_statement ? token::close_statement : token::close_expression;
  std::size_t i = open + 1;
  while (i < tokens.size() && tokens[i].t != closing) ++i;
  return i;
}

// The keyword of a {% %} tag that opens a block, or nothing. {% set x = ... %}
// is a plain statement, {% set x %} opens a block.
std::optional<std::string> opened_block(const std::vector<token>& tokens, std::size_t open) {
  if (tokens[open].t != token::open_statement || open + 1 >= tokens.size() ||
      tokens[open + 1].t != token::identifier) {
    return std::nullopt;
  }
  const std::string& keyword = tokens[open + 1].value;
  if (keyword == "set") {
    // The search stops at this tag's end, so an equals sign in a later tag does not turn a block
    // set into a plain one.
    for (std::size_t i = open + 2, end = tag_end(tokens, open); i < end; ++i) {
      if (tokens[i].t == token::equals) return std::nullopt;
    }
    return keyword;
  }
  if (keyword == "if" || keyword == "for" || keyword == "macro" || keyword == "call" || keyword == "filter") {
    return keyword;
  }
  return std::nullopt;
}

// Openers are pushed and end tags must match the top of the stack, so the first misplaced tag is
// the one reported. Tags that neither open, continue nor close a block are passed over.
std::optional<std::string> check_blocks(const jinja::lexer_result& lexed) {
  const auto& tokens = lexed.tokens;
  std::vector<Block> open;
  // Stops one short of the end because each step also reads the token after the current one.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].t != token::open_statement || tokens[i + 1].t != token::identifier) continue;
    const std::string& keyword = tokens[i + 1].value;
    const std::size_t pos = tokens[i].pos;
    if (auto block = opened_block(tokens, i)) {
      open.push_back({*block, pos});
    } else if (keyword == "elif" || keyword == "else") {
      // "else" fits directly inside an if or a for, "elif" only inside an if. Both leave the stack
      // unchanged, as the block stays open.
      const bool fits = !open.empty() && (open.back().keyword == "if" ||
                                          (keyword == "else" && open.back().keyword == "for"));
      if (!fits) {
        return placed(lexed.source,
                      "'" + keyword + "' at " + line_column(lexed.source, pos) + " is outside of an if or for block",
                      pos);
      }
    } else if (keyword.starts_with("end") && keyword != "endgeneration") {
      // What follows "end" must equal the innermost block's keyword: "endfor" gives "for".
      // "endgeneration" is exempt because opened_block pushes nothing that it could close.
      const std::string closes = keyword.substr(3);
      const std::string tag = "'" + keyword + "' at " + line_column(lexed.source, pos);
      if (open.empty()) return placed(lexed.source, tag + " has no open block to close", pos);
      if (open.back().keyword != closes) {
        return placed(lexed.source,
                      tag + " does not close the '" + open.back().keyword + "' block opened at " +
                          line_column(lexed.source, open.back().pos) + " (expected 'end" + open.back().keyword + "')",
                      pos);
      }
      open.pop_back();
    }
  }
  if (!open.empty()) {
    // Names the innermost open block: for an unclosed if that holds an unclosed for, the message
    // is about the for.
    const Block& last = open.back();
    return placed(lexed.source,
                  "unexpected end of template: the '" + last.keyword + "' block opened at " +
                      line_column(lexed.source, last.pos) + " is not closed (expected 'end" + last.keyword + "')",
                  last.pos);
  }
  return std::nullopt;
}

// Parses each tag alone (a block opener with a made-up end tag) and reports
// the first that fails.
std::optional<std::string> find_failing_tag(const jinja::lexer_result& lexed) {
  const auto& tokens = lexed.tokens;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].t != token::open_statement && tokens[i].t != token::open_expression) continue;
    const std::size_t end = tag_end(tokens, i);
    // A tag without its closing token cannot be cut out and parsed, so the search ends with no
    // finding.
    if (end >= tokens.size()) break;
    // The slice includes the closing token and keeps the whole source, so token positions still
    // point into the full template.
    jinja::lexer_result tag{{tokens.begin() + i, tokens.begin() + end + 1}, lexed.source};
    if (tokens[i].t == token::open_statement && i + 1 < end && tokens[i + 1].t == token::identifier) {
      const std::string& keyword = tokens[i + 1].value;
      if (auto block = opened_block(tokens, i)) {
        // An opener alone would fail merely for its missing end, so an if tag is parsed as though
        // {% endif %} followed at once. The added tokens take the closing token's position, which
        // keeps any error within real text.
        tag.tokens.push_back({token::open_statement, "{%", tokens[end].pos});
        tag.tokens.push_back({token::identifier, "end" + *block, tokens[end].pos});
        tag.tokens.push_back({token::close_statement, "%}", tokens[end].pos});
      } else if (keyword == "elif" || keyword == "else" || keyword.starts_with("end")) {
        continue;  // only meaningful inside their block, which check_blocks saw
      }
    }
    try {
      jinja::parse_from_tokens(tag);
    } catch (const std::exception& e) {
      const std::string what = e.what();
      // A message with this prefix is already in the engine's layout and is passed on; others gain
      // the position of the tag's start.
      if (what.starts_with("parser:")) return what;
      return placed(lexed.source, what + " at " + line_column(lexed.source, tokens[i].pos), tokens[i].pos);
    }
    // Continues from the closing token, so the tokens inside a tag that parsed are not visited
    // again.
    i = end;
  }
  return std::nullopt;
}

}  // namespace

std::string locate_syntax_error(const jinja::lexer_result& lexed, const std::string& message) {
  // These prefixes mark messages the engine has already laid out, so no search is made.
  if (message.starts_with("lexer:") || message.starts_with("parser:")) return message;
  // Whatever is thrown during the search is dropped, so a failed diagnosis cannot hide the
  // original error.
  try {
    if (auto found = check_blocks(lexed)) return *found;
    if (auto found = find_failing_tag(lexed)) return *found;
  } catch (...) {
    // No better place found: the engine's message stands.
  }
  return message;
}

}  // namespace olv::templating::detail
