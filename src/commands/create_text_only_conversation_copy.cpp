/*
 * Stores a copy of a thread with the images taken out of its messages, as a child of the thread it
 * came from. The command loads the source, moves its messages into the copy, strips each one, and
 * then lets thread_store create the row and read it back for the answer. Stripping happens before
 * the insert, so the new row never holds the images.
 */
#include <algorithm>

#include "src/commands/chat_commands.h"
#include "src/commands/thread_store.h"
#include "src/db/store_db_utils.h"

namespace olv::commands {

void strip_images_from_message(db::chat::Message& message) {
  auto is_image = [](const db::chat::MessageContent& item) { return std::holds_alternative<db::chat::Image>(item); };
  // A message without images is left exactly as it was, so one with no content at all gets no
  // placeholder.
  if (std::none_of(message.content.begin(), message.content.end(), is_image)) return;
  std::erase_if(message.content, is_image);
  const bool has_text = std::any_of(message.content.begin(), message.content.end(), [](const auto& item) {
    return std::holds_alternative<db::chat::Text>(item);
  });
  // Keeps a message from losing all its text: an image with a caption becomes the caption alone,
  // while a lone image becomes this note.
  if (!has_text) message.content.push_back(db::chat::Text{"[Image removed in this text-only copy]"});
}

Answer create_text_only_conversation_copy(CommandContext& ctx, const Args& args) {
  auto db = ctx.state.app_db->read();  // held until the answer
  if (!db->has_value()) return command_bindings::fail(std::string(thread_store::kDatabaseUnavailable));
  const docstore::Session session = (*db)->new_session();

  const docstore::RecordId source_id = db::parse_record_id(args.get<std::string>("parentThreadId"), "thread");
  auto source = thread_store::load_thread(session.table(source_id.table), source_id);
  if (!source) return command_bindings::fail("failed to get parent thread: " + source.error());
  if (!*source) return command_bindings::fail("parent thread not found");
  // Not const, because the fields below are moved out of it; a field must not be read from here
  // again once it has been moved.
  db::chat::StoredThread& from = **source;

  db::chat::StoredThread copy;
  copy.messages = std::move(from.messages);
  for (db::chat::Message& message : copy.messages) strip_images_from_message(message);
  copy.title = from.title + " (text-only copy)";
  copy.model_settings = std::move(from.model_settings);
  copy.settings = std::move(from.settings);
  copy.original_agent_id = std::move(from.original_agent_id);
  copy.files = std::move(from.files);
  if (auto workspace = args.get<std::optional<std::string>>("workspaceId")) {
    copy.workspace_id = db::parse_record_id(*workspace, "workspace");
  } else {
    // The copy stays in the source's workspace unless the caller names another.
    copy.workspace_id = std::move(from.workspace_id);
  }
  copy.parent_thread_id = source_id;
  copy.preferred_language = std::move(from.preferred_language);

  auto created = thread_store::create_and_read_back(
      session, std::move(copy),
      {.create_error = "create text-only conversation copy error: ",
       .select_error = "select created text-only conversation copy error: ",
       .missing = "failed to create text-only conversation copy"});
  if (!created) return command_bindings::fail(std::move(created.error()));
  return std::move(*created);
}

}  // namespace olv::commands
