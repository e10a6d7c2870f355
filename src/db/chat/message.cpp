#include "src/db/chat/message.h"

namespace olv::db::chat {

json::Status read_json(json::Node n, Source& out) {
  return json::Struct("Source").field("file", out.file).field("content", out.content).read(n);
}

json::Status read_json(json::Node n, Message& out) {
  // The array form takes four or five elements: agentName may be left out only
  // together with everything after it, and sources may always be left out.
  return json::Struct("Message")
      .field("content", out.content)
      .field("role", out.role)
      .field("agentName", out.agent_name)
      .defaulted()
      .field("rating", out.rating)
      .field("sources", out.sources)
      .defaulted()
      .read(n);
}

json::Ordered write_json(const Source& source) {
  return json::ObjectWriter().field("file", source.file).field("content", source.content).done();
}

json::Ordered write_json(const Message& message) {
  return json::ObjectWriter()
      .field("content", message.content)
      .field("role", message.role)
      .field("agentName", message.agent_name)
      .field("rating", message.rating)
      .field("sources", message.sources)
      .done();
}

std::string get_message_string(const Message& message, bool include_reasoning) {
  std::string out;
  for (const MessageContent& item : message.content) {
    if (const auto* text = std::get_if<Text>(&item)) {
      out += text->content;
    } else if (const auto* reasoning = std::get_if<Reasoning>(&item)) {
      if (include_reasoning) out.append("<think>\n").append(reasoning->content).append("\n</think>\n");
    } else if (const auto* call = std::get_if<ToolCall>(&item)) {
      // A value tree sorts object keys, so the arguments read in ascending key order.
      out.append("Calling tool: ")
          .append(call->tool_call.name)
          .append(" with args: ")
          .append(json::dump(call->tool_call.arguments));
    } else {
      const auto& image = std::get<Image>(item);
      out.append("[Image: ").append(image.file_name.value_or("attached")).append("]");
    }
  }
  return out;
}

}  // namespace olv::db::chat
