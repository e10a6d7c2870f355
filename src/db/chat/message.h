#pragma once

// One turn of a chat thread and the document passages attached to it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/db/chat/content.h"

namespace olv::db::chat {

struct Source {
  std::string file;     // the document's name
  std::string content;  // the passage

  static constexpr json::Form kJsonForm{.name = "Source"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("file", r.file);
    f("content", r.content);
  }

  friend bool operator==(const Source&, const Source&) = default;
};

struct Message {
  std::vector<MessageContent> content;
  // "user", "assistant" or "system" as the system writes them; any text reads.
  std::string role;
  std::optional<std::string> agent_name;
  std::optional<std::int8_t> rating;
  std::vector<Source> sources;

  // The array form takes four or five elements: agentName may be left out
  // only together with everything after it, and sources may always be left
  // out.
  static constexpr json::Form kJsonForm{.name = "Message", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("content", r.content);
    f("role", r.role);
    f("agent_name", r.agent_name, json::defaulted);
    f("rating", r.rating);
    f("sources", r.sources, json::defaulted);
  }

  friend bool operator==(const Message&, const Message&) = default;
};

json::Status read_json(json::Node n, Source& out);
json::Status read_json(json::Node n, Message& out);
json::Ordered write_json(const Source& source);
json::Ordered write_json(const Message& message);

// The content items flattened into plain text: texts as they are, reasoning in
// <think> markers when asked for, tool calls as "Calling tool: name with args:
// {...}", images as "[Image: file]".
std::string get_message_string(const Message& message, bool include_reasoning);

}  // namespace olv::db::chat
