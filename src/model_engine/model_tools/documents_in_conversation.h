#pragma once

// The documents_in_conversation tool: the names in the thread's files, in
// their order, repeats included.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.h"
#include "src/model_engine/llm/tool.h"
#include "src/model_engine/model_tools/document_access.h"

namespace olv::model_engine::model_tools {

inline constexpr std::string_view kDocumentsInConversationName = "documents_in_conversation";

// Any object (or empty array) is accepted; its members are ignored.
struct DocumentsInConversationParameters {
  static constexpr json::Form kJsonForm{.name = "DocumentsInConversationParameters"};
  template <class Self, class F>
  static void fields(Self&, F&&) {}
};
json::Status read_json(json::Node n, DocumentsInConversationParameters& out);
json::Ordered write_json(const DocumentsInConversationParameters& params);

struct DocumentName {
  std::string name;

  static constexpr json::Form kJsonForm{.name = "DocumentName"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("name", r.name);
  }

  friend bool operator==(const DocumentName&, const DocumentName&) = default;
};

json::Status read_json(json::Node n, DocumentName& out);
json::Ordered write_json(const DocumentName& name);

// [{"name":...},...]
std::string document_names_json(const std::vector<DocumentName>& names);

std::expected<std::vector<DocumentName>, llm::ToolError> documents_in_conversation(const DocumentAccess& access);
// The plain operation the extension host calls (last_chat_access).
std::expected<std::vector<DocumentName>, llm::ToolError> documents_in_conversation(const state::AppState& state);

llm::ToolDefinition documents_in_conversation_definition();
// The tool's call: arguments read, the operation run, its list as JSON text.
std::expected<std::string, llm::ToolError> documents_in_conversation_call(std::string_view arguments,
                                                                          const DocumentAccess& access);

}  // namespace olv::model_engine::model_tools
