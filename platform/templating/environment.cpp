/*
 * Compiles templates under names with one set of options and hands them out by name; a failed
 * compile returns before the map is touched.
 */
#include "platform/templating/environment.h"

namespace olv::templating {

std::expected<void, Error> Environment::add_template(std::string name, std::string_view source) {
  auto compiled = Template::compile(source, options_);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  templates_.insert_or_assign(std::move(name), std::move(*compiled));
  return {};
}

std::expected<Template, Error> Environment::get_template(std::string_view name) const {
  auto found = templates_.find(name);
  if (found == templates_.end()) {
    return std::unexpected(
        Error{Error::Kind::not_found, "template \"" + std::string(name) + "\" does not exist"});
  }
  // The caller gets a copy, which stays usable after the name is replaced.
  return found->second;
}

}  // namespace olv::templating
