#include "src/db/chat/content.h"

namespace olv::db::chat {

// The variant bodies; found by the enum reader through argument lookup, so
// they live in this namespace rather than an unnamed one.
json::Status read_json(json::Node n, Text& out) {
  return json::Struct::variant("MessageContent::Text").field("content", out.content).read(n);
}

json::Status read_json(json::Node n, Reasoning& out) {
  return json::Struct::variant("MessageContent::Reasoning").field("content", out.content).read(n);
}

json::Status read_json(json::Node n, ToolCall& out) {
  return json::Struct::variant("MessageContent::ToolCall").field("toolCall", out.tool_call).read(n);
}

json::Status read_json(json::Node n, Image& out) {
  return json::Struct::variant("MessageContent::Image")
      .field("base64Data", out.base64_data)
      .field("mediaType", out.media_type)
      .field("fileName", out.file_name)
      .read(n);
}

std::string_view status_tag(ToolCallStatus status) {
  switch (status) {
    case ToolCallStatus::calling: return "calling";
    case ToolCallStatus::completed: return "completed";
    case ToolCallStatus::failed: return "failed";
  }
  return "calling";
}

json::Status read_json(json::Node n, ToolCallStatus& out) {
  return json::Variants("ToolCallStatus")
      .unit("calling", out, ToolCallStatus::calling)
      .unit("completed", out, ToolCallStatus::completed)
      .unit("failed", out, ToolCallStatus::failed)
      .read_external(n);
}

json::Status read_json(json::Node n, ToolCallInfo& out) {
  return json::Struct("ToolCallInfo")
      .field("name", out.name)
      .field("arguments", out.arguments)
      .field("result", out.result)
      .field("status", out.status)
      .read(n);
}

json::Status read_json(json::Node n, MessageContent& out) {
  return json::Variants("MessageContent")
      .fields<Text>("text", out)
      .fields<Reasoning>("reasoning", out)
      .fields<ToolCall>("toolCall", out)
      .fields<Image>("image", out)
      .read_internal(n, "type");
}

json::Ordered write_json(const ToolCallInfo& info) {
  return json::ObjectWriter()
      .field("name", info.name)
      .field("arguments", info.arguments)
      .field("result", info.result)
      .field("status", status_tag(info.status))
      .done();
}

json::Ordered write_json(const MessageContent& item) {
  json::ObjectWriter w;
  if (const auto* text = std::get_if<Text>(&item)) {
    w.field("type", "text").field("content", text->content);
  } else if (const auto* reasoning = std::get_if<Reasoning>(&item)) {
    w.field("type", "reasoning").field("content", reasoning->content);
  } else if (const auto* call = std::get_if<ToolCall>(&item)) {
    w.field("type", "toolCall").field("toolCall", call->tool_call);
  } else {
    const auto& image = std::get<Image>(item);
    w.field("type", "image")
        .field("base64Data", image.base64_data)
        .field("mediaType", image.media_type)
        .field("fileName", image.file_name);
  }
  return w.done();
}

}  // namespace olv::db::chat
