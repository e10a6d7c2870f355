/*
 * Keeps tool makers by name under one mutex; setting a name again replaces its maker.
 */
#include "src/model_engine/models/rig/builtin_tools.h"

namespace olv::model_engine {

void BuiltinTools::set(std::string_view name, ToolMaker maker) {
  std::lock_guard lock(mutex_);
  makers_.insert_or_assign(std::string(name), std::move(maker));
}

std::shared_ptr<llm::Tool> BuiltinTools::make(std::string_view name, const ToolRequestContext& context) const {
  ToolMaker maker;
  {
    std::lock_guard lock(mutex_);
    auto it = makers_.find(name);
    if (it == makers_.end()) return nullptr;
    // Copied so that it runs after the lock is released: a slow maker holds up nobody and may
    // itself use this set.
    maker = it->second;
  }
  return maker ? maker(context) : nullptr;
}

}  // namespace olv::model_engine
