/*
 * Verifies minisign signatures with libsodium. verify_update_signature peels off the outer base64
 * layer of the key and the signature, then passes the resulting file texts to the key parser and
 * to minisign_verify, which decode the base64 lines inside them. Each stage stops at the first
 * failure with an error, and success carries no value.
 */
#include "platform/shell/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace olv::shell {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines are views into the given text, which must outlive them. A final newline adds no empty
// line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool ready() {
  // The static runs the initialisation once, even with several threads calling. sodium_init
  // returns 1 when the library was already set up, so only a negative result is a failure.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (!ready()) return std::unexpected("libsodium failed to initialise");
  // Room for the largest possible result: every 4 characters give at most 3 bytes, plus 3 for an
  // incomplete group. 56 characters reserve 45 bytes, and the string is cut to the real length
  // afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium stops at the first foreign character without
  // failing. Comparing that pointer with the end of the text is what rejects trailing characters,
  // a newline included.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected("invalid base64");
  out.resize(len);
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  auto lines = split_lines(text);
  std::erase_if(lines, [](std::string_view l) { return l.empty(); });
  if (lines.empty() || lines.size() > 2) return std::unexpected("invalid minisign public key");
  // The key is the last line whether or not a comment line precedes it.
  auto raw = base64_decode(lines.back());
  // The 42 bytes are a 2-byte algorithm mark, an 8-byte key id and the 32-byte key, hence the
  // offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return std::unexpected("invalid minisign public key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key, std::string_view signature_file,
                                                 std::span<const std::uint8_t> data) {
  if (!ready()) return std::unexpected("libsodium failed to initialise");
  auto lines = split_lines(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected("invalid minisign signature");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The 74 bytes are a 2-byte algorithm mark, an 8-byte key id and a 64-byte signature. This check
  // must come before the fixed offsets are read.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return std::unexpected("invalid minisign signature");
  const bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) return std::unexpected("unsupported minisign signature algorithm");
  // The key id only selects the clearer message for a wrong key; the proof is the signature check
  // below.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected("the signature was made with another key");

  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int rc;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return std::unexpected("signature verification failed");

  // The trusted comment is signed together with the signature itself.
  std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // The signed bytes are the 64 raw signature bytes followed by the comment text without its
  // prefix and line ending, so any other order or extra character makes verification fail.
  std::vector<unsigned char> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0)
    return std::unexpected("trusted comment verification failed");
  return {};
}

std::expected<void, std::string> verify_update_signature(std::string_view pubkey_base64,
                                                         std::string_view signature_base64,
                                                         std::span<const std::uint8_t> data) {
  auto key_text = base64_decode(pubkey_base64);
  if (!key_text) return std::unexpected("invalid update public key");
  auto key = parse_minisign_public_key(*key_text);
  if (!key) return std::unexpected(key.error());
  auto sig_text = base64_decode(signature_base64);
  if (!sig_text) return std::unexpected("invalid update signature");
  return minisign_verify(*key, *sig_text, data);
}

}  // namespace olv::shell
