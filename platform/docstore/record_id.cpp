/*
 * Turns record addresses between their "table:key" text and their two parts, and makes random keys
 * for records that come without one.
 */
#include "platform/docstore/record_id.h"

#include <array>
#include <cstdint>

#include "platform/crypto/random.h"

namespace olv::docstore {

std::optional<RecordId> RecordId::parse(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // For "a:b:c" the colon is at 1: the table is "a", the key "b:c", and to_string gives the same
  // text again.
  return RecordId{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::string RecordId::to_string() const {
  std::string out;
  out.reserve(table.size() + 1 + key.size());
  out.append(table).append(1, ':').append(key);
  return out;
}

std::string generate_key() {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t length = 20;
  std::string key;
  key.reserve(length);
  std::array<std::uint8_t, 32> pool{};
  // 8 of the 256 byte values are refused, so one pool of 32 nearly always gives the 20 characters;
  // otherwise it is filled again.
  while (key.size() < length) {
    crypto::random_bytes(pool);
    for (std::uint8_t byte : pool) {
      // 248 = 4 * 62: dropping the top bytes keeps every character equally likely.
      if (byte >= 248) continue;
      key.push_back(alphabet[byte % alphabet.size()]);
      if (key.size() == length) break;
    }
  }
  return key;
}

}  // namespace olv::docstore
