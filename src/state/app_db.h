#pragma once

#include <memory>
#include <optional>

#include "platform/docstore/session.h"
#include "platform/runtime/rw_lock.h"

namespace olv::state {

// A value that is filled later (or never), behind a reader-writer lock that
// any thread may hold across blocking work.
template <class T>
using OptionalSlot = std::shared_ptr<runtime::RwLock<std::optional<T>>>;

template <class T>
OptionalSlot<T> make_optional_slot() {
  return std::make_shared<runtime::RwLock<std::optional<T>>>();
}

// The app database: empty until the start-up task has opened the store and
// run its schema; filled once and never emptied.
using AppDbSlot = OptionalSlot<docstore::Session>;

}  // namespace olv::state
