#include "src/extensions/commands/storage/storage.h"

#include "platform/json/write.h"
#include "platform/url/utf8.h"

namespace olv::extensions::storage {

namespace {

const json::Value* member(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// The three fields of a stored record; all must be there.
struct Record {
  std::string extension_id;
  std::string key;
  json::Value value;
};

std::expected<Record, std::string> read_record(const docstore::Document& doc) {
  Record r;
  for (const char* field : {"extension_id", "key", "value"}) {
    if (!doc.contains(field)) return std::unexpected(std::string("missing field `") + field + "`");
  }
  const auto& id = doc["extension_id"];
  const auto& key = doc["key"];
  if (!id.is_string() || !key.is_string()) {
    return std::unexpected(std::string("invalid type: ") + (id.is_string() ? "key" : "extension_id") +
                           " is not a string");
  }
  r.extension_id = id.get<std::string>();
  r.key = key.get<std::string>();
  r.value = json::Value(doc["value"]);
  return r;
}

constexpr std::string_view kNoDatabase = "database not initialized";

}  // namespace

std::string storage_record_id(std::string_view extension_id, std::string_view key) {
  std::string out;
  out.reserve(extension_id.size() + key.size() + 5);
  json::append_string(out, extension_id);
  out += ':';
  json::append_string(out, key);
  return out;
}

std::expected<std::string, std::string> get_storage_key(const json::Value& args) {
  const json::Value* key = member(args, "key");
  if (!key || !key->is_string()) return std::unexpected(std::string("key is required"));
  std::string_view trimmed = url::trim_white_space(key->get_ref<const std::string&>());
  if (trimmed.empty()) return std::unexpected(std::string("key is required"));
  return std::string(trimmed);
}

StorageAnswer storage_put_inner(const state::AppDbSlot& slot, std::string_view extension_id, const json::Value& args) {
  auto key = get_storage_key(args);
  if (!key) return std::unexpected(key.error());
  const json::Value* value = member(args, "value");
  if (!value) return std::unexpected(std::string("value is required"));
  docstore::Document content = docstore::Document::object();
  content["extension_id"] = extension_id;
  content["key"] = *key;
  content["value"] = docstore::Document(*value);
  auto db = slot->read();
  if (!db->has_value()) return std::unexpected(std::string(kNoDatabase));
  auto written = (*db)->table(kStorageTable).upsert(storage_record_id(extension_id, *key), std::move(content));
  if (!written) return std::unexpected("storage_put failed: " + written.error().message);
  return json::Value{{"ok", true}};
}

StorageAnswer storage_get_inner(const state::AppDbSlot& slot, std::string_view extension_id, const json::Value& args) {
  auto key = get_storage_key(args);
  if (!key) return std::unexpected(key.error());
  auto db = slot->read();
  if (!db->has_value()) return std::unexpected(std::string(kNoDatabase));
  auto found = (*db)->table(kStorageTable).get(storage_record_id(extension_id, *key));
  if (!found) return std::unexpected("storage_get failed: " + found.error().message);
  if (!*found) return json::Value(nullptr);
  auto record = read_record(**found);
  if (!record) return std::unexpected("storage_get failed: " + record.error());
  // The key is built from the caller's id; a record that says otherwise is
  // never handed out.
  if (record->extension_id != extension_id || record->key != *key) {
    return std::unexpected(std::string("extension storage isolation violation detected"));
  }
  return std::move(record->value);
}

StorageAnswer storage_delete_inner(const state::AppDbSlot& slot, std::string_view extension_id,
                                   const json::Value& args) {
  auto key = get_storage_key(args);
  if (!key) return std::unexpected(key.error());
  auto db = slot->read();
  if (!db->has_value()) return std::unexpected(std::string(kNoDatabase));
  auto removed = (*db)->table(kStorageTable).remove(storage_record_id(extension_id, *key));
  if (!removed) return std::unexpected("storage_delete failed: " + removed.error().message);
  return json::Value{{"ok", true}};
}

StorageAnswer storage_list_inner(const state::AppDbSlot& slot, std::string_view extension_id, const json::Value& args) {
  std::string prefix;
  if (const json::Value* p = member(args, "prefix"); p && p->is_string()) {
    prefix = std::string(url::trim_white_space(p->get_ref<const std::string&>()));
  }
  // The prefix is compared byte for byte: no pattern characters.
  docstore::Query query{
      .where = docstore::Filter::eq("extension_id", std::string(extension_id)) &&
               docstore::Filter::starts_with("key", prefix),
      .order_by = {{"key", docstore::Order::asc}},
  };
  auto db = slot->read();
  if (!db->has_value()) return std::unexpected(std::string(kNoDatabase));
  auto rows = (*db)->table(kStorageTable).select(query);
  if (!rows) return std::unexpected("storage_list failed: " + rows.error().message);
  json::Value out = json::Value::array();
  for (const docstore::Document& row : *rows) {
    auto record = read_record(row);
    if (!record) return std::unexpected("storage_list decode failed: " + record.error());
    if (record->extension_id != extension_id) continue;
    out.push_back(json::Value{{"key", std::move(record->key)}, {"value", std::move(record->value)}});
  }
  return out;
}

}  // namespace olv::extensions::storage
