#pragma once

// A chat thread. Two forms with the same fields: the interface's, whose ids are
// plain record keys (InterfaceThread), and the stored one, whose ids are record
// ids of the app database (StoredThread). A default-constructed thread is a new
// thread: no id, both timestamps now, title "No title", the built-in prompt.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/docstore/record_id.h"
#include "olv-objects/src/time.h"
#include "src/db/chat/message.h"
#include "src/db/chat/record_id_json.h"
#include "src/db/chat/thread_settings.h"

namespace olv::db::chat {

// The shared clock reading of the model records library.
using objects::get_unix_time;

// How a thread's ids read and write: text ids as the strings they are,
// record ids in their JSON form.
template <class Id>
constexpr auto id_form() {
  if constexpr (std::is_same_v<Id, docstore::RecordId>) {
    return json::via(read_record_id, record_id_to_json);
  } else {
    return json::as_is;
  }
}

template <class Id>
struct ThreadData {
  std::optional<Id> id;
  std::uint64_t timestamp_created = get_unix_time();
  std::uint64_t timestamp_updated = get_unix_time();
  std::vector<Message> messages;  // oldest first
  std::string title = "No title";
  json::Value model_settings = json::Value::object();
  ThreadSettings settings;
  std::optional<Id> original_agent_id;
  std::vector<std::string> files;
  std::optional<Id> workspace_id;
  std::vector<Id> group_ids;
  std::optional<Id> parent_thread_id;
  std::optional<std::string> preferred_language;
  std::optional<json::Value> extension_context;

  // Keys that do not occur keep the values of a new thread.
  static constexpr json::Form kJsonForm{.name = "ThreadData", .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    constexpr auto ids = id_form<Id>();
    f("id", r.id, ids);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
    f("messages", r.messages);
    f("title", r.title);
    f("model_settings", r.model_settings);
    f("settings", r.settings);
    f("original_agent_id", r.original_agent_id, ids);
    f("files", r.files);
    f("workspace_id", r.workspace_id, ids);
    f("group_ids", r.group_ids, ids);
    f("parent_thread_id", r.parent_thread_id, ids);
    f("preferred_language", r.preferred_language);
    f("extension_context", r.extension_context);
  }

  friend bool operator==(const ThreadData&, const ThreadData&) = default;
};

using InterfaceThread = ThreadData<std::string>;
using StoredThread = ThreadData<docstore::RecordId>;

// Which field an id comes from, with the table it belongs to by default.
enum class IdField { id, original_agent_id, workspace_id, group_id, parent_thread_id };
std::string_view default_table(IdField field);

// The same thread with every id handed to `convert(IdField, Id)`, which gives
// std::optional<To>: none empties an optional id and drops a group entry.
// Absent ids are not handed over.
template <class To, class From, class Convert>
ThreadData<To> map_ids(ThreadData<From> thread, Convert&& convert) {
  auto one = [&](IdField field, std::optional<From>& id) -> std::optional<To> {
    if (!id) return std::nullopt;
    return convert(field, std::move(*id));
  };
  auto id = one(IdField::id, thread.id);
  auto original_agent_id = one(IdField::original_agent_id, thread.original_agent_id);
  auto workspace_id = one(IdField::workspace_id, thread.workspace_id);
  std::vector<To> group_ids;
  for (From& group : thread.group_ids) {
    if (auto converted = convert(IdField::group_id, std::move(group))) group_ids.push_back(std::move(*converted));
  }
  auto parent_thread_id = one(IdField::parent_thread_id, thread.parent_thread_id);
  // Every other field is the same in both forms.
  ThreadData<To> out;
  json::assign_by_name(out, std::move(thread));
  out.id = std::move(id);
  out.original_agent_id = std::move(original_agent_id);
  out.workspace_id = std::move(workspace_id);
  out.group_ids = std::move(group_ids);
  out.parent_thread_id = std::move(parent_thread_id);
  return out;
}

// Each id trimmed; an empty one gives no id (a group entry is dropped); others
// are read as record ids with the field's default table, a table named in the
// text kept.
StoredThread to_record_id_form(InterfaceThread thread);
// Each id becomes its key; the table is dropped.
InterfaceThread to_text_id_form(StoredThread thread);

// Objects (known keys only, missing ones from a new thread) or arrays of up to
// fourteen field values in declaration order. Ids of the stored form must be
// in the JSON form of a record id.
json::Status read_json(json::Node n, InterfaceThread& out);
json::Status read_json(json::Node n, StoredThread& out);
// All fourteen keys in declaration order; absent values as null; stored ids
// in the JSON form of a record id.
json::Ordered write_json(const InterfaceThread& thread);
json::Ordered write_json(const StoredThread& thread);

}  // namespace olv::db::chat
