#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace olv::docstore {

// A record's address: table and key. Its text form is "table:key"; documents read
// from the store carry it under "id", and record ids stored inside documents are
// kept in this text form.
struct RecordId {
  std::string table;
  std::string key;

  // Splits at the first ':'; the key keeps any further colons. Text without a
  // colon is no record id. Neither part is trimmed or checked (either may be empty).
  static std::optional<RecordId> parse(std::string_view text);
  std::string to_string() const;

  friend bool operator==(const RecordId&, const RecordId&) = default;
};

// A fresh random key of 20 characters from [A-Za-z0-9], for records created without one.
std::string generate_key();

}  // namespace olv::docstore
