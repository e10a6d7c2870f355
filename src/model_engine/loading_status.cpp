/*
 * Renders a status as log text by visiting the variant, one compile-time branch per alternative,
 * and instantiates the JSON field macro for the status and its event.
 */
#include "src/model_engine/loading_status.h"

#include "src/model_engine/text.h"

namespace olv::model_engine {

std::string debug_text(const LoadingStatus& status) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, LoadingStatus::Unloaded>) {
          return "Unloaded";
        } else if constexpr (std::is_same_v<V, LoadingStatus::Loading>) {
          // Doubled braces are fmt's escape for literal ones, so 42 gives "Loading { status_pct:
          // 42 }".
          return fmt::format("Loading {{ status_pct: {} }}", v.status_pct);
        } else if constexpr (std::is_same_v<V, LoadingStatus::Loaded>) {
          return "Loaded";
        } else {
          return "Failed { message: " + debug_quote(v.message) + " }";
        }
      },
      status.value);
}

OLV_JSON_FIELDS_IO(LoadingStatus)
OLV_JSON_FIELDS_IO(ModelStatusEvent)

}  // namespace olv::model_engine
