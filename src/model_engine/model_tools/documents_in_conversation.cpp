/*
 * Turns the thread's file names into a list of named objects and, for the tool call, into JSON
 * text. The work is done on a DocumentAccess, so the chat path and the plain operation differ just
 * in which access they pass in. Errors travel up as tool errors.
 */
#include "src/model_engine/model_tools/documents_in_conversation.h"

#include "platform/json/write.h"
#include "src/model_engine/model_tools/tool_arguments.h"

namespace olv::model_engine::model_tools {

namespace {

constexpr std::string_view kListDescription =
    "List all document names that are part of the current conversation. Returns a list of document names that can "
    "be used with search_documents. Use this tool when the user is asking about documents in general.";

}  // namespace

OLV_JSON_FIELDS_IO(DocumentsInConversationParameters)
OLV_JSON_FIELDS_IO(DocumentName)

std::string document_names_json(const std::vector<DocumentName>& names) {
  std::string out;
  json::append_text(out, names);
  return out;
}

// A missing thread record is an error, but a record with no files gives an empty list and
// succeeds.
std::expected<std::vector<DocumentName>, llm::ToolError> documents_in_conversation(const DocumentAccess& access) {
  auto files = access.thread_files();
  if (!files) return std::unexpected(call_error(std::move(files.error())));
  if (!*files) return std::unexpected(call_error(std::string(kThreadNotFound)));
  std::vector<DocumentName> out;
  out.reserve((*files)->size());
  // The names are moved out, which is fine because files is local and not read again.
  for (auto& name : **files) out.push_back({std::move(name)});
  return out;
}

std::expected<std::vector<DocumentName>, llm::ToolError> documents_in_conversation(const state::AppState& state) {
  // The temporary access object lives until the end of the full expression, so it outlasts the
  // call that uses it.
  return documents_in_conversation(*last_chat_access(state));
}

llm::ToolDefinition documents_in_conversation_definition() {
  return {std::string(kDocumentsInConversationName), std::string(kListDescription),
          json::Value{{"type", "object"}, {"properties", json::Value::object()}, {"required", json::Value::array()}}};
}

std::expected<std::string, llm::ToolError> documents_in_conversation_call(std::string_view arguments,
                                                                          const DocumentAccess& access) {
  // Read for validation alone: unreadable arguments fail before the database is touched, and the
  // parsed value is not used.
  auto params = read_tool_arguments<DocumentsInConversationParameters>(arguments);
  if (!params) return std::unexpected(std::move(params.error()));
  auto names = documents_in_conversation(access);
  if (!names) return std::unexpected(std::move(names.error()));
  return document_names_json(*names);
}

}  // namespace olv::model_engine::model_tools
