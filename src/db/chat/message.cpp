/*
 * Defines the JSON reading and writing of messages and sources, and flattens a message's content
 * into plain text.
 */
#include "src/db/chat/message.h"

namespace olv::db::chat {

OLV_JSON_FIELDS_IO(Source)
OLV_JSON_FIELDS_IO(Message)

std::string get_message_string(const Message& message, bool include_reasoning) {
  std::string out;
  // Items are joined without a separator: texts "a" and "b" give "ab".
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
      // Image is the only alternative left; a type added to MessageContent needs its own branch,
      // or std::get throws here.
      const auto& image = std::get<Image>(item);
      out.append("[Image: ").append(image.file_name.value_or("attached")).append("]");
    }
  }
  return out;
}

}  // namespace olv::db::chat
