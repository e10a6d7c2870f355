#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json/node.h"

namespace olv::templating {

// Jinja templates with Jinja's default environment settings: a single trailing
// line break of the source is dropped, white space around tags stays unless a
// tag asks for trimming with "-", an undefined variable renders as empty text,
// None renders as "None".
struct Options {
  // HTML-escape every value written by {{ }}, as Jinja's autoescape does. Text
  // that went through the filter "safe" or "escape" is not escaped again.
  bool autoescape_html = false;
};

struct Error {
  enum class Kind {
    syntax,     // the source is not a valid template
    render,     // rendering failed (bad filter, type error, raised exception ...)
    not_found,  // no template of that name in an Environment
  };
  Kind kind = Kind::render;
  std::string message;  // the engine's text, with the place in the source when known
};

// A compiled template. Copies share the compiled program; rendering does not
// change it, so one Template may render on several threads at once.
class Template {
 public:
  static std::expected<Template, Error> compile(std::string_view source, Options options = {});

  // The context must be a JSON object (its members become the template's
  // variables) or null (no variables).
  std::expected<std::string, Error> render(const json::Value& context) const;
  std::expected<std::string, Error> render(const json::Ordered& context) const;

  struct Compiled;

 private:
  explicit Template(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace olv::templating
