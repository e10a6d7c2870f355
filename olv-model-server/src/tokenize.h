#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace olv::model_server {

// The body of POST "/tokenize".
struct TokenizeRequest {
  std::string content;
  bool add_special = false;
  bool with_pieces = false;

  // Compact JSON; the flags appear only when true: {"content":"Hello"}.
  std::string to_json() const;
};

// A token's text: a string, or bytes when it is not valid text on its own.
using TokenPiece = std::variant<std::string, std::vector<std::uint8_t>>;

struct TokenIdWithPiece {
  std::uint32_t id = 0;
  TokenPiece piece;
};

// A bare token id, or an id with its piece.
using TokenOutput = std::variant<std::uint32_t, TokenIdWithPiece>;

struct TokenizeResponse {
  std::vector<TokenOutput> tokens;

  // The reply of "/tokenize"; other members are ignored.
  static std::expected<TokenizeResponse, std::string> from_json(std::string_view text);
};

}  // namespace olv::model_server
