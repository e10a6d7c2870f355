#include "document-page-renderer/quillet/xls_decrypt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "document-page-renderer/quillet/workbook.h"
#include "document-page-renderer/quillet/xls_records.h"
#include "platform/crypto/legacy.h"

namespace quillet::sheets::biff {
namespace {

using olv::crypto::Bytes;
using olv::crypto::ByteView;

constexpr std::string_view kDefaultPassword = "VelvetSweatshop";

// The RC4 keys take the password as UTF-16LE.
Bytes utf16_password() {
  Bytes out;
  for (char c : kDefaultPassword) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// Records whose bodies stay in the clear: BOF, FILEPASS, USREXCL, FILELOCK,
// INTERFACEHDR, RRDINFO, RRDHEAD. A BOUNDSHEET keeps its first four bytes,
// the sheet's offset, in the clear.
bool in_clear(std::uint16_t type) {
  switch (type) {
    case kBof:
    case kFilepass:
    case 0x0194:
    case 0x0195:
    case 0x00E1:
    case 0x0196:
    case 0x0138: return true;
  }
  return false;
}

// Turns every encrypted record body after `from` through
// cipher.apply(offset, bytes, count, body size).
template <class Cipher>
void decrypt_records(std::string& stream, std::size_t from, Cipher& cipher) {
  auto data = reinterpret_cast<unsigned char*>(stream.data());
  Records recs(stream, from);
  while (auto r = recs.next()) {
    if (in_clear(r->type)) continue;
    const std::size_t clear = r->type == kBoundsheet ? std::min<std::size_t>(4, r->body.size()) : 0;
    cipher.apply(r->offset + clear, data + r->offset + clear, r->body.size() - clear, r->body.size());
  }
}

// RC4 keyed afresh for every 1024 bytes of the stream by the block's number;
// the key stream runs over the bytes left in the clear too.
template <class KeyOf>
class Rc4Blocks {
 public:
  explicit Rc4Blocks(KeyOf key_of) : key_of_(std::move(key_of)) {}

  void apply(std::size_t offset, unsigned char* p, std::size_t n, std::size_t) {
    while (n > 0) {
      const std::size_t block = offset / kBlock;
      if (!rc4_ || block != block_) {
        rc4_.emplace(key_of_(static_cast<std::uint32_t>(block)));
        block_ = block;
        at_ = block * kBlock;
      }
      rc4_->skip(offset - at_);
      const std::size_t k = std::min(n, (block + 1) * kBlock - offset);
      rc4_->apply(p, k);
      offset += k;
      p += k;
      n -= k;
      at_ = offset;
    }
  }

 private:
  static constexpr std::size_t kBlock = 1024;
  KeyOf key_of_;
  std::optional<olv::crypto::Rc4> rc4_;
  std::size_t block_ = 0, at_ = 0;
};

template <class KeyOf>
Rc4Blocks<KeyOf> rc4_blocks(KeyOf key_of) {
  return Rc4Blocks<KeyOf>(std::move(key_of));
}

void append_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Whether the verifier and its hash, decrypted in one run of block 0's key
// stream, match: the password is the one the file was saved with.
template <class Hash>
bool verifies(ByteView block0_key, const unsigned char* sealed, std::size_t verifier_size, std::size_t hash_size,
              Hash hash) {
  Bytes plain(sealed, sealed + verifier_size + hash_size);
  olv::crypto::Rc4(block0_key).apply(plain.data(), plain.size());
  const auto digest = hash(ByteView(plain.data(), verifier_size));
  return digest.size() >= hash_size && std::equal(plain.begin() + verifier_size, plain.end(), digest.begin());
}

// RC4 (version 1.1): MD5 of the password cut to 40 bits, mixed sixteen
// times with the salt and cut again; each block's key is the MD5 of that and
// the block number.
bool open_rc4(std::string& stream, std::size_t from, std::string_view info) {
  if (info.size() < 48) return false;
  auto p = bytes(info);
  const auto h0 = olv::crypto::md5(utf16_password());
  Bytes mixed;
  for (int i = 0; i < 16; ++i) {
    mixed.insert(mixed.end(), h0.begin(), h0.begin() + 5);
    mixed.insert(mixed.end(), p, p + 16);
  }
  const auto h1 = olv::crypto::md5(mixed);
  const Bytes truncated(h1.begin(), h1.begin() + 5);
  auto key_of = [truncated](std::uint32_t block) {
    Bytes in = truncated;
    append_u32(in, block);
    return olv::crypto::md5(in);
  };
  const auto key0 = key_of(0);
  if (!verifies(key0, p + 16, 16, 16, [](ByteView v) { return olv::crypto::md5(v); })) return false;
  auto cipher = rc4_blocks(key_of);
  decrypt_records(stream, from, cipher);
  return true;
}

// RC4 through CryptoAPI: SHA-1 of salt and password, then of that and the
// block number, cut to the key size; a 40-bit key is padded with zeros to
// 128 bits.
bool open_cryptoapi(std::string& stream, std::size_t from, std::string_view info) {
  if (info.size() < 12) return false;
  auto p = bytes(info);
  const std::uint32_t header_size = read_u32(p + 4);
  if (header_size < 32 || header_size > info.size() - 8 || info.size() - 8 - header_size < 60) return false;
  const unsigned char* header = p + 8;
  const std::uint32_t alg = read_u32(header + 8), hash_alg = read_u32(header + 12);
  std::uint32_t key_bits = read_u32(header + 16);
  if (key_bits == 0) key_bits = 40;
  if ((alg != 0 && alg != 0x6801) || (hash_alg != 0 && hash_alg != 0x8004) || key_bits < 40 || key_bits > 128 ||
      key_bits % 8 != 0)
    return false;
  const unsigned char* verifier = header + header_size;
  if (read_u32(verifier) != 16 || read_u32(verifier + 36) != 20) return false;
  Bytes seed(verifier + 4, verifier + 20);
  const Bytes password = utf16_password();
  seed.insert(seed.end(), password.begin(), password.end());
  const auto h0 = olv::crypto::sha1(seed);
  auto key_of = [h0, key_bits](std::uint32_t block) {
    Bytes in(h0.begin(), h0.end());
    append_u32(in, block);
    const auto h = olv::crypto::sha1(in);
    Bytes key(h.begin(), h.begin() + key_bits / 8);
    if (key_bits == 40) key.resize(16, 0);
    return key;
  };
  const Bytes key0 = key_of(0);
  Bytes sealed(verifier + 20, verifier + 36);
  sealed.insert(sealed.end(), verifier + 40, verifier + 60);
  if (!verifies(key0, sealed.data(), 16, 20, [](ByteView v) { return olv::crypto::sha1(v); })) return false;
  auto cipher = rc4_blocks(key_of);
  decrypt_records(stream, from, cipher);
  return true;
}

// XOR obfuscation: a 16-bit key and verifier from the password (at most 15
// one-byte characters), an array of 16 bytes from both; each byte is XORed
// with the array's entry at its offset plus its record's size, then rotated.
constexpr std::array<std::uint16_t, 15> kInitialCode = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E,
                                                        0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
constexpr std::array<std::uint16_t, 105> kXorMatrix = {
    0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF, 0x2BBF,
    0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40,
    0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A,
    0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0,
    0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10,
    0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C,
    0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC,
    0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4};
constexpr std::uint8_t kPadFirst = 0xBB;  // the pad bytes fill what a password shorter than 15 leaves

std::uint16_t xor_key(std::string_view pw) {
  std::uint16_t key = kInitialCode[pw.size() - 1];
  std::size_t element = kXorMatrix.size();
  for (auto it = pw.rbegin(); it != pw.rend(); ++it) {
    unsigned ch = static_cast<unsigned char>(*it);
    for (int bit = 0; bit < 7; ++bit, ch <<= 1) {
      --element;
      if (ch & 0x40) key ^= kXorMatrix[element];
    }
  }
  return key;
}

std::uint16_t xor_verifier(std::string_view pw) {
  std::uint16_t v = 0;
  auto step = [&v](unsigned char byte) {
    v = static_cast<std::uint16_t>((((v >> 14) & 1) | ((v << 1) & 0x7FFF)) ^ byte);
  };
  for (auto it = pw.rbegin(); it != pw.rend(); ++it) step(static_cast<unsigned char>(*it));
  step(static_cast<unsigned char>(pw.size()));
  return v ^ 0xCE4B;
}

// The array of the default password: its 15 characters leave the array's
// last byte to the first pad byte, and nothing to pad after them.
class XorObfuscation {
 public:
  XorObfuscation() {
    static_assert(kDefaultPassword.size() == 15);
    const std::string_view pw = kDefaultPassword;
    const std::uint16_t key = xor_key(pw);
    const std::uint8_t hi = key >> 8, lo = key & 0xFF;
    auto mixed = [](std::uint8_t a, std::uint8_t b) {
      const std::uint8_t v = a ^ b;
      return static_cast<std::uint8_t>(v >> 1 | v << 7);
    };
    array_[15] = mixed(kPadFirst, hi);
    for (std::size_t i = 0; i < 15; ++i) array_[i] = mixed(static_cast<std::uint8_t>(pw[i]), i % 2 ? hi : lo);
  }

  void apply(std::size_t offset, unsigned char* p, std::size_t n, std::size_t size) const {
    std::size_t index = (offset + size) % 16;
    for (std::size_t k = 0; k < n; ++k, index = (index + 1) % 16) {
      const std::uint8_t v = p[k] ^ array_[index];
      p[k] = static_cast<unsigned char>(v >> 5 | v << 3);
    }
  }

 private:
  std::array<std::uint8_t, 16> array_{};
};

bool open_xor(std::string& stream, std::size_t from, std::uint16_t verifier) {
  if (verifier != xor_verifier(kDefaultPassword)) return false;
  XorObfuscation cipher;
  decrypt_records(stream, from, cipher);
  return true;
}

}  // namespace

Encryption decrypt_default(std::string& stream, bool biff8) {
  Records recs(stream);
  std::optional<Record> filepass;
  while (auto r = recs.next()) {
    if (r->type == kEof) break;
    if (r->type == kFilepass) {
      filepass = r;
      break;
    }
  }
  if (!filepass) return Encryption::none;
  const std::string_view body = filepass->body;
  const std::size_t from = filepass->offset + body.size();
  auto p = bytes(body);
  bool opened = false;
  if (!biff8) {
    opened = body.size() >= 4 && open_xor(stream, from, u16(p + 2));
  } else if (body.size() >= 6 && u16(p) == 0) {
    opened = open_xor(stream, from, u16(p + 4));
  } else if (body.size() >= 6 && u16(p) == 1) {
    const std::uint16_t major = u16(p + 2), minor = u16(p + 4);
    if (major == 1 && minor == 1) opened = open_rc4(stream, from, body.substr(6));
    else if (major >= 2 && major <= 4 && minor == 2) opened = open_cryptoapi(stream, from, body.substr(6));
  }
  return opened ? Encryption::opened : Encryption::protected_;
}

}  // namespace quillet::sheets::biff
