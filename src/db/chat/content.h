#pragma once

// Content items of a chat message: text, the model's reasoning, one tool call,
// or one inline image. One JSON form everywhere: {"type": tag, ...fields}.

#include <optional>
#include <string>
#include <variant>

#include "platform/json/fields.h"

namespace olv::db::chat {

// Lifecycle state for a tool call.
enum class ToolCallStatus { calling, completed, failed };
constexpr json::Words<3> json_words(const ToolCallStatus*) {
  return {"ToolCallStatus", {"calling", "completed", "failed"}};
}

// One tool invocation; arguments and result hold any JSON value.
struct ToolCallInfo {
  std::string name;
  json::Value arguments;
  std::optional<json::Value> result;
  ToolCallStatus status = ToolCallStatus::calling;

  static constexpr json::Form kJsonForm{.name = "ToolCallInfo"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("name", r.name);
    f("arguments", r.arguments);
    f("result", r.result);
    f("status", r.status);
  }

  friend bool operator==(const ToolCallInfo&, const ToolCallInfo&) = default;
};

struct Text {
  std::string content;

  static constexpr json::Form kJsonForm{.name = "MessageContent::Text", .rename = json::camel_case, .variant = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("content", r.content);
  }

  friend bool operator==(const Text&, const Text&) = default;
};

struct Reasoning {
  std::string content;

  static constexpr json::Form kJsonForm{
      .name = "MessageContent::Reasoning", .rename = json::camel_case, .variant = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("content", r.content);
  }

  friend bool operator==(const Reasoning&, const Reasoning&) = default;
};

struct ToolCall {
  ToolCallInfo tool_call;

  static constexpr json::Form kJsonForm{
      .name = "MessageContent::ToolCall", .rename = json::camel_case, .variant = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("tool_call", r.tool_call);
  }

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// The image travels as base64 text; nothing here decodes or bounds it.
struct Image {
  std::string base64_data;
  std::string media_type;
  std::optional<std::string> file_name;

  static constexpr json::Form kJsonForm{.name = "MessageContent::Image", .rename = json::camel_case, .variant = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("base64_data", r.base64_data);
    f("media_type", r.media_type);
    f("file_name", r.file_name);
  }

  friend bool operator==(const Image&, const Image&) = default;
};

// Discriminated message content used by the chat history model. Every key
// is written: an image without file name has "fileName": null and a tool
// call without result "result": null.
using MessageContent = std::variant<Text, Reasoning, ToolCall, Image>;
constexpr json::Tags<4> json_tags(const MessageContent*) {
  return {"MessageContent", {"text", "reasoning", "toolCall", "image"}, "type"};
}

json::Status read_json(json::Node n, ToolCallStatus& out);
json::Status read_json(json::Node n, ToolCallInfo& out);
json::Status read_json(json::Node n, MessageContent& out);
json::Ordered write_json(const ToolCallStatus& status);
json::Ordered write_json(const ToolCallInfo& info);
json::Ordered write_json(const MessageContent& item);

}  // namespace olv::db::chat
