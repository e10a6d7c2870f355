#pragma once

// The built-in tools a model may call during an answer: the one list, for the
// desktop and the dashboard server alike.

#include <string_view>
#include <vector>

namespace olv::objects {

struct BuiltinToolDefinition {
  std::string_view id;
  std::string_view title;
  std::string_view description;

  friend bool operator==(const BuiltinToolDefinition&, const BuiltinToolDefinition&) = default;
};

// Seven definitions: calculator, web_search, extract_webpage_text,
// browse_and_extract, search_documents, documents_in_conversation,
// read_document.
std::vector<BuiltinToolDefinition> get_builtin_tool_definitions();

}  // namespace olv::objects
