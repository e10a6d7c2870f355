#include "src/command_bindings/command.h"

#include <fmt/format.h>

namespace olv::command_bindings {

const json::Value* Args::find(std::string_view key) const {
  bool declared = false;
  for (const Param& p : sig_->params) declared = declared || p.key == key;
  if (!declared || !payload_->is_object()) return nullptr;
  auto it = payload_->find(key);
  return it == payload_->end() ? nullptr : &*it;
}

std::string not_available_text(std::string_view command) {
  return fmt::format("Command {} is not available in this build", command);
}

}  // namespace olv::command_bindings
