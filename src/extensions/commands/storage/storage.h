#pragma once

// Each extension's private key/value store: records of table
// extension_storage in the app database, one per (extension, key).

#include <expected>
#include <string>
#include <string_view>

#include "platform/json/node.h"
#include "src/state/app_db.h"

namespace olv::extensions::storage {

inline constexpr std::string_view kStorageTable = "extension_storage";

// The record key: the extension id as a JSON string, ":", the key as a JSON
// string (only '"', '\' and control characters escaped). Both halves are
// complete strings, so no two pairs share a key.
std::string storage_record_id(std::string_view extension_id, std::string_view key);

// args.key as a JSON string, trimmed of Unicode white space, not empty; else
// "key is required".
std::expected<std::string, std::string> get_storage_key(const json::Value& args);

using StorageAnswer = std::expected<json::Value, std::string>;

// The bodies. Each checks its arguments first, then holds the app database
// slot for its one operation ("database not initialized" while it is empty).
StorageAnswer storage_put_inner(const state::AppDbSlot& db, std::string_view extension_id, const json::Value& args);
StorageAnswer storage_get_inner(const state::AppDbSlot& db, std::string_view extension_id, const json::Value& args);
StorageAnswer storage_list_inner(const state::AppDbSlot& db, std::string_view extension_id, const json::Value& args);
StorageAnswer storage_delete_inner(const state::AppDbSlot& db, std::string_view extension_id, const json::Value& args);

}  // namespace olv::extensions::storage
