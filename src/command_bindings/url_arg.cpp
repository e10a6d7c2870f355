#include "src/command_bindings/url_arg.h"

namespace olv::url {

json::Status read_json(json::Node n, Url& out) {
  if (!n.is_string()) return std::unexpected(n.invalid_type("a string representing an URL"));
  auto parsed = parse(n.as_string());
  if (!parsed) return std::unexpected(n.invalid_value(parsed.error().message()));
  out = std::move(*parsed);
  return {};
}

}  // namespace olv::url
