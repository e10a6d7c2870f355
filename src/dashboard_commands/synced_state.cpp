#include "src/dashboard_commands/synced_state.h"

#include "platform/crypto/hex.h"
#include "platform/log/log.h"
#include "src/command_bindings/describe.h"
#include "src/high_level_objects/views_text.h"

namespace olv::dashboard_commands {

namespace {

constexpr std::string_view kSealedPrefix = "sealed:v1:";
constexpr std::string_view kAad = "dashboard_synced_state.apiKey";

crypto::ByteView bytes_of(std::string_view s) {
  return crypto::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The record's compact text; the stored form leaves out an id it lacks and
// seals keys through `rewrite`.
std::string row_text(const DashboardSyncedState& s, bool stored, const high_level_objects::ApiKeyRewrite* rewrite) {
  std::string out;
  out.reserve(1 << 16);
  if (rewrite) {
    const json::TextRewrite keys{high_level_objects::kApiKeyMember, *rewrite};
    json::append_text(out, s, &keys);
  } else {
    json::append_text(out, s);
  }
  // "id" is the first member, written as null when there is none.
  constexpr std::string_view kNoId = "\"id\":null,";
  if (stored && !s.id) out.erase(1, kNoId.size());
  return out;
}

}  // namespace

OLV_JSON_FIELDS_IO(AutoInstalledDashboardExtension)
OLV_JSON_FIELDS_IO(DashboardSyncedState)

std::string to_text(const DashboardSyncedState& s) { return row_text(s, false, nullptr); }

std::string to_stored(const DashboardSyncedState& s, const crypto::AeadKey& key) {
  const high_level_objects::ApiKeyRewrite seal = [&](std::string_view text) {
    const auto sealed = crypto::aead_seal(key, bytes_of(text), bytes_of(kAad));
    return std::string(kSealedPrefix) + crypto::to_hex(sealed);
  };
  return row_text(s, true, &seal);
}

std::expected<DashboardSyncedState, std::string> from_stored(json::Node row, const crypto::AeadKey& key) {
  auto state = json::read<DashboardSyncedState>(row);
  if (!state) return std::unexpected(state.error().message());
  high_level_objects::rewrite_api_keys(state->state, [&](std::string_view stored) {
    if (!stored.starts_with(kSealedPrefix)) return std::string(stored);  // a plain key reads as it is
    auto raw = crypto::from_hex(stored.substr(kSealedPrefix.size()));
    std::optional<crypto::Bytes> opened;
    if (raw) opened = crypto::aead_open(key, *raw, bytes_of(kAad));
    if (!opened) {
      log::warn("dashboard_commands::synced_state", "a stored dashboard API key could not be opened; it reads as empty");
      return std::string();
    }
    return std::string(opened->begin(), opened->end());
  });
  return std::move(*state);
}

void describe_synced_state_types(command_bindings::Table& t) {
  constexpr std::string_view kModule = "olv::dashboard_commands::get_and_sync_dashboard";
  command_bindings::describe<DashboardSyncedState>(t, " Snapshot of a dashboard and its synced high-level resources.",
                                                   kModule);
  command_bindings::describe<AutoInstalledDashboardExtension>(t, "", kModule);
}

}  // namespace olv::dashboard_commands
