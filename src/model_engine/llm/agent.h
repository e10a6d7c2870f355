#pragma once

// An agent: a model on an OpenAI-compatible client with its system prompt,
// temperature, extra request parameters and tools. Built afresh for every
// request and owned by it.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/node.h"
#include "platform/runtime/cancellation.h"
#include "src/model_engine/llm/message.h"
#include "src/model_engine/llm/openai_client.h"
#include "src/model_engine/llm/tool.h"

namespace olv::model_engine::llm {

struct Agent {
  std::shared_ptr<const OpenAiClient> client;
  std::string model;
  std::optional<std::string> preamble;
  std::optional<double> temperature;
  std::optional<json::Value> additional_params;
  std::vector<std::shared_ptr<Tool>> tools;

  // The request for a conversation whose last message is the prompt.
  CompletionRequest request(std::vector<Message> messages) const;

  // Runs the tool of that name. Failures read as the model is shown them:
  // "Toolset error: ToolNotFoundError: name", "Toolset error: ToolCallError:
  // ToolCallError: ...", "Toolset error: Tool call interrupted".
  std::expected<std::string, std::string> call_tool(std::string_view name, std::string_view arguments,
                                                    const runtime::CancellationToken& token) const;

  // One plain (non-streamed) reply to a prompt without history: its text, or
  // "CompletionError: ...".
  std::expected<std::string, std::string> prompt(Message message, const runtime::CancellationToken& token = {}) const;
};

}  // namespace olv::model_engine::llm
