/*
 * Branches a new thread off an existing one by copying its messages up to a chosen index. The
 * command loads the parent, checks the index, fills the child and hands it to thread_store, whose
 * read-back of the new row is the answer. The child's title is drawn from the message at the
 * chosen index, not from the parent's title.
 */
#include "src/commands/chat_commands.h"
#include "src/commands/thread_store.h"
#include "src/db/store_db_utils.h"

namespace olv::commands {
namespace {

constexpr std::size_t kTitleBytes = 50;

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. If it is a continuation byte, the cut would split a
  // character, so end moves back to that character's lead byte. With a two-byte character at
  // offsets 49 and 50 and a limit of 50, end becomes 49 and the whole character is dropped.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string extract_title_from_message(const db::chat::Message& message) {
  if (message.role == "assistant") return "Assistant response";
  if (message.role != "user") return "Conversation";
  for (const db::chat::MessageContent& item : message.content) {
    const auto* text = std::get_if<db::chat::Text>(&item);
    if (!text) continue;
    const std::string_view trimmed = db::trim_white_space(text->content);
    if (trimmed.empty()) continue;
    if (trimmed.size() <= kTitleBytes) return std::string(trimmed);
    std::string_view piece = utf8_prefix(trimmed, kTitleBytes);
    // Ends the title on a whole word; a piece without a space is kept in full. The dots are added
    // on top of the limit, so a title can reach 53 bytes.
    if (auto space = piece.rfind(' '); space != std::string_view::npos) piece = piece.substr(0, space);
    return std::string(piece) + "...";
  }
  return "User message";
}

Answer create_subthread_from_messages(CommandContext& ctx, const Args& args) {
  auto db = ctx.state.app_db->read();  // held until the answer
  if (!db->has_value()) return command_bindings::fail(std::string(thread_store::kDatabaseUnavailable));
  const docstore::Session session = (*db)->new_session();

  const docstore::RecordId parent_id = db::parse_record_id(args.get<std::string>("parentThreadId"), "thread");
  auto parent = thread_store::load_thread(session.table(parent_id.table), parent_id);
  if (!parent) return command_bindings::fail("failed to get parent thread: " + parent.error());
  if (!*parent) return command_bindings::fail("parent thread not found");

  const auto index = args.get<std::uint64_t>("messageIndex");
  const auto& messages = (*parent)->messages;
  // Guards both the copy and messages[index] below; an empty parent rejects every index.
  if (index >= messages.size()) return command_bindings::fail("message index out of range");

  db::chat::StoredThread child;
  // The chosen message is included: index 2 copies messages 0, 1 and 2.
  child.messages.assign(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(index) + 1);
  child.title = extract_title_from_message(messages[index]);
  child.settings = (*parent)->settings;
  child.model_settings = (*parent)->model_settings;
  child.original_agent_id = (*parent)->original_agent_id;
  // Without the argument the child keeps the default workspace_id; the parent's is not taken over.
  if (auto workspace = args.get<std::optional<std::string>>("workspaceId")) {
    child.workspace_id = db::parse_record_id(*workspace, "workspace");
  }
  child.parent_thread_id = parent_id;

  auto created = thread_store::create_and_read_back(session, std::move(child),
                                                    {.create_error = "create subthread error: ",
                                                     .select_error = "select created subthread error: ",
                                                     .missing = "created subthread missing after insert"});
  if (!created) return command_bindings::fail(std::move(created.error()));
  return std::move(*created);
}

}  // namespace olv::commands
