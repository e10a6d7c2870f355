#include "olv-objects/src/model_db.h"

namespace olv::objects {
namespace {

constexpr std::string_view kApiVariant = "openAICompatibleAPI";

}  // namespace

json::Value to_db_value(const ModelDownloadEntry& entry, const ApiKeySealer* sealer) {
  json::Value out = json::Value(write_json(entry));
  if (const auto* api = std::get_if<OpenAICompatibleAPI>(&entry.source); api && sealer) {
    out[std::string(kApiVariant)]["apiKey"] = sealer->seal(api->api_key);
  }
  return out;
}

DbResult<ModelDownloadEntry> model_download_entry_from_db_value(const json::Value& value,
                                                                const ApiKeySealer* sealer) {
  const json::Value* source = &value;
  json::Value opened;
  if (sealer && value.is_object() && value.size() == 1 && value.contains(kApiVariant)) {
    const json::Value& body = value.at(std::string(kApiVariant));
    if (body.is_object() && body.contains("apiKey") && body.at("apiKey").is_string()) {
      if (auto key = sealer->open(body.at("apiKey").get_ref<const std::string&>())) {
        if (!*key) return std::unexpected(DbError{DbError::Kind::internal, key->error()});
        opened = value;
        opened[std::string(kApiVariant)]["apiKey"] = std::move(**key);
        source = &opened;
      }
    }
  }
  auto entry = json::read<ModelDownloadEntry>(*source);
  if (!entry) return std::unexpected(DbError{DbError::Kind::internal, entry.error().message()});
  return std::move(*entry);
}

}  // namespace olv::objects
