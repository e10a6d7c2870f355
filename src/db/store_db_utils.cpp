/*
 * Splits text ids into table and key, and makes new ids from random bytes.
 */
#include "src/db/store_db_utils.h"

#include <array>
#include <cstdint>

#include "platform/crypto/random.h"

namespace olv::db {

docstore::RecordId parse_record_id(std::string_view text, std::string_view default_table) {
  const std::string_view trimmed = trim_white_space(text);
  const auto colon = trimmed.find(':');
  // "a:b:c" gives table a and key b:c. ":k1" and "thread:" fail the test and become whole keys of
  // the default table, colon included.
  if (colon != std::string_view::npos && colon > 0 && colon + 1 < trimmed.size()) {
    return docstore::RecordId{std::string(trimmed.substr(0, colon)), std::string(trimmed.substr(colon + 1))};
  }
  return docstore::RecordId{std::string(default_table), std::string(trimmed)};
}

docstore::RecordId new_record_id(std::string_view table) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t length = 16;
  // 62 * 2^26: words at or above it would make the top six bits exceed 61.
  constexpr std::uint32_t bound = 0xF8000000u;
  std::string key;
  key.reserve(length);
  std::array<std::uint8_t, 4 * length> pool{};
  // Starting at the end makes the first round fill the pool. Its 64 bytes give 16 words, enough
  // unless one is rejected, in which case it is refilled.
  std::size_t used = pool.size();
  while (key.size() < length) {
    if (used == pool.size()) {
      crypto::random_bytes(pool);
      used = 0;
    }
    const std::uint32_t word = static_cast<std::uint32_t>(pool[used]) << 24 |
                               static_cast<std::uint32_t>(pool[used + 1]) << 16 |
                               static_cast<std::uint32_t>(pool[used + 2]) << 8 | pool[used + 3];
    used += 4;
    // The top six bits range over 0 to 63, but the alphabet has 62 characters. Dropping 62 and 63
    // keeps every character equally likely and the index in range.
    if (word >= bound) continue;
    key.push_back(alphabet[word >> 26]);
  }
  return docstore::RecordId{std::string(table), std::move(key)};
}

const std::string& record_key_string(const docstore::RecordId& id) { return id.key; }

}  // namespace olv::db
