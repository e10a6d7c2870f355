#include "src/secrets_manager/database.h"

#include <cstdint>
#include <vector>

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
  // A bundle that does not open is of no use to anyone: drop it and start
  // empty.
  if (auto removed = table.remove(kSecretsKey); !removed) {
    return std::unexpected(error_value("Failed to delete secrets: " + removed.error().message));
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
