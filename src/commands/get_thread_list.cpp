#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/write.h"
#include "platform/log/log.h"
#include "src/commands/chat_commands.h"
#include "src/commands/thread_store.h"
#include "src/db/app_db.h"
#include "src/db/chat/stored_thread.h"
#include "src/db/store_db_utils.h"

namespace olv::commands {
namespace {

using thread_store::ListSnapshot;

using thread_store::error_object;

// A listed thread is a new thread's fields with the listed ones set. Its
// text is written straight from the kept fields into the parts of a new
// thread's text around them (each some kilobytes, the system prompt above
// all), as json::dump writes the whole thread, and answered as raw text:
// thousands of threads are not built as trees only to be written out.
class ListedText {
 public:
  enum Field { id, created, updated, title, parent, context, count };

  static const ListedText& get() {
    static const ListedText text;
    return text;
  }

  // Replaces `out` with the text of the thread under `key`.
  void write(std::string& out, std::string_view key, const thread_store::ListFields& thread) const {
    out.clear();
    out += parts_[0];
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      switch (fields_[i]) {
        case id: json::append_string(out, key); break;
        case created: integer(out, thread.created); break;
        case updated: integer(out, thread.updated); break;
        case title: json::append_string(out, thread.title); break;
        case parent:
          if (thread.parent) {
            json::append_string(out, thread.parent->key);
          } else {
            out += "null";
          }
          break;
        case context: out += json::dump(json::to_ordered(thread.extension_context)); break;
        case count: break;
      }
      out += parts_[i + 1];
    }
  }

 private:
  // The new thread's text with a marker in place of each listed field, cut
  // at the markers.
  ListedText() {
    json::Ordered blank = json::to_ordered(db::chat::to_text_id_form(db::chat::StoredThread{}));
    static constexpr const char* kNames[] = {"id", "timestampCreated", "timestampUpdated",
                                             "title", "parentThreadId", "extensionContext"};
    for (int f = 0; f < count; ++f) blank[kNames[f]] = json::raw_text(std::string{'\x01', static_cast<char>('0' + f)});
    const std::string text = json::dump(blank);
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\x01', from)) != std::string::npos; from = at + 2) {
      parts_.push_back(text.substr(from, at - from));
      fields_.push_back(static_cast<Field>(text[at + 1] - '0'));
    }
    parts_.push_back(text.substr(from));
  }

  static void integer(std::string& out, std::uint64_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
  }

  std::vector<std::string> parts_;  // one more than fields_
  std::vector<Field> fields_;       // the field between each part and the next
};

// Threads an extension keeps for itself say so in their extension context;
// only the boolean true hides them.
bool hidden_from_main_list(const std::optional<json::Value>& context) {
  if (!context || !context->is_object()) return false;
  auto it = context->find("hiddenFromMainThreadList");
  return it != context->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// The list reads the threads' list entries, never the threads with their
// messages; the filters run on those fields.
Answer get_thread_list(CommandContext& ctx, const Args& args) {
  auto db = ctx.state.app_db->read();  // held until the answer
  if (!db->has_value()) {
    return std::unexpected(error_object(thread_store::kDatabaseUnavailableKey, thread_store::kDatabaseUnavailable));
  }
  const docstore::Session session = (*db)->new_session();

  const auto search = args.get<std::optional<std::string>>("searchQuery");
  std::optional<docstore::RecordId> workspace;
  if (auto text = args.get<std::optional<std::string>>("workspaceId")) workspace = db::parse_record_id(*text, "workspace");
  // Every entry counts here, an empty one too (a key that no group has).
  std::optional<std::vector<docstore::RecordId>> groups;
  if (auto texts = args.get<std::optional<std::vector<std::string>>>("groupIds"); texts && !texts->empty()) {
    groups.emplace();
    for (const std::string& text : *texts) groups->push_back(db::parse_record_id(text, "group"));
  }
  const char* stage = groups ? "query_with_group_filter" : (search || workspace) ? "query_with_conditions" : "query";

  auto snapshot = thread_store::list_snapshot(session);
  if (!snapshot) {
    return std::unexpected(error_object(snapshot.error().entry_unreadable ? "thread_list_read" : stage,
                                        snapshot.error().message));
  }

  const ListedText& listed = ListedText::get();
  std::string text;
  json::Ordered out = json::Ordered::array();
  out.get_ref<json::Ordered::array_t&>().reserve((*snapshot)->threads.size());
  for (const auto& [key, fields] : (*snapshot)->threads) {
    const thread_store::ListFields* thread = &fields;
    if (search && !fuzzy_title_match(thread->title, *search)) continue;
    if (workspace && thread->workspace != workspace) continue;
    if (groups && !thread->groups.empty()) {
      bool shared = false;
      for (const docstore::RecordId& group : thread->groups) {
        for (const docstore::RecordId& wanted : *groups) shared = shared || group == wanted;
      }
      if (!shared) continue;
    }
    if (hidden_from_main_list(thread->extension_context)) continue;
    // Workspace and groups are read for the filters only: like every field
    // the list does not show, they keep a new thread's values.
    listed.write(text, key, *thread);
    out.push_back(json::raw_text(text));
  }
  return out;
}

}  // namespace olv::commands
