#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace olv::shell {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Accepts a public-key file (comment line, then key line) or the key line alone.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Checks a signature file (untrusted comment, signature, trusted comment,
// global signature) over `data`: both the plain ("Ed") and the prehashed
// ("ED", BLAKE2b-512) forms, and the trusted comment's own signature.
std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key, std::string_view signature_file,
                                                 std::span<const std::uint8_t> data);

// The update feed's form: the public key and the signature are each the base64
// text of the whole minisign file.
std::expected<void, std::string> verify_update_signature(std::string_view pubkey_base64,
                                                         std::string_view signature_base64,
                                                         std::span<const std::uint8_t> data);

// Standard base64 (with padding); nothing on malformed input.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace olv::shell
