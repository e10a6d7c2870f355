/*
 * Turns the login map into sealed bytes and back. `wrap` encodes and then seals; `unwrap` opens
 * and then decodes, and both overwrite their key copy and the plaintext buffer on the way out. The
 * plaintext has no field tags, so the decoder must read its fields in exactly the order the
 * encoder writes them, with one `Reader` carrying the position from field to field.
 */
#include "src/secrets_manager/secrets.h"

#include <string.h>

#include <optional>
#include <string_view>

#include "platform/url/url.h"
#include "platform/url/utf8.h"

namespace olv::secrets_manager {
namespace {

// The caller's copy of the key, wiped when the operation ends.
class KeyCopy {
 public:
  explicit KeyCopy(const crypto::AeadKey& key) : key_(key) {}
  // `explicit_bzero` is used because the compiler may drop a plain memset on an object that is
  // about to go away.
  ~KeyCopy() { explicit_bzero(key_.data(), key_.size()); }
  KeyCopy(const KeyCopy&) = delete;
  KeyCopy& operator=(const KeyCopy&) = delete;
  const crypto::AeadKey& get() const { return key_; }

 private:
  crypto::AeadKey key_;
};

// Writes seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes
// AC 02.
void put_varint(crypto::Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_text(crypto::Bytes& out, std::string_view text) {
  put_varint(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

class Reader {
 public:
  explicit Reader(crypto::ByteView bytes) : bytes_(bytes) {}

  std::expected<std::uint64_t, std::string> varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ >= bytes_.size()) return std::unexpected(std::string("unexpected end of input"));
      const std::uint8_t b = bytes_[pos_++];
      // Nine bytes carry 63 bits, so the tenth has room for one more; anything above 1 would
      // overflow.
      if (i == 9 && b > 1) return std::unexpected(std::string("varint does not fit in 64 bits"));
      // The cast has to come before the shift, which reaches 63 bits. AC 02 reads as 44 + (2 << 7)
      // = 300.
      value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return value;
    }
    return std::unexpected(std::string("varint longer than ten bytes"));
  }

  std::expected<std::string, std::string> text() {
    auto length = varint();
    if (!length) return std::unexpected(length.error());
    // The stored length is checked against what is left before anything is
    // reserved.
    if (*length > bytes_.size() - pos_) return std::unexpected(std::string("unexpected end of input"));
    std::string out(reinterpret_cast<const char*>(bytes_.data() + pos_), static_cast<std::size_t>(*length));
    pos_ += static_cast<std::size_t>(*length);
    // Sanitizing changes invalid sequences, so any difference from the original means the text was
    // not valid UTF-8.
    if (url::sanitize_utf8(out) != out) return std::unexpected(std::string("invalid UTF-8 in text"));
    return out;
  }

 private:
  crypto::ByteView bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

OLV_JSON_FIELDS_IO(DashboardLogin)
OLV_JSON_FIELDS_IO(Secrets)

crypto::Bytes encode_plaintext(const Secrets& secrets) {
  crypto::Bytes out;
  put_varint(out, secrets.dashboard_logins.size());
  // The map iterates in key order, so equal bundles give equal plaintext.
  for (const auto& [address, login] : secrets.dashboard_logins) {
    put_text(out, address);
    put_text(out, login.username);
    put_text(out, login.password);
  }
  return out;
}

std::expected<Secrets, std::string> decode_plaintext(crypto::ByteView bytes) {
  Reader reader(bytes);
  auto count = reader.varint();
  if (!count) return std::unexpected(count.error());
  Secrets secrets;
  // Nothing is reserved from the count. Each login takes at least three length bytes, so a count
  // that is too large ends in a read error once the input runs out.
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto address = reader.text();
    if (!address) return std::unexpected(address.error());
    auto parsed = url::parse(*address);
    if (!parsed) return std::unexpected(std::string(parsed.error().message()));
    auto username = reader.text();
    if (!username) return std::unexpected(username.error());
    auto password = reader.text();
    if (!password) return std::unexpected(password.error());
    // The key is the parsed address's serialisation, not the stored text, so two spellings of one
    // address meet here and the later login wins.
    secrets.dashboard_logins.insert_or_assign(parsed->href(),
                                              DashboardLogin{std::move(*username), std::move(*password)});
  }
  return secrets;
}

std::expected<crypto::Bytes, std::string> wrap(const Secrets& secrets, const crypto::AeadKey& key) {
  const KeyCopy copy(key);
  crypto::Bytes plaintext = encode_plaintext(secrets);
  crypto::Bytes sealed = crypto::aead_seal(copy.get(), plaintext);
  explicit_bzero(plaintext.data(), plaintext.size());
  return sealed;
}

std::expected<Secrets, std::string> unwrap(crypto::ByteView sealed, const crypto::AeadKey& key) {
  // The nonce stands in front of the ciphertext, so anything shorter cannot be a bundle and gets
  // its own error text.
  if (sealed.size() < crypto::kAeadNonceSize) return std::unexpected(std::string("ciphertext too short"));
  const KeyCopy copy(key);
  std::optional<crypto::Bytes> plaintext = crypto::aead_open(copy.get(), sealed);
  // A wrong key and altered bytes look the same here, since the authentication tag fails for both.
  if (!plaintext) return std::unexpected(std::string("decryption error: aead::Error"));
  auto secrets = decode_plaintext(*plaintext);
  // This has to wait for the decoder, which reads from this buffer; the decoded strings are copies
  // of their own. A decoding error is returned only after the wipe as well.
  explicit_bzero(plaintext->data(), plaintext->size());
  return secrets;
}

}  // namespace olv::secrets_manager
