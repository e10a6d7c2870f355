#pragma once

// Conditions and orders for the queries the routes run, so that no route spells
// out store paths or SQL of its own. Record ids are compared by their stored
// text "table:key".

#include <string>
#include <string_view>
#include <vector>

#include "platform/docstore/filter.h"
#include "platform/docstore/record_id.h"

namespace olv::dashboard_server::database {

using docstore::Filter;
using docstore::Order;
using docstore::OrderBy;
using docstore::Query;

// field = id (a record-id field).
Filter refers_to(std::string field, const docstore::RecordId& id);
// id IN ids.
Filter id_in(const std::vector<docstore::RecordId>& ids);
// id IN the ids of `table` with these keys.
Filter key_in(std::string_view table, const std::vector<std::string>& keys);
// The list field holds id ("$user_id IN members").
Filter has_member(std::string field, const docstore::RecordId& id);
// A text field equals text.
Filter text_is(std::string field, std::string text);
// The Unicode lower-casing of a text field equals that of text.
Filter lower_equals(std::string field, std::string_view text);
// A text field begins with prefix; answered from an index over the field.
Filter text_starts_with(std::string field, const std::string& prefix);
// The field is present (not NONE).
Filter present(std::string field);

inline OrderBy ascending(std::string field) { return OrderBy{std::move(field), Order::asc}; }
inline OrderBy descending(std::string field) { return OrderBy{std::move(field), Order::desc}; }

}  // namespace olv::dashboard_server::database
