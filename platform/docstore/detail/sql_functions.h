#pragma once

#include <sqlite3.h>

namespace olv::docstore::detail {

// Registers olv_lower(text) and olv_cosine(a, b) on a connection.
int register_functions(sqlite3* db);

}  // namespace olv::docstore::detail
