#pragma once

// What every built-in tool shares: its arguments read from the model's text
// by the shared JSON reader (an object, or an array of the fields in order;
// unknown keys ignored), their schema made from the same field list, and its
// failures as tool errors.

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/json/fields.h"
#include "src/model_engine/llm/tool.h"

namespace olv::model_engine::model_tools {

// What the model is told about one parameter, an option of its field: its
// JSON type ("string", "number"; none when empty) and its description (none
// when empty).
struct About {
  std::string_view type;
  std::string_view description;
};
constexpr About about(std::string_view type, std::string_view description = {}) { return About{type, description}; }

// The schema of a tool's parameters P: {"type": "object", "properties": each
// field under its key with what its About says, "required": the fields that
// are not optional, in declaration order}.
template <class P>
json::Value parameters_schema() {
  json::Value properties = json::Value::object();
  json::Value required = json::Value::array();
  P probe{};
  json::each_field(probe, [&](std::string_view key, const auto& member, const auto&... opts) {
    json::Value property = json::Value::object();
    auto told = [&](const auto& opt) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(opt)>, About>) {
        if (!opt.type.empty()) property["type"] = opt.type;
        if (!opt.description.empty()) property["description"] = opt.description;
      }
    };
    (told(opts), ...);
    properties[std::string(key)] = std::move(property);
    if constexpr (!json::detail::is_optional<std::remove_cvref_t<decltype(member)>>::value) {
      required.push_back(std::string(key));
    }
  });
  return json::Value{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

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
