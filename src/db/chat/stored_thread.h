#pragma once

// A thread as the record of table "thread": its JSON form with every id a
// record id value of the store (absent ids leave their key out).

#include "platform/docstore/error.h"
#include "platform/docstore/filter.h"
#include "platform/docstore/table.h"
#include "platform/json/error.h"
#include "src/db/chat/thread_data.h"

namespace olv::db::chat {

// The stored value of a thread.
docstore::Document into_value(const StoredThread& thread);

// A stored value (as read from the store, ids as "table:key") read back as a
// thread; keys missing from it take a new thread's values. Fails with the
// reader's message.
json::Result<StoredThread> from_value(const docstore::Document& value);

// Creates or replaces the thread's record in `table` under its id's key. A
// thread without id, or whose id names another table, is refused: an id that
// came from the interface or an extension must not reach another table.
docstore::Result<docstore::Document> upsert_thread(const docstore::Table& table, const StoredThread& thread);

}  // namespace olv::db::chat
