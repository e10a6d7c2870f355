/*
 * Builds the client's conversation messages from plain text or from the stored chat history. The
 * vector overload converts message by message through the single one, keeping order and moving the
 * contents out of the stored messages.
 */
#include "src/model_engine/llm/message.h"

namespace olv::model_engine::llm {

Message user_text(std::string text) { return UserMessage{{Text{std::move(text)}}}; }

Message from_history(db::rig::Message message) {
  if (auto* user = std::get_if<db::rig::UserMessage>(&message)) {
    UserMessage out;
    out.content.reserve(user->content.size());
    for (auto& item : user->content) {
      // Every kind of stored user content must also be an alternative of UserContent, or this does
      // not compile.
      std::visit([&](auto& v) { out.content.emplace_back(std::move(v)); }, item);
    }
    return out;
  }
  auto& assistant = std::get<db::rig::AssistantMessage>(message);
  AssistantMessage out;
  out.id = std::move(assistant.id);
  out.content.reserve(assistant.content.size());
  for (auto& text : assistant.content) out.content.emplace_back(std::move(text));
  return out;
}

std::vector<Message> from_history(std::vector<db::rig::Message> history) {
  std::vector<Message> out;
  out.reserve(history.size());
  for (auto& m : history) out.push_back(from_history(std::move(m)));
  return out;
}

}  // namespace olv::model_engine::llm
