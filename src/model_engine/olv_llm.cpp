#include "src/model_engine/olv_llm.h"

namespace olv::model_engine {

std::string_view attribute_name(LlmAttribute attribute) {
  switch (attribute) {
    case LlmAttribute::switchable_thinking: return "switchableThinking";
    case LlmAttribute::forced_thinking: return "forcedThinking";
    case LlmAttribute::no_thinking: return "noThinking";
    case LlmAttribute::tool_calling: return "toolCalling";
    case LlmAttribute::vision: return "vision";
  }
  return "";
}

json::Ordered write_json(LlmAttribute attribute) { return std::string(attribute_name(attribute)); }

}  // namespace olv::model_engine
