#pragma once

// The conversation the language-model client sends: the chat history of the
// chat store (user text and images, assistant text) plus what the tool loop
// adds (assistant tool calls, tool results).

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json/node.h"
#include "src/db/chat/rig_thread_ext/rig_message.h"

namespace olv::model_engine::llm {

using Text = db::rig::Text;
using Image = db::rig::Image;

struct ToolCall {
  std::string id;
  std::string name;
  json::Value arguments;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct ToolResult {
  std::string id;  // the call's id
  std::string text;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

using UserContent = std::variant<Text, Image, ToolResult>;
using AssistantContent = std::variant<Text, ToolCall>;

struct UserMessage {
  std::vector<UserContent> content;
  friend bool operator==(const UserMessage&, const UserMessage&) = default;
};

struct AssistantMessage {
  std::optional<std::string> id;
  std::vector<AssistantContent> content;
  friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};

using Message = std::variant<UserMessage, AssistantMessage>;

Message user_text(std::string text);
Message from_history(db::rig::Message message);
std::vector<Message> from_history(std::vector<db::rig::Message> history);

}  // namespace olv::model_engine::llm
