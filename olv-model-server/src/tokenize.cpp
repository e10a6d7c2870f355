/*
 * Writes the tokenize request as JSON and reads the reply into typed tokens. Parsing runs with a
 * callback that watches for repeated keys; the finished document is then checked from the outside
 * in, and each element goes through read_output. The first problem found is returned as a message,
 * and no partial token list is handed out.
 */
#include "olv-model-server/src/tokenize.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>

namespace olv::model_server {
namespace {

using json = nlohmann::json;

// Accepts whole numbers from 0 to 4294967295; -1, 1.0 and 4294967296 give nullopt.
std::optional<std::uint32_t> as_u32(const json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  auto n = value.get<std::uint64_t>();
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::optional<TokenPiece> read_piece(const json& value) {
  if (value.is_string()) return TokenPiece{value.get<std::string>()};
  if (!value.is_array()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (const json& element : value) {
    // A single element that is not a whole number from 0 to 255 rejects the piece; an empty array
    // is a valid, empty byte piece.
    if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
  }
  return TokenPiece{std::move(bytes)};
}

std::optional<TokenOutput> read_output(const json& value) {
  if (auto id = as_u32(value)) return TokenOutput{*id};
  // The keys are checked first because operator[] on a const object requires the key to exist.
  if (!value.is_object() || !value.contains("id") || !value.contains("piece")) return std::nullopt;
  auto id = as_u32(value["id"]);
  auto piece = read_piece(value["piece"]);
  if (!id || !piece) return std::nullopt;
  return TokenOutput{TokenIdWithPiece{*id, std::move(*piece)}};
}

}  // namespace

std::string TokenizeRequest::to_json() const {
  // dump() adds the quotes and escapes, and throws if content is not valid UTF-8.
  std::string out = "{\"content\":" + json(content).dump();
  if (add_special) out += ",\"add_special\":true";
  if (with_pieces) out += ",\"with_pieces\":true";
  return out + "}";
}

std::expected<TokenizeResponse, std::string> TokenizeResponse::from_json(std::string_view text) {
  // The reader keeps the last of repeated keys; a repeated field of ours is
  // refused, so note the keys of every object as they are parsed.
  std::vector<std::set<std::string>> keys;
  // Keeps the first repeated field name; it is reported only after parsing, once the text has
  // proved to be valid JSON.
  std::string duplicate;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: keys.emplace_back(); break;
      case json::parse_event_t::object_end: keys.pop_back(); break;
      case json::parse_event_t::key: {
        auto name = parsed.get<std::string>();
        bool ours = name == "tokens" || name == "id" || name == "piece";
        // The innermost object's set takes every key, but only our three names count as faults, at
        // any depth. {"id":1,"id":2} is caught, while an id in each of two sibling objects is
        // fine, as each object has its own set.
        if (!keys.empty() && !keys.back().insert(name).second && ours && duplicate.empty()) duplicate = name;
        break;
      }
      default: break;
    }
    // Returning false would drop the value from the document.
    return true;
  };
  // The last argument turns exceptions off; malformed text yields a discarded value instead.
  json document = json::parse(text, watch, false);
  if (document.is_discarded()) return std::unexpected("invalid JSON in reply");
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
  if (!document.is_object()) return std::unexpected("invalid type: expected struct TokenizeResponse");
  auto tokens = document.find("tokens");
  if (tokens == document.end()) return std::unexpected("missing field `tokens`");
  if (!tokens->is_array()) return std::unexpected("invalid type: expected a sequence");
  TokenizeResponse response;
  // One unreadable element refuses the whole reply; an empty array gives an empty token list.
  for (const json& element : *tokens) {
    auto output = read_output(element);
    if (!output) return std::unexpected("data did not match any variant of untagged enum TokenOutput");
    response.tokens.push_back(std::move(*output));
  }
  return response;
}

}  // namespace olv::model_server
