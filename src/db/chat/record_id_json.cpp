/*
 * Converts record ids between JSON objects, looser incoming shapes and the "table:key" text of
 * stored documents. Writing and strict reading share one private mirror struct, so their layouts
 * cannot drift apart. The lenient finder walks the nodes by hand and answers with no id instead of
 * an error. Normalizing feeds the finder's result to the writer.
 */
#include "src/db/chat/record_id_json.h"

#include <string>
#include <variant>

#include "platform/json/fields.h"

namespace olv::db::chat {
namespace {

// A string, or an object holding a string under "String" or under "id".
std::optional<std::string> key_text(json::Node value) {
  if (value.is_string()) return std::string(value.as_string());
  // "String" is tried first: {"String": "a", "id": "b"} gives a. A non-string under "String" does
  // not end the search.
  for (std::string_view inner : {"String", "id"}) {
    auto held = value.get(inner);
    if (held && held->is_string()) return std::string(held->as_string());
  }
  return std::nullopt;
}

// The key's JSON form: the text under "String".
struct KeyText {
  std::string text;
  static constexpr json::Form kJsonForm{.name = "RecordIdKey::String", .variant = true, .transparent = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("text", r.text);
  }
};
using RecordIdKey = std::variant<KeyText>;
constexpr json::Tags<1> json_tags(const RecordIdKey*) { return {"RecordIdKey", {"String"}}; }
OLV_JSON_FIELDS_IO(RecordIdKey)

struct RecordIdForm {
  std::string table;
  RecordIdKey key;
  static constexpr json::Form kJsonForm{.name = "RecordId"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("table", r.table);
    f("key", r.key);
  }
};
OLV_JSON_FIELDS_IO(RecordIdForm)

}  // namespace

json::Ordered record_id_to_json(const docstore::RecordId& id) {
  return write_json(RecordIdForm{id.table, KeyText{id.key}});
}

json::Status read_record_id(json::Node n, docstore::RecordId& out) {
  RecordIdForm form;
  // Reading goes into a local form, so `out` is untouched on failure.
  if (auto st = read_json(n, form); !st) return st;
  out = docstore::RecordId{std::move(form.table), std::move(std::get<KeyText>(form.key).text)};
  return {};
}

std::optional<docstore::RecordId> record_id_from_json(json::Node value) {
  if (value.is_string()) return docstore::RecordId::parse(value.as_string());
  if (!value.is_object()) return std::nullopt;

  std::string table;
  // "tb" wins over "table", but a "tb" that is not a string still lets "table" be tried.
  if (auto tb = value.get("tb"); tb && tb->is_string()) {
    table = std::string(tb->as_string());
  } else if (auto t = value.get("table"); t && t->is_string()) {
    table = std::string(t->as_string());
  } else {
    return std::nullopt;
  }
  // An unusable "id" falls through to "key". The table is moved from only on the path that
  // returns, so the second round still has it.
  for (std::string_view field : {"id", "key"}) {
    auto held = value.get(field);
    if (!held) continue;
    if (auto key = key_text(*held)) return docstore::RecordId{std::move(table), std::move(*key)};
  }
  return std::nullopt;
}

void upsert_record_id_field(docstore::Document& object, std::string_view field,
                            const std::optional<docstore::RecordId>& id) {
  if (!object.is_object()) return;
  const std::string key(field);
  if (id) {
    object[key] = id->to_string();
  } else {
    object.erase(key);
  }
}

void normalize_record_id_field(json::Value& value, std::string_view field) {
  if (!value.is_object()) return;
  auto it = value.find(std::string(field));
  if (it == value.end()) return;
  // Running this twice changes nothing more: the written form has "table" and "key" with "String",
  // which the finder also accepts.
  if (auto id = record_id_from_json(*it)) *it = json::Value(record_id_to_json(*id));
}

}  // namespace olv::db::chat
