/*
 * Judges tool calling support from the token window alone and names each verdict for the log;
 * `unsupported_llm` has a name but is not a result of the check here.
 */
#include "src/model_engine/toolcalling_support.h"

namespace olv::model_engine {

OLV_JSON_FIELDS_IO(ToolcallingSupportStatus)

std::string_view status_name(ToolcallingSupportStatus status) {
  switch (status) {
    case ToolcallingSupportStatus::supported: return "Supported";
    case ToolcallingSupportStatus::unsupported_too_small_token_window: return "UnsupportedTooSmallTokenWindow";
    case ToolcallingSupportStatus::unsupported_llm: return "UnsupportedLlm";
  }
  return "";
}

std::expected<ToolcallingSupportStatus, std::string> is_toolcalling_supported_from_merged_settings(
    const json::Value& settings) {
  // Settings that are no object are treated like a missing entry: the window stays 0 and counts as
  // too small.
  std::uint64_t window = 0;
  if (settings.is_object()) {
    if (auto it = settings.find("tokenWindow"); it != settings.end()) {
      // Values built in code hold non-negative integers as signed ones.
      bool non_negative = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
      // -1, 8192.0, "8192" and null all end here.
      if (!non_negative) return std::unexpected(std::string("Cant parse tokenWindow to u64"));
      window = it->get<std::uint64_t>();
    }
  }
  // 32767 is still too small; 32768 is the first size accepted.
  return window > 32767 ? ToolcallingSupportStatus::supported
                        : ToolcallingSupportStatus::unsupported_too_small_token_window;
}

}  // namespace olv::model_engine
