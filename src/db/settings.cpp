/*
 * Loads and stores the settings as one record under a fixed table and key, wrapped in a struct
 * with a single member. Both directions pass the record through the same reader, so storing also
 * checks that what the database returned can be read.
 */
#include "src/db/settings.h"

#include "platform/json/write.h"

namespace olv::db {
namespace {

constexpr std::string_view kTable = "settings";
constexpr std::string_view kKey = "settings";

std::expected<Settings, std::string> read_record(const docstore::Document& record) {
  auto settings = json::read<Settings>(record);
  if (!settings) return std::unexpected(settings.error().message());
  return std::move(*settings);
}

}  // namespace

OLV_JSON_FIELDS_IO(Settings)

std::expected<json::Value, std::string> load_settings(const docstore::Session& db) {
  auto record = db.table(kTable).get(kKey);
  if (!record) {
    // The table appears with its first write, so a missing one means nothing is stored yet.
    if (record.error().code == docstore::ErrorCode::table_missing) return json::Value(nullptr);
    return std::unexpected(record.error().message);
  }
  if (!*record) return json::Value(nullptr);
  auto settings = read_record(**record);
  if (!settings) return std::unexpected(settings.error());
  return std::move(settings->json);
}

std::expected<void, std::string> store_settings(const docstore::Session& db, json::Value value) {
  auto written = db.table(kTable).upsert(kKey, write_json(Settings{std::move(value)}));
  if (!written) return std::unexpected(written.error().message);
  // The write has already happened here, so an error does not mean the old record is still in
  // place.
  if (auto settings = read_record(*written); !settings) return std::unexpected(settings.error());
  return {};
}

}  // namespace olv::db
