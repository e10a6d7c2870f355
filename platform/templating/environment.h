#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "platform/templating/template.h"

namespace olv::templating {

// Named templates compiled with shared options. Filled once, then read: adding
// while other threads look templates up is not safe.
class Environment {
 public:
  explicit Environment(Options options = {}) : options_(options) {}

  // Compiles source and registers it under name, replacing a template of the
  // same name. A source that does not compile leaves the environment unchanged.
  std::expected<void, Error> add_template(std::string name, std::string_view source);

  // Fails with Error::Kind::not_found and the text: template "<name>" does not exist
  std::expected<Template, Error> get_template(std::string_view name) const;

 private:
  Options options_;
  std::map<std::string, Template, std::less<>> templates_;
};

}  // namespace olv::templating
