#pragma once

#include <sqlite3.h>

namespace olv::docstore::detail {

// Registers olv_lower(text), olv_cosine(a, b) and olv_has_text(text, part) on a connection.
int register_functions(sqlite3* db);

}  // namespace olv::docstore::detail
