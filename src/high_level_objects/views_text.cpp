/*
 * Writes a resource snapshot as JSON text and replaces its API keys, either in the text as it is
 * produced or in the snapshot itself. Both routes must reach the same keys, so a new place that
 * can hold one has to work in each.
 */
#include "src/high_level_objects/views_text.h"

#include <type_traits>
#include <variant>

namespace olv::high_level_objects {

void append_text(std::string& out, const GetAvailableResourcesReplyHighLevel& snapshot, const ApiKeyRewrite* rewrite) {
  if (!rewrite) return json::append_text(out, snapshot);
  const json::TextRewrite keys{kApiKeyMember, *rewrite};
  json::append_text(out, snapshot, &keys);
}

void rewrite_api_keys(GetAvailableResourcesReplyHighLevel& snapshot, const ApiKeyRewrite& rewrite) {
  json::visit_leaves(snapshot, [&](std::string_view key, auto& leaf) {
    using Leaf = std::remove_cvref_t<decltype(leaf)>;
    if constexpr (std::is_same_v<Leaf, std::string>) {
      if (key == kApiKeyMember) leaf = rewrite(leaf);
    } else if constexpr (std::is_same_v<Leaf, json::Value>) {
      each_api_key(leaf, [&](json::Value& text) { text = rewrite(text.get_ref<const std::string&>()); });
    } else if constexpr (std::is_same_v<Leaf, objects::ModelDownloadEntry>) {
      // A download entry arrives as one leaf, so its key is reached through the source variant;
      // entries with another source stay as they are.
      if (auto* api = std::get_if<objects::OpenAICompatibleAPI>(&leaf.source)) api->api_key = rewrite(api->api_key);
    }
  });
}

std::string to_text(const GetAvailableResourcesReplyHighLevel& snapshot) {
  std::string out;
  append_text(out, snapshot);
  return out;
}

}  // namespace olv::high_level_objects
