/*
 * Turns an agent's settings into requests for the chat client and runs a named tool when the model
 * asks for it. The multi-turn loop alternates the two: request() for the conversation so far, then
 * call_tool() for what the reply wants, whose result or failure text goes into the next request.
 * prompt() is the one-shot way through the same request().
 */
#include "src/model_engine/llm/agent.h"

#include <exception>

namespace olv::model_engine::llm {

CompletionRequest Agent::request(std::vector<Message> messages) const {
  CompletionRequest r;
  r.model = model;
  r.preamble = preamble;
  r.messages = std::move(messages);
  r.tools.reserve(tools.size());
  for (const auto& t : tools) r.tools.push_back(t->definition());
  r.temperature = temperature;
  r.additional_params = additional_params;
  return r;
}

// Takes the first tool in the list whose name matches exactly, so a second tool of the same name
// is not reached.
std::expected<std::string, std::string> Agent::call_tool(std::string_view name, std::string_view arguments,
                                                         const runtime::CancellationToken& token) const {
  for (const auto& t : tools) {
    if (t->name() != name) continue;
    // A tool that throws (an allocation that failed on what a peer sent) is
    // a failed call the model hears about, never the end of the answer.
    std::expected<std::string, ToolError> result;
    try {
      result = t->call(arguments, token);
    } catch (const std::exception& e) {
      result = std::unexpected(ToolError{ToolError::Kind::call, e.what()});
    } catch (...) {
      result = std::unexpected(ToolError{ToolError::Kind::call, "the tool failed"});
    }
    // Checked before the result is looked at: once the token is cancelled, even a result that
    // succeeded is dropped and reads as interrupted.
    if (token.is_cancelled()) return std::unexpected(std::string("Toolset error: Tool call interrupted"));
    if (!result) return std::unexpected("Toolset error: ToolCallError: " + result.error().text());
    return std::move(*result);
  }
  return std::unexpected("Toolset error: ToolNotFoundError: " + std::string(name));
}

// The tools are still described to the model here, but no tool is run: the client's complete()
// reads the reply's text alone.
std::expected<std::string, std::string> Agent::prompt(Message message, const runtime::CancellationToken& token) const {
  std::vector<Message> messages;
  messages.push_back(std::move(message));
  return client->complete(request(std::move(messages)), token);
}

}  // namespace olv::model_engine::llm
