#include "src/command_bindings/url_arg.h"

#include "platform/json/format.h"

namespace olv::url {

// A text that does not parse is refused with the parser's reason and the text
// itself, e.g. `relative URL without a base: "x"`.
json::Status read_json(json::Node n, Url& out) {
  if (!n.is_string()) return std::unexpected(n.invalid_type("a string representing an URL"));
  auto parsed = parse(n.as_string());
  if (!parsed) {
    return std::unexpected(n.custom(std::string(parsed.error().message()) + ": " + json::debug_quoted(json::clip_argument(n.as_string()))));
  }
  out = std::move(*parsed);
  return {};
}

}  // namespace olv::url
