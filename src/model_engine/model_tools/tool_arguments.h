#pragma once

// What every built-in tool shares: its arguments read from the model's text
// by the shared JSON reader (an object, or an array of the fields in order;
// unknown keys ignored), and its failures as tool errors.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/read.h"
#include "src/model_engine/llm/tool.h"

namespace olv::model_engine::model_tools {

// A reader failure is a tool error of kind json carrying the reader's message.
template <class T>
std::expected<T, llm::ToolError> read_tool_arguments(std::string_view text) {
  auto read = json::read_text<T>(text);
  if (!read) return std::unexpected(llm::ToolError{llm::ToolError::Kind::json, read.error().message()});
  return std::move(*read);
}

inline llm::ToolError call_error(std::string message) {
  return llm::ToolError{llm::ToolError::Kind::call, std::move(message)};
}

}  // namespace olv::model_engine::model_tools
