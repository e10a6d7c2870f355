/*
 * Looks arguments up by key for Args' readers and words the error when one cannot be read.
 */
#include "src/command_bindings/command.h"

#include <fmt/format.h>


namespace olv::command_bindings {

void Args::throw_unreadable(std::string_view key, const json::Error& error) const {
  throw ArgsError(fmt::format("invalid args `{}` for command `{}`: {}", key, sig_->name, error.message()));
}

const json::Value* Args::find(std::string_view key) const {
  bool declared = false;
  for (const Param& p : sig_->params) declared = declared || p.key == key;
  // An undeclared key reads as absent even when sent, as does every key of a null or other
  // non-object payload.
  if (!declared || !payload_->is_object()) return nullptr;
  auto it = payload_->find(key);
  return it == payload_->end() ? nullptr : &*it;
}

}  // namespace olv::command_bindings
