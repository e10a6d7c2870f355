#pragma once

// Record ids inside JSON. Their JSON form is {"table": "thread", "key":
// {"String": "k1"}} (or the array [table, key]); the document store keeps a
// record id inside a document as the text "table:key".

#include <optional>
#include <string_view>

#include "platform/docstore/filter.h"
#include "platform/docstore/record_id.h"
#include "platform/json/read.h"
#include "platform/json/write.h"

namespace olv::db::chat {

// The JSON form of a record id.
json::Ordered record_id_to_json(const docstore::RecordId& id);
// Reads the JSON form only ("expected struct RecordId" for anything else).
json::Status read_record_id(json::Node n, docstore::RecordId& out);

// Finds a record id in a JSON value: a string "table:key" (split at the first
// colon; either side may be empty), or an object with the table under "tb" or
// "table" and the key under "id" or "key" (a string, or an object holding it
// under "String" or "id"). Anything else has none.
std::optional<docstore::RecordId> record_id_from_json(json::Node value);

// Sets `field` of a stored document to the record id, or removes the field
// when there is none.
void upsert_record_id_field(docstore::Document& object, std::string_view field,
                            const std::optional<docstore::RecordId>& id);

// Replaces `field` of an object by the JSON form of the record id found in it;
// leaves the value alone when it is not an object, lacks the field or holds no
// record id.
void normalize_record_id_field(json::Value& value, std::string_view field);

}  // namespace olv::db::chat
