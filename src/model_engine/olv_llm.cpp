/*
 * Provides the default request overhead, counting system prompt and prompt as one joined text.
 */
#include "src/model_engine/olv_llm.h"

namespace olv::model_engine {

OLV_JSON_FIELDS_IO(LlmAttribute)

Result<std::uint32_t> OlvLlm::get_request_overhead(const db::chat::StoredThread& thread, std::string_view prompt,
                                                   const std::optional<json::Value>&) {
  const std::string sent = thread.settings.system_prompt + std::string(prompt);
  // With both texts empty, the backend is not asked.
  if (sent.empty()) return 0;
  return get_token_length(sent);
}

}  // namespace olv::model_engine
