#pragma once

#include <string>
#include <string_view>

#include "platform/docstore/record_id.h"

namespace olv::dashboard_server::utils {

using RecordId = docstore::RecordId;

// The record id of `table` whose key is `key` as given: ids that arrive in
// requests are never parsed, so a key holding "table:" names nothing.
inline RecordId record_id(std::string_view table, std::string_view key) {
  return RecordId{std::string(table), std::string(key)};
}

// The key of a record id as text, without the table name. Keys are always text
// in this store, so this is the key unchanged.
std::string record_key_string(const RecordId& id);

// The key as the query language writes it inside a record id: unchanged when it
// is a plain identifier (ASCII letters, digits and '_', at least one letter),
// otherwise (the empty key included) enclosed in backquotes, with '`' and '\'
// escaped by a backslash. Generated keys are always plain.
std::string record_key_literal(const RecordId& id);

}  // namespace olv::dashboard_server::utils
