/*
 * Turns template source into a shared program and renders it with JSON variables. Compiling lexes
 * the source, restores default white space, notes where template text lies, parses, and fits the
 * program to Jinja's output rules, in that order. Rendering builds a new context and runtime for
 * each call and leaves the program alone. Engine exceptions are turned into Error values in both
 * phases.
 */
#include "platform/templating/template.h"

#include <exception>
#include <set>
#include <string>
#include <utility>

#include "platform/templating/detail/convert.h"
#include "platform/templating/detail/diagnose.h"
#include "platform/templating/detail/engine.h"
#include "platform/templating/detail/output.h"
#include "platform/templating/detail/whitespace.h"

namespace olv::templating {

struct Template::Compiled {
  jinja::program program;
  // The source as the lexer normalised it: error messages point into it.
  std::shared_ptr<std::string> source;
};

namespace {

// The engine frames runtime errors with blank lines and a rule of dashes.
std::string tidy(std::string message) {
  constexpr std::string_view kSpace = " \t\r\n";
  constexpr std::string_view kRule = "------------\n";
  const auto first = message.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  // The end is cut before the start so that the index in first still fits.
  message.erase(message.find_last_not_of(kSpace) + 1);
  message.erase(0, first);
  if (message.starts_with(kRule)) message.erase(0, kRule.size());
  return message;
}

// Rethrows the exception being handled to read its message, so it may only be called from inside a
// catch block; elsewhere the bare throw would end the program.
Error error_of(Error::Kind kind) {
  try {
    throw;
  } catch (const std::exception& e) {
    return Error{kind, tidy(e.what())};
  } catch (...) {
    return Error{kind, "unknown template engine failure"};
  }
}

template <class Json>
std::expected<std::string, Error> render_with(const Template::Compiled& compiled, const Json& variables) {
  try {
    jinja::context ctx;
    ctx.src = compiled.source;
    detail::set_variables(ctx, variables);
    jinja::runtime runtime(ctx);
    return jinja::runtime::gather_string_parts(runtime.execute(compiled.program))->as_string().str();
  } catch (...) {
    return std::unexpected(error_of(Error::Kind::render));
  }
}

}  // namespace

std::expected<Template, Error> Template::compile(std::string_view source, Options options) {
  jinja::lexer_result lexed;
  try {
    jinja::lexer lexer;
    lexed = lexer.tokenize(std::string(source));
  } catch (...) {
    return std::unexpected(error_of(Error::Kind::syntax));
  }
  // Must come before the positions are collected, since it replaces the text tokens they are taken
  // from.
  detail::use_default_whitespace(lexed);
  std::set<std::size_t> text_positions;
  for (const auto& token : lexed.tokens) {
    if (token.t == jinja::token::text) text_positions.insert(token.pos);
  }
  try {
    auto compiled = std::make_shared<Compiled>();
    compiled->program = jinja::parse_from_tokens(lexed);
    detail::prepare_output(compiled->program, text_positions, options.autoescape_html);
    // The source is moved out only after parsing and preparing, because the handler below still
    // needs lexed to find the place of an error.
    compiled->source = std::make_shared<std::string>(std::move(lexed.source));
    return Template(std::move(compiled));
  } catch (const std::exception& e) {
    return std::unexpected(Error{Error::Kind::syntax, tidy(detail::locate_syntax_error(lexed, e.what()))});
  } catch (...) {
    return std::unexpected(error_of(Error::Kind::syntax));
  }
}

std::expected<std::string, Error> Template::render(const json::Value& context) const {
  return render_with(*compiled_, context);
}

std::expected<std::string, Error> Template::render(const json::Ordered& context) const {
  return render_with(*compiled_, context);
}

}  // namespace olv::templating
