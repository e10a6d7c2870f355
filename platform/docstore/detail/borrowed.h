#pragma once

#include "platform/docstore/detail/connection.h"
#include "platform/docstore/detail/pool.h"

namespace olv::docstore::detail {

// The connection a table operation runs on.
struct Borrowed {
  Lease lease;  // empty for a transaction's pinned connection
  Connection* conn = nullptr;
};

}  // namespace olv::docstore::detail
