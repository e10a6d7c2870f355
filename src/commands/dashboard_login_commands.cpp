/*
 * Reads and changes the dashboard logins, which are kept together in one secrets record in the app
 * database. Each command first obtains the bundle key, then loads the record with it; the two that
 * change a login edit the loaded record and write it back whole under change_mutex. Logins are
 * keyed by address.href(), so storing, finding and deleting must all go through that same form of
 * the address.
 */
#include "src/commands/dashboard_login_commands.h"

#include <string.h>

#include <mutex>

#include "platform/json/format.h"
#include "src/command_bindings/url_arg.h"
#include "src/secrets_manager/bundle_key.h"
#include "src/local_dashboard_server/secrets.h"
#include "src/local_dashboard_server/url.h"
#include "src/secrets_manager/database.h"

namespace olv::commands {
namespace {

namespace sm = secrets_manager;

// A change reads, edits and rewrites the one record; changes of this
// process run one at a time so that none undoes another.
std::mutex& change_mutex() {
  static std::mutex m;
  return m;
}

// The command's own copy of the bundle key, wiped when the command ends.
struct WipedKey {
  crypto::AeadKey value{};
  WipedKey() = default;
  // Declaring the copy constructor leaves the type without a move, so returning a key from key_of
  // copies it, and each copy wipes its own bytes when it is destroyed.
  WipedKey(const WipedKey& other) : value(other.value) {}
  WipedKey& operator=(const WipedKey&) = delete;
  // explicit_bzero is not optimised away, whereas a plain memset on an object about to die may be.
  ~WipedKey() { explicit_bzero(value.data(), value.size()); }
};

std::expected<WipedKey, json::Ordered> key_of(const command_bindings::CommandContext& ctx) {
  WipedKey out;
  auto key = sm::bundle_key(*ctx.host);
  if (!key) return std::unexpected(sm::error_value("Failed to load the secrets key: " + key.error()));
  out.value = *key;
  return out;
}

json::Ordered not_found(const url::Url& address) {
  return sm::error_value("No dashboard login found for URL: " + json::clip_argument(address.href()));
}

}  // namespace

command_bindings::Answer get_secrets_with_blanked_passwords(command_bindings::CommandContext& ctx,
                                                            const command_bindings::Args&) {
  auto key = key_of(ctx);
  if (!key) return std::unexpected(key.error());
  auto secrets = sm::get_secrets_with_blanked_passwords(ctx.state.app_db, key->value);
  if (!secrets) return std::unexpected(secrets.error());
  return sm::write_json(*secrets);
}

command_bindings::Answer get_password(command_bindings::CommandContext& ctx, const command_bindings::Args& args) {
  const url::Url address = args.get<url::Url>("url");
  auto key = key_of(ctx);
  if (!key) return std::unexpected(key.error());
  auto secrets = sm::get_secrets_from_db(ctx.state.app_db, key->value);
  if (!secrets) return std::unexpected(secrets.error());
  auto it = secrets->dashboard_logins.find(address.href());
  // A stored login wins over the fallback below, so a password saved for the local dashboard's
  // address is the one returned.
  if (it != secrets->dashboard_logins.end()) return json::Ordered(it->second.password);
  // The local dashboard's account needs no stored login: its password is
  // the installation's own secret.
  if (address.href() == local_dashboard_server::kLocalDashboardAlias) {
    auto data_dir = ctx.host->app_data_dir();
    if (!data_dir) return std::unexpected(sm::error_value("app_data_dir not available: " + data_dir.error()));
    auto password = local_dashboard_server::local_dashboard_password(*data_dir);
    if (!password) return std::unexpected(sm::error_value(password.error()));
    return json::Ordered(std::move(*password));
  }
  return std::unexpected(not_found(address));
}

command_bindings::Answer store_dashboard_login(command_bindings::CommandContext& ctx,
                                               const command_bindings::Args& args) {
  const url::Url address = args.get<url::Url>("url");
  auto login = args.get<sm::DashboardLogin>("login");
  auto key = key_of(ctx);
  if (!key) return std::unexpected(key.error());
  // Must be taken before the read and held through the write. If two calls both read a record
  // holding login A, one adding B and the other C, the later write would otherwise leave A and C
  // and lose B.
  std::lock_guard lock(change_mutex());
  auto secrets = sm::get_secrets_from_db(ctx.state.app_db, key->value);
  if (!secrets) return std::unexpected(secrets.error());
  // A login already stored for this address is replaced, not reported as a duplicate.
  secrets->dashboard_logins.insert_or_assign(address.href(), std::move(login));
  auto stored = sm::store_secrets_to_db(ctx.state.app_db, *secrets, key->value);
  if (!stored) return std::unexpected(stored.error());
  return command_bindings::nothing();
}

command_bindings::Answer delete_dashboard_login(command_bindings::CommandContext& ctx,
                                                const command_bindings::Args& args) {
  const url::Url address = args.get<url::Url>("url");
  auto key = key_of(ctx);
  if (!key) return std::unexpected(key.error());
  std::lock_guard lock(change_mutex());
  auto secrets = sm::get_secrets_from_db(ctx.state.app_db, key->value);
  if (!secrets) return std::unexpected(secrets.error());
  // Leaves before the write, so an unknown address gives an error and the stored record is not
  // rewritten.
  if (secrets->dashboard_logins.erase(address.href()) == 0) return std::unexpected(not_found(address));
  auto updated = sm::update_secrets_in_db(ctx.state.app_db, *secrets, key->value);
  if (!updated) return std::unexpected(updated.error());
  return command_bindings::nothing();
}

}  // namespace olv::commands
