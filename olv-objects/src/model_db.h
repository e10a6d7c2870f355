#pragma once

// The database value form of a ModelDownloadEntry: its JSON form stored value
// by value, except that the apiKey of an openAICompatibleAPI entry is held
// sealed at rest by the store's ApiKeySealer. A stored key that is still
// plain text is read unchanged.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "olv-objects/src/db_value.h"
#include "olv-objects/src/model.h"

namespace olv::objects {

// Protects API keys at rest with a key the store holds.
class ApiKeySealer {
 public:
  virtual ~ApiKeySealer() = default;
  // The stored text of a key.
  virtual std::string seal(std::string_view api_key) const = 0;
  // None when `stored` is not sealed text (a plain key, read as it is); the
  // key, or an error text when sealed text cannot be opened.
  virtual std::optional<std::expected<std::string, std::string>> open(std::string_view stored) const = 0;
};

// A null sealer stores the key as it is.
json::Value to_db_value(const ModelDownloadEntry& entry, const ApiKeySealer* sealer);
DbResult<ModelDownloadEntry> model_download_entry_from_db_value(const json::Value& value,
                                                                const ApiKeySealer* sealer);

}  // namespace olv::objects
