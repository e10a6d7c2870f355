#pragma once

// Record ids as the core reads and makes them: the interface knows records by
// text ids that may or may not name their table.

#include <string>
#include <string_view>

#include "platform/docstore/record_id.h"
#include "platform/url/utf8.h"

namespace olv::db {

using url::trim_white_space;

// "table:key" names its table when both sides of the first colon are non-empty
// (the key keeps further colons); any other text, after trimming, is a key of
// `default_table`. The table named in the text is kept as it is.
docstore::RecordId parse_record_id(std::string_view text, std::string_view default_table);

// A record id in `table` with a fresh random key of 16 characters from A-Z a-z 0-9.
docstore::RecordId new_record_id(std::string_view table);

// The key as the interface shows it.
const std::string& record_key_string(const docstore::RecordId& id);

}  // namespace olv::db
