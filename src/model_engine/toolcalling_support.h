#pragma once

// Whether a model's merged settings allow tool calling: only context windows
// above 32767 tokens leave room for the tool definitions.

#include <expected>
#include <string>
#include <string_view>

#include "platform/json/fields.h"
#include "platform/json/node.h"

namespace olv::model_engine {

enum class ToolcallingSupportStatus { supported, unsupported_too_small_token_window, unsupported_llm };
constexpr json::Words<3> json_words(const ToolcallingSupportStatus*) {
  return {"ToolcallingSupportStatus", {"supported", "unsupported_too_small_token_window", "unsupported_llm"}};
}
json::Status read_json(json::Node n, ToolcallingSupportStatus& out);
json::Ordered write_json(const ToolcallingSupportStatus& status);

// The log's names: "Supported", "UnsupportedTooSmallTokenWindow", "UnsupportedLlm".
std::string_view status_name(ToolcallingSupportStatus status);

// Reads "tokenWindow" (missing: 0); anything but a non-negative integer fails
// with "Cant parse tokenWindow to u64".
std::expected<ToolcallingSupportStatus, std::string> is_toolcalling_supported_from_merged_settings(
    const json::Value& settings);

}  // namespace olv::model_engine
