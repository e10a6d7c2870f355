#include "src/db/chat/record_id_json.h"

#include <string>

namespace olv::db::chat {
namespace {

// A string, or an object holding a string under "String" or under "id".
std::optional<std::string> key_text(json::Node value) {
  if (value.is_string()) return std::string(value.as_string());
  for (std::string_view inner : {"String", "id"}) {
    auto held = value.get(inner);
    if (held && held->is_string()) return std::string(held->as_string());
  }
  return std::nullopt;
}

}  // namespace

json::Ordered record_id_to_json(const docstore::RecordId& id) {
  json::Ordered key = json::Ordered::object();
  key["String"] = id.key;
  return json::ObjectWriter().field("table", id.table).field("key", key).done();
}

json::Status read_record_id(json::Node n, docstore::RecordId& out) {
  return json::Struct("RecordId")
      .field("table", out.table)
      .field("key", out.key,
             [](json::Node key, std::string& text) {
               return json::Variants("RecordIdKey")
                   .newtype("String", [&text](json::Node body) { return json::read_json(body, text); })
                   .read_external(key);
             })
      .read(n);
}

std::optional<docstore::RecordId> record_id_from_json(json::Node value) {
  if (value.is_string()) return docstore::RecordId::parse(value.as_string());
  if (!value.is_object()) return std::nullopt;

  std::string table;
  if (auto tb = value.get("tb"); tb && tb->is_string()) {
    table = std::string(tb->as_string());
  } else if (auto t = value.get("table"); t && t->is_string()) {
    table = std::string(t->as_string());
  } else {
    return std::nullopt;
  }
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
  if (auto id = record_id_from_json(*it)) *it = json::Value(record_id_to_json(*id));
}

}  // namespace olv::db::chat
