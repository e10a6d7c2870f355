#include "src/model_engine/loading_status.h"

#include "platform/json/write.h"
#include "src/model_engine/text.h"

namespace olv::model_engine {

std::string debug_text(const LoadingStatus& status) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, LoadingStatus::Unloaded>) {
          return "Unloaded";
        } else if constexpr (std::is_same_v<V, LoadingStatus::Loading>) {
          return fmt::format("Loading {{ status_pct: {} }}", v.status_pct);
        } else if constexpr (std::is_same_v<V, LoadingStatus::Loaded>) {
          return "Loaded";
        } else {
          return "Failed { message: " + debug_quote(v.message) + " }";
        }
      },
      status.value);
}

json::Ordered write_json(const LoadingStatus& status) {
  return std::visit(
      [](const auto& v) -> json::Ordered {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, LoadingStatus::Unloaded>) {
          return "unloaded";
        } else if constexpr (std::is_same_v<V, LoadingStatus::Loading>) {
          return json::ObjectWriter().field("loading", json::ObjectWriter().field("status_pct", v.status_pct).done()).done();
        } else if constexpr (std::is_same_v<V, LoadingStatus::Loaded>) {
          return "loaded";
        } else {
          return json::ObjectWriter().field("failed", json::ObjectWriter().field("message", v.message).done()).done();
        }
      },
      status.value);
}

json::Ordered write_json(const ModelStatusEvent& event) {
  return json::ObjectWriter().field("model_id", event.model_id).field("status", write_json(event.status)).done();
}

}  // namespace olv::model_engine
