#pragma once

// The user's catalogue cache, "~/.kavlo/hf_models_cache.json" ({version: 2,
// models: [LlmModel...]}), read only; and the catalogue that joins it to the
// built-in list. Every problem with the cache is silent and adds nothing.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kavlo-core/src/models/records.h"

namespace olv::kavlo::update {

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The process environment (a value that is not UTF-8 counts as unset).
EnvLookup process_env();

// $HOME (else $USERPROFILE) joined with ".kavlo"; none without either.
std::optional<std::filesystem::path> cache_dir(const EnvLookup& env = process_env());
std::vector<models::LlmModel> load_cache(const EnvLookup& env = process_env());

}  // namespace olv::kavlo::update

namespace olv::kavlo::models {

// The catalogue handed to consumers: built-in models first, then the cached
// models whose canonical slug no built-in model has. Built afresh per call.
struct ModelDatabase {
  std::vector<LlmModel> models;

  // Fails only when the built-in catalogue cannot be read.
  static std::expected<ModelDatabase, std::string> create(const update::EnvLookup& env = update::process_env());
  static ModelDatabase merge(std::vector<LlmModel> builtin, std::vector<LlmModel> cached);
};

}  // namespace olv::kavlo::models
