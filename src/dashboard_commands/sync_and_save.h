#pragma once

// The synchronisation that follows a fetched snapshot: extensions brought in
// line with the user's access, then the dashboard's row replaced in one
// transaction. Synchronisations run one at a time in the process.

#include <expected>
#include <optional>
#include <string>

#include "platform/crypto/aead.h"
#include "platform/json/node.h"
#include "src/dashboard_commands/dashboard_extension_sync.h"
#include "src/dashboard_commands/synced_state.h"
#include "src/state/slots.h"

namespace olv::dashboard_commands {

// The stored row of the address, if any; errors as the command answers them.
std::expected<std::optional<DashboardSyncedState>, json::Ordered> find_synced_state(const docstore::Session& session,
                                                                                     const std::string& address,
                                                                                     const crypto::AeadKey& key);

// The new state (id none), or the error object.
std::expected<DashboardSyncedState, json::Ordered> sync_dashboard_extensions_and_save_state(
    const state::AppDbSlot& app_db, DashboardExtensions* extensions, const crypto::AeadKey& key,
    const std::string& address, std::optional<std::string> name,
    high_level_objects::GetAvailableResourcesReplyHighLevel snapshot);

}  // namespace olv::dashboard_commands
