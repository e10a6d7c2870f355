#include "src/secrets_manager/database.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/log/log.h"

namespace olv::secrets_manager {
namespace {

// SecretsDatabaseObject: the sealed bytes as an array of numbers 0 to 255;
// other members of the record are ignored.
std::expected<crypto::Bytes, std::string> read_record(const json::Value& doc) {
  const auto fail = [](std::string why) {
    return std::unexpected("Failed to deserialize field 'encrypted_secrets' on type 'SecretsDatabaseObject': " +
                           std::move(why));
  };
  if (!doc.is_object()) {
    return std::unexpected(json::Node(doc).invalid_type("struct SecretsDatabaseObject").message());
  }
  auto it = doc.find("encrypted_secrets");
  if (it == doc.end()) return fail("missing field `encrypted_secrets`");
  auto bytes = json::read<std::vector<std::uint8_t>>(*it);
  if (!bytes) return fail(bytes.error().message());
  return std::move(*bytes);
}

json::Value record_content(const crypto::Bytes& sealed) {
  json::Value content = json::Value::object();
  content["encrypted_secrets"] = sealed;
  return content;
}

// "main.unopened-20261218T002900Z", with "-2", "-3" ... when taken.
std::string aside_key(const docstore::Table& table) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = std::string(kSecretsKey) + ".unopened-" + stamp;
  std::string key = base;
  for (int n = 2;; ++n) {
    auto existing = table.get(key);
    if (!existing || !*existing) return key;
    key = base + "-" + std::to_string(n);
  }
}

// Moves the record that did not open to a dated key, in one transaction and
// only while it is still the one that was read.
docstore::Result<void> move_aside(const docstore::Session& session, const docstore::Document& read) {
  auto tx = session.begin();
  if (!tx) return std::unexpected(tx.error());
  const docstore::Table table = tx->table(kSecretsTable);
  auto current = table.get(kSecretsKey);
  if (!current) return std::unexpected(current.error());
  if (!*current || **current != read) return {};  // changed meanwhile: nothing to move
  docstore::Document content = **current;
  content.erase("id");
  const std::string key = aside_key(table);
  if (auto stored = table.create(key, std::move(content)); !stored) return std::unexpected(stored.error());
  if (auto removed = table.remove(kSecretsKey); !removed) return std::unexpected(removed.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  log::warn("olv_tramel::secrets_manager",
            "The stored dashboard logins could not be opened with this installation's key; they were kept as "
            "record {}:{} and the logins read as empty",
            kSecretsTable, key);
  return {};
}

}  // namespace

json::Ordered error_value(std::string message) {
  json::Ordered out = json::Ordered::object();
  out["message"] = std::move(message);
  out["status"] = "error";
  return out;
}

DbResult get_secrets_from_db(const state::AppDbSlot& app_db, const crypto::AeadKey& key, db::StoreWait wait) {
  auto session = db::wait_for_store_db(app_db, wait);
  if (!session) return std::unexpected(session.error());
  const docstore::Table table = session->table(kSecretsTable);
  auto record = table.get(kSecretsKey);
  if (!record) return std::unexpected(error_value("Failed to retrieve secrets: " + record.error().message));
  if (!*record) return Secrets{};
  auto sealed = read_record(**record);
  if (!sealed) return std::unexpected(error_value("Failed to retrieve secrets: " + sealed.error()));
  auto opened = unwrap(*sealed, key);
  if (opened) return std::move(*opened);
  // A bundle that does not open reads as empty. It may still open with a key
  // that was lost or replaced, so it is kept aside rather than overwritten by
  // the next store.
  if (auto moved = move_aside(*session, **record); !moved) {
    return std::unexpected(error_value("Failed to delete secrets: " + moved.error().message));
  }
  return Secrets{};
}

DbStatus store_secrets_to_db(const state::AppDbSlot& app_db, const Secrets& secrets, const crypto::AeadKey& key,
                             db::StoreWait wait) {
  auto sealed = wrap(secrets, key);
  if (!sealed) return std::unexpected(error_value("Failed to encrypt secrets: " + sealed.error()));
  auto session = db::wait_for_store_db(app_db, wait);
  if (!session) return std::unexpected(session.error());
  auto stored = session->table(kSecretsTable).upsert(kSecretsKey, record_content(*sealed));
  if (!stored) return std::unexpected(error_value("Failed to upsert secrets: " + stored.error().message));
  return {};
}

DbStatus update_secrets_in_db(const state::AppDbSlot& app_db, const Secrets& secrets, const crypto::AeadKey& key,
                              db::StoreWait wait) {
  auto sealed = wrap(secrets, key);
  if (!sealed) return std::unexpected(error_value("Failed to encrypt secrets: " + sealed.error()));
  auto session = db::wait_for_store_db(app_db, wait);
  if (!session) return std::unexpected(session.error());
  const auto fail = [](const docstore::Error& e) {
    return std::unexpected(error_value("Failed to update secrets: " + e.message));
  };
  // Only an existing record is replaced, whole; the look and the write are
  // one transaction so that a delete in between is not undone.
  auto tx = session->begin();
  if (!tx) return fail(tx.error());
  const docstore::Table table = tx->table(kSecretsTable);
  auto existing = table.get(kSecretsKey);
  if (!existing) return fail(existing.error());
  if (*existing) {
    if (auto stored = table.upsert(kSecretsKey, record_content(*sealed)); !stored) return fail(stored.error());
  }
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return {};
}

DbResult get_secrets_with_blanked_passwords(const state::AppDbSlot& app_db, const crypto::AeadKey& key,
                                            db::StoreWait wait) {
  auto secrets = get_secrets_from_db(app_db, key, wait);
  if (!secrets) return secrets;
  for (auto& [address, login] : secrets->dashboard_logins) login.password.clear();
  return secrets;
}

}  // namespace olv::secrets_manager
