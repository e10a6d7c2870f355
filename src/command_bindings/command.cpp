#include "src/command_bindings/command.h"


namespace olv::command_bindings {

const json::Value* Args::find(std::string_view key) const {
  bool declared = false;
  for (const Param& p : sig_->params) declared = declared || p.key == key;
  if (!declared || !payload_->is_object()) return nullptr;
  auto it = payload_->find(key);
  return it == payload_->end() ? nullptr : &*it;
}

}  // namespace olv::command_bindings
