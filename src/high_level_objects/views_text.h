#pragma once

// The snapshot's compact JSON text written straight into a string: the same
// bytes as json::dump(json::to_ordered(snapshot)), without the value tree. A
// large snapshot repeats each resource in every workspace and group listing
// it, and building and freeing the tree of that costs many times the text.

#include <functional>
#include <string>
#include <string_view>

#include "src/high_level_objects/views.h"

namespace olv::high_level_objects {

// The member whose texts are API keys.
inline constexpr std::string_view kApiKeyMember = "apiKey";

// Replaces each "apiKey" text as it is written: that of servers, of download
// entries, of any object inside model settings and of artifact metadata.
using ApiKeyRewrite = std::function<std::string(std::string_view)>;

void append_text(std::string& out, const GetAvailableResourcesReplyHighLevel& snapshot,
                 const ApiKeyRewrite* rewrite = nullptr);
std::string to_text(const GetAvailableResourcesReplyHighLevel& snapshot);

// Replaces, in place, every "apiKey" text that append_text would rewrite.
void rewrite_api_keys(GetAvailableResourcesReplyHighLevel& snapshot, const ApiKeyRewrite& rewrite);

// Calls `f` on every "apiKey" string member inside `node` (objects and arrays
// at any depth).
template <class J, class F>
void each_api_key(J& node, const F& f) {
  json::each_text_under(node, kApiKeyMember, f);
}

}  // namespace olv::high_level_objects
