// The sealed login bundle in the app database: the one record
// "secrets:main", read and rewritten whole by every command. Failures are
// {"message": text, "status": "error"}.
#pragma once

#include <expected>

#include "platform/crypto/aead.h"
#include "platform/json/node.h"
#include "src/db/app_db.h"
#include "src/secrets_manager/secrets.h"
#include "src/state/slots.h"

namespace olv::secrets_manager {

inline constexpr std::string_view kSecretsTable = "secrets";
inline constexpr std::string_view kSecretsKey = "main";

using DbResult = std::expected<Secrets, json::Ordered>;
using DbStatus = std::expected<void, json::Ordered>;

// {"message": message, "status": "error"}
json::Ordered error_value(std::string message);

// The stored bundle; the empty one when there is no record. A record that
// does not open (damaged, sealed under another key) is deleted without a
// report and the empty bundle is answered.
DbResult get_secrets_from_db(const state::AppDbSlot& app_db, const crypto::AeadKey& key,
                             db::StoreWait wait = {});
// Seals the bundle and creates or replaces the record.
DbStatus store_secrets_to_db(const state::AppDbSlot& app_db, const Secrets& secrets, const crypto::AeadKey& key,
                             db::StoreWait wait = {});
// Seals the bundle and replaces the content of an existing record; creates
// nothing.
DbStatus update_secrets_in_db(const state::AppDbSlot& app_db, const Secrets& secrets, const crypto::AeadKey& key,
                              db::StoreWait wait = {});
// The stored bundle with every password "".
DbResult get_secrets_with_blanked_passwords(const state::AppDbSlot& app_db, const crypto::AeadKey& key,
                                            db::StoreWait wait = {});

}  // namespace olv::secrets_manager
