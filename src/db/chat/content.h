#pragma once

// Content items of a chat message: text, the model's reasoning, one tool call,
// or one inline image. One JSON form everywhere: {"type": tag, ...fields}.

#include <optional>
#include <string>
#include <variant>

#include "platform/json/node.h"
#include "platform/json/read.h"
#include "platform/json/write.h"

namespace olv::db::chat {

enum class ToolCallStatus { calling, completed, failed };

// "calling", "completed", "failed".
std::string_view status_tag(ToolCallStatus status);

// One tool invocation; arguments and result hold any JSON value.
struct ToolCallInfo {
  std::string name;
  json::Value arguments;
  std::optional<json::Value> result;
  ToolCallStatus status = ToolCallStatus::calling;

  friend bool operator==(const ToolCallInfo&, const ToolCallInfo&) = default;
};

struct Text {
  std::string content;
  friend bool operator==(const Text&, const Text&) = default;
};

struct Reasoning {
  std::string content;
  friend bool operator==(const Reasoning&, const Reasoning&) = default;
};

struct ToolCall {
  ToolCallInfo tool_call;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// The image travels as base64 text; nothing here decodes or bounds it.
struct Image {
  std::string base64_data;
  std::string media_type;
  std::optional<std::string> file_name;
  friend bool operator==(const Image&, const Image&) = default;
};

using MessageContent = std::variant<Text, Reasoning, ToolCall, Image>;

json::Status read_json(json::Node n, ToolCallStatus& out);
json::Status read_json(json::Node n, ToolCallInfo& out);
json::Status read_json(json::Node n, MessageContent& out);

json::Ordered write_json(const ToolCallInfo& info);
// Every key is written: an image without file name has "fileName": null and a
// tool call without result "result": null.
json::Ordered write_json(const MessageContent& item);

}  // namespace olv::db::chat
