#pragma once

// What a local model can do, read from the chat template its server uses
// ("/props"): templates of models trained for tool calls or images mention
// their special markers. Remote endpoints are never probed.

#include <string>
#include <string_view>

#include "platform/json/fields.h"
#include "src/model_engine/error.h"

namespace olv::model_engine {

struct ServerProps {
  std::string chat_template;  // empty when the reply has none

  static constexpr json::Form kJsonForm{.name = "ServerProps"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("chat_template", r.chat_template, json::defaulted);
  }
};

json::Status read_json(json::Node n, ServerProps& out);

// GET {base}/props with a fresh client and a 10 s limit.
Result<ServerProps> query_server_props(std::string_view base_url);

// Case-insensitive searches for the known markers.
bool supports_tool_calling(std::string_view chat_template);
bool supports_vision(std::string_view chat_template);

struct ProbedCapabilities {
  bool tool_calling = false;
  bool vision = false;
};

// The load's two probes (two requests): a failed probe counts as not
// supported; a projector file counts as vision.
ProbedCapabilities probe_capabilities(std::string_view base_url, bool has_mmproj);

}  // namespace olv::model_engine
