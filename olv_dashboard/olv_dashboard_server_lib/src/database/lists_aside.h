#pragma once

// A workspace's lists of models, agents, tools, extensions and servers grow
// without bound; kept inside the workspace record, every addition would write
// the whole record again. They live in rows of their own instead
// (docstore::SideLists) and are put back into the record on every read, so
// callers see the same records as before. A record written by an older build
// (or by hand) may still hold such a list in its text: reads give its items
// first, then those kept aside; the next write of its lists moves them aside.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/error.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"
#include "platform/docstore/session.h"
#include "platform/docstore/side_lists.h"

namespace olv::dashboard_server::database::aside {

using Lists = std::map<std::string, std::vector<std::string>, std::less<>>;

// The list fields of a table's records kept aside (none for most tables).
const std::vector<std::string>& fields(std::string_view table);
inline bool kept_aside(std::string_view table, std::string_view field) {
  for (const auto& f : fields(table)) {
    if (f == field) return true;
  }
  return false;
}

// Puts the lists back into a record read from the store (only `wanted` ones
// when it is not empty, as a read of some fields): the items its own text
// holds, then those kept aside; an empty list when there are none.
DbResult<void> attach(const docstore::Table& table, Value& doc, const std::vector<std::string>& wanted = {});

// Takes the lists out of a record about to be written; each must be a list of texts.
DbResult<Lists> take(std::string_view table, Value& content);

// Writes the lists taken out of a record: each becomes exactly what was taken
// (an empty one when it was absent).
DbResult<void> put(const docstore::Table& table, std::string_view key, const Lists& lists);

// Moves the lists a stored record still holds in its text aside (after any
// items already aside) and writes the record without them. `doc` is the
// record as read (with its id); answers whether it held any.
DbResult<bool> move_aside(const docstore::Table& table, std::string_view key, const Value& doc);

// Moves aside the lists of every record of the store that still holds them
// in its text, in one transaction; answers how many records did.
DbResult<std::size_t> move_all_aside(const docstore::Session& session);

}  // namespace olv::dashboard_server::database::aside
