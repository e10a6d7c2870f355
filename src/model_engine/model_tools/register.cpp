/*
 * Fills the registry with the built-in tools in two stages. Registration walks a table and hands
 * the application state to each entry's function, which returns a maker; the maker later runs with
 * a request's context and returns a new tool. Application-wide settings are captured in the maker,
 * while the thread comes from the context.
 */
#include "src/model_engine/model_tools/register.h"

#include <functional>
#include <string_view>

#include "src/model_engine/model_tools/calculator.h"
#include "src/model_engine/model_tools/documents_in_conversation.h"
#include "src/model_engine/model_tools/extract_webpage_text.h"
#include "src/model_engine/model_tools/read_document.h"
#include "src/model_engine/model_tools/search_documents.h"
#include "src/model_engine/model_tools/web_browsing/browse_and_extract.h"
#include "src/model_engine/model_tools/web_browsing/browser_profile.h"
#include "src/model_engine/model_tools/web_search.h"

namespace olv::model_engine::model_tools {

namespace {

struct Entry {
  std::string_view name;
  // The outer function runs at registration, the ToolMaker it returns whenever a tool is made.
  std::function<ToolMaker(const DocumentToolState&)> maker;
};

// Makes a document tool bound to the request's thread.
template <DocumentTool::Definition definition, DocumentTool::Call call>
ToolMaker document_tool(const DocumentToolState& state) {
  // The state is captured by copy, since the reference may end with registration while the maker
  // is kept.
  return [state](const ToolRequestContext& context) -> std::shared_ptr<llm::Tool> {
    return std::make_shared<DocumentTool>(definition, call, request_access(state, context.thread_id));
  };
}

ToolMaker calculator_tool(const DocumentToolState&) {
  return [](const ToolRequestContext&) -> std::shared_ptr<llm::Tool> { return std::make_shared<Calculator>(); };
}

// The web tools read their settings (search addresses) once, at registration.
ToolMaker web_search_tool(const DocumentToolState&) {
  return [endpoints = SearchEndpoints::from_env()](const ToolRequestContext&) { return make_web_search_tool(endpoints); };
}

ToolMaker extract_webpage_text_tool(const DocumentToolState& state) {
  return [convert = state.convert_html](const ToolRequestContext&) {
    return make_extract_webpage_text_tool({.convert_html = convert});
  };
}

// Registered once at start-up: the moment to remove the browser profiles of
// an application that ended during a call.
ToolMaker browse_and_extract_tool(const DocumentToolState& state) {
  // Stands outside the returned lambda, so making a request's tool does not repeat the clean-up.
  remove_stale_browser_profiles();
  return [convert = state.convert_html](const ToolRequestContext&) {
    return make_browse_and_extract_tool({.convert_html = convert});
  };
}

// Holds plain functions, so building the table reads no environment and removes no profiles; that
// waits for register_builtin_tools.
const Entry kTools[] = {
    {kCalculatorName, calculator_tool},
    {kExtractWebpageTextName, extract_webpage_text_tool},
    {kWebSearchName, web_search_tool},
    {kBrowseAndExtractName, browse_and_extract_tool},
    {kDocumentsInConversationName,
     document_tool<documents_in_conversation_definition, documents_in_conversation_call>},
    {kSearchDocumentsName, document_tool<search_documents_definition, search_documents_call>},
    {kReadDocumentName, document_tool<read_document_definition, read_document_call>},
};

}  // namespace

void register_builtin_tools(BuiltinTools& tools, DocumentToolState state) {
  for (const Entry& entry : kTools) tools.set(entry.name, entry.maker(state));
}

}  // namespace olv::model_engine::model_tools
