/*
 * Loads the user's cached models and joins them to the built-in catalogue. The built-in list is
 * read first and its error ends the call; the cache is then located through the environment
 * lookup, read, checked and parsed, and a fault there yields an empty list instead of an error.
 * Because the lookup is passed in as a function, a caller can replace the process environment.
 */
#include "kavlo-core/src/update/cache.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "kavlo-core/src/models/catalogue.h"
#include "kavlo-core/src/models/quant.h"
#include "platform/json/detail/utf8.h"

namespace olv::kavlo::update {
namespace {

struct CacheEnvelope {
  std::uint32_t version = 0;
  std::vector<models::LlmModel> models;

  static constexpr json::Form kJsonForm{.name = "CacheEnvelope"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("version", r.version);
    f("models", r.models);
  }
};

json::Status read_json(json::Node n, CacheEnvelope& out) { return json::read_fields(n, out); }

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value || !json::detail::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::filesystem::path> cache_dir(const EnvLookup& env) {
  auto home = env("HOME");
  // The fallback is for an unset HOME only; an empty one is kept.
  if (!home) home = env("USERPROFILE");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / ".kavlo";
}

std::vector<models::LlmModel> load_cache(const EnvLookup& env) {
  auto dir = cache_dir(env);
  if (!dir) return {};
  const auto file = *dir / "hf_models_cache.json";
  std::error_code ec;
  (void)std::filesystem::status(file, ec);
  if (ec) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {};
  const std::string text = ss.str();
  if (!json::detail::is_valid_utf8(text)) return {};
  auto envelope = json::read_text<CacheEnvelope>(text);
  // Parsing covers the envelope as a whole, so one unreadable record loses all the cached models.
  if (!envelope || envelope->version != 2) return {};
  return std::move(envelope->models);
}

}  // namespace olv::kavlo::update

namespace olv::kavlo::models {

ModelDatabase ModelDatabase::merge(std::vector<LlmModel> builtin, std::vector<LlmModel> cached) {
  std::unordered_set<std::string> slugs;
  // The slugs must be gathered before builtin is moved from below. Cached slugs are never added,
  // so two cached models sharing a slug both stay.
  for (const auto& m : builtin) slugs.insert(canonical_slug(m.name));
  ModelDatabase db{std::move(builtin)};
  for (auto& m : cached) {
    if (!slugs.contains(canonical_slug(m.name))) db.models.push_back(std::move(m));
  }
  return db;
}

std::expected<ModelDatabase, std::string> ModelDatabase::create(const update::EnvLookup& env) {
  auto builtin = load_embedded();
  if (!builtin) return std::unexpected(builtin.error());
  return merge(std::move(*builtin), update::load_cache(env));
}

}  // namespace olv::kavlo::models
