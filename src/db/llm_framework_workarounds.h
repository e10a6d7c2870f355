#pragma once

// Process-wide cells through which code without the application state (the
// model's document tools, also when the extension host runs them) finds the
// app database, the document store and the chat thread being answered.

#include <optional>
#include <string>

#include "platform/runtime/rw_lock.h"
#include "src/state/slots.h"

namespace olv::db {

// The app database slot (the same slot, not a second handle); null until the
// start-up task has filled the slot.
state::AppDbSlot APP_DB_STATE();
// Sets APP_DB_STATE; false (and nothing changes) when it was set before.
bool set_app_db_state(state::AppDbSlot slot);

// A reference to the vector-store slot, set by the chat command before it asks the model.
runtime::RwLock<std::optional<state::VectorDbSlot>>& APP_VECTOR_DB_STATE();

// The id of the chat thread whose answer is being produced.
runtime::RwLock<std::optional<std::string>>& CURRENT_THREAD_ID();

}  // namespace olv::db
