#include "src/commands/simple_feedback_entry.h"

namespace olv::commands {

json::Status read_json(json::Node n, SimpleMessage& out) {
  return json::Struct("SimpleMessage").field("role", out.role).field("message", out.message).read(n);
}

json::Status read_json(json::Node n, SimpleFeedbackEntry& out) {
  return json::Struct("SimpleFeedbackEntry")
      .field("rating", out.rating)
      .field("answerOk", out.answer_ok)
      .field("timestamp", out.timestamp)
      .field("thread", out.thread)
      .field("workspaceId", out.workspace_id)
      .read(n);
}

json::Ordered write_json(const SimpleMessage& message) {
  return json::ObjectWriter().field("role", message.role).field("message", message.message).done();
}

json::Ordered write_json(const SimpleFeedbackEntry& entry) {
  return json::ObjectWriter()
      .field("rating", entry.rating)
      .field("answerOk", entry.answer_ok)
      .field("timestamp", entry.timestamp)
      .field("thread", entry.thread)
      .field("workspaceId", entry.workspace_id)
      .done();
}

}  // namespace olv::commands
