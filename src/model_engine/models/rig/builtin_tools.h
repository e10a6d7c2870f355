#pragma once

// The seven built-in tools an answer's agent may get, made afresh for every
// request by makers that the tools' module registers at start-up in the set
// of the application's model engine. A name
// without a maker is left out of the agent.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/docstore/record_id.h"
#include "src/model_engine/llm/tool.h"

namespace olv::model_engine {

// In the order in which they are given to the agent; also the switch keys of
// "enabledBuiltinTools".
inline constexpr std::array<std::string_view, 7> kBuiltinToolNames = {
    "calculator",        "extract_webpage_text", "web_search", "browse_and_extract", "documents_in_conversation",
    "search_documents", "read_document"};

// What a tool may know of the request it serves: the thread whose documents
// it may read is bound to the request, never shared between answers.
struct ToolRequestContext {
  std::optional<docstore::RecordId> thread_id;
};

using ToolMaker = std::function<std::shared_ptr<llm::Tool>(const ToolRequestContext&)>;

class BuiltinTools {
 public:
  void set(std::string_view name, ToolMaker maker);
  // None when no maker is registered under the name.
  std::shared_ptr<llm::Tool> make(std::string_view name, const ToolRequestContext& context) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ToolMaker, std::less<>> makers_;
};

}  // namespace olv::model_engine
