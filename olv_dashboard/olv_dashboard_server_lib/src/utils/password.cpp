/*
 * Hashes passwords with Argon2id into self-describing "$argon2id$..." strings, checks passwords
 * against such strings, and draws random account codes. A stored string passes two readers:
 * parse_phc checks the general form, then decode_stored applies the stricter Argon2 layout and
 * extracts the numbers. Hashing and verifying both fill an Argon2 context through context_for and
 * run it while holding a HashTurn. That shared semaphore bounds how many computations, and so how
 * much memory, are active at once.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/password.h"

#include <argon2.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <semaphore>
#include <vector>

#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"
#include "platform/os/cpu_cores.h"

namespace olv::dashboard_server::utils {

namespace {

// These costs apply to new hashes only. Verification takes the costs from the stored string, so
// changing them here leaves existing hashes verifiable.
constexpr std::uint32_t kTimeCost = 2;
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltLength = 16;
constexpr std::size_t kHashLength = 32;

bool is_b64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Each hash takes 19 MiB. At most one hash a core runs at a time, the
// others wait their turn; and each one's memory is mapped for it alone and
// unmapped after, so a burst of logins leaves nothing behind in the
// allocator.
std::counting_semaphore<>& hash_turns() {
  // Allocated once and never deleted, so the semaphore stays usable for threads that still hash
  // while static objects are being destroyed.
  static auto* turns = new std::counting_semaphore<>(static_cast<std::ptrdiff_t>(os::usable_cores()));
  return *turns;
}

// Holds one turn for its scope and gives it back on every way out. Copying is disabled because a
// copy would release a turn it never acquired.
class HashTurn {
 public:
  HashTurn() { hash_turns().acquire(); }
  ~HashTurn() { hash_turns().release(); }
  HashTurn(const HashTurn&) = delete;
  HashTurn& operator=(const HashTurn&) = delete;
};

// Allocation callback for Argon2. A failed mapping is reported as null plus an error code, so the
// library gives up with that code before it touches the memory.
int map_hash_memory(std::uint8_t** memory, std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *memory = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  return *memory ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void unmap_hash_memory(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, bytes); }

// The context only points at the password, whose bytes must outlive the hash call. The const_cast
// holds because the default flags do not ask Argon2 to wipe the password. Callers compare the size
// with ARGON2_MAX_PWD_LENGTH before running the context, since pwdlen has only 32 bits.
argon2_context context_for(std::string_view password) {
  argon2_context ctx{};
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.allocate_cbk = &map_hash_memory;
  ctx.free_cbk = &unmap_hash_memory;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return ctx;
}

std::string b64_unpadded(const std::uint8_t* data, std::size_t size) {
  std::string out = crypto::base64_encode(crypto::ByteView(data, size));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// The stored string, read as the Argon2 library reads it: "$<type>",
// optionally "$v=<version>" (else 0x10), "$m=<m>,t=<t>,p=<p>", then the salt
// and the hash in unpadded base64 with their unused bits zero; decimals
// without leading zeros and within 32 bits. Anything else does not decode.
struct StoredHash {
  // Stays at 0x10 when the string has no "$v=" field.
  std::uint32_t version = ARGON2_VERSION_10;
  std::uint32_t m = 0, t = 0, p = 0;
  std::vector<std::uint8_t> salt, hash;
};

// Consumes the prefix only on a match, so a failed attempt leaves the text in place for the next
// alternative.
bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

bool take_decimal(std::string_view& text, std::uint32_t& out) {
  std::size_t n = 0;
  std::uint64_t value = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[n] - '0');
    // Checked after every digit, so the 64-bit value cannot overflow however long the digit run
    // is: 4294967295 passes, 4294967296 does not.
    if (value > UINT32_MAX) return false;
    ++n;
  }
  // Refuses an empty number and leading zeros: "0" is accepted, "007" is not.
  if (n == 0 || (text[0] == '0' && n > 1)) return false;
  out = static_cast<std::uint32_t>(value);
  text.remove_prefix(n);
  return true;
}

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Reads up to the first character outside the alphabet, normally the next '$', and leaves that for
// the caller. An empty run succeeds with no bytes.
bool take_b64(std::string_view& text, std::vector<std::uint8_t>& out) {
  std::uint32_t acc = 0;
  unsigned bits = 0;
  std::size_t n = 0;
  for (; n < text.size(); ++n) {
    const int d = b64_value(text[n]);
    if (d < 0) break;
    acc = ((acc << 6) | static_cast<std::uint32_t>(d)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // Six bits left over mean a stray last symbol. Otherwise the 2 or 4 spare bits must be zero: a
  // 22-symbol salt holds 132 bits, which is 16 bytes and 4 spare bits.
  if (bits > 4 || (acc & ((1u << bits) - 1)) != 0) return false;
  text.remove_prefix(n);
  return true;
}

bool decode_stored(std::string_view text, std::string_view type, StoredHash& out) {
  if (!take(text, "$") || !take(text, type)) return false;
  // Without "$v=" the first take fails, the condition is false and the default version stands;
  // with it, a bad number ends the decoding.
  if (take(text, "$v=") && !take_decimal(text, out.version)) return false;
  // Each step consumes what it matched, so the chain must keep the field order of the string. The
  // final check refuses trailing text.
  return take(text, "$m=") && take_decimal(text, out.m) && take(text, ",t=") && take_decimal(text, out.t) &&
         take(text, ",p=") && take_decimal(text, out.p) && take(text, "$") && take_b64(text, out.salt) &&
         take(text, "$") && take_b64(text, out.hash) && text.empty();
}

// Keeps empty fields and returns at least one part even for empty text, so parse_phc may read
// parts[0] unconditionally. The parts are views into the text.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Checks form only: up to ten digits, as many as the largest 32-bit number has. The range is
// checked later, by take_decimal.
bool is_decimal(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Accepts empty text, which is why parse_phc tests for emptiness separately.
bool is_b64(std::string_view text) {
  if (text.size() % 4 == 1) return false;
  for (char c : text) {
    if (!is_b64_char(c)) return false;
  }
  return true;
}

}  // namespace

StatusOr<std::string> hash_password(std::string_view password) {
  std::array<std::uint8_t, kSaltLength> salt{};
  // A fresh salt for each call makes two hashes of the same password differ, so stored strings
  // cannot be compared with each other.
  crypto::random_bytes(salt);
  std::array<std::uint8_t, kHashLength> hash{};
  argon2_context ctx = context_for(password);
  ctx.out = hash.data();
  ctx.outlen = kHashLength;
  ctx.salt = salt.data();
  ctx.saltlen = kSaltLength;
  ctx.t_cost = kTimeCost;
  ctx.m_cost = kMemoryKiB;
  ctx.lanes = ctx.threads = kLanes;
  ctx.version = ARGON2_VERSION_13;
  // Starts as the too-long error, so a password that skips the hashing below is reported through
  // the same failure path.
  int rc = ARGON2_PWD_TOO_LONG;
  if (password.size() <= ARGON2_MAX_PWD_LENGTH) {
    // The turn covers the computation alone and is released before the result is encoded.
    HashTurn turn;
    rc = argon2id_ctx(&ctx);
  }
  if (rc != ARGON2_OK) {
    return fail(StatusCode::Internal, std::string("hash_password_error: ") + argon2_error_message(rc));
  }
  // The literal v=19 is ARGON2_VERSION_13 (0x13) in decimal and must change together with
  // ctx.version, or the string could no longer be verified.
  return "$argon2id$v=19$m=" + std::to_string(kMemoryKiB) + ",t=" + std::to_string(kTimeCost) +
         ",p=" + std::to_string(kLanes) + "$" + b64_unpadded(salt.data(), salt.size()) + "$" +
         b64_unpadded(hash.data(), hash.size());
}

// $<id>[$v=<version>][$<name>=<value>(,<name>=<value>)*][$<salt>[$<hash>]]
std::expected<void, std::string> parse_phc(std::string_view stored) {
  if (stored.empty() || stored.front() != '$') return std::unexpected("password hash string missing field");
  const auto parts = split(stored.substr(1), '$');
  // The index moves on only when an optional field is recognised.
  // "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>" splits into five parts and ends with i = 5.
  std::size_t i = 0;
  const std::string_view id = parts[i++];
  if (id.empty() || id.size() > 32) return std::unexpected("password hash string invalid algorithm identifier");
  for (char c : id) {
    if (!is_id_char(c)) return std::unexpected("password hash string invalid algorithm identifier");
  }
  if (i < parts.size() && parts[i].starts_with("v=")) {
    if (!is_decimal(parts[i].substr(2))) return std::unexpected("password hash string invalid version");
    ++i;
  }
  // An '=' tells parameters from a salt, because unpadded base64 cannot contain one.
  if (i < parts.size() && parts[i].find('=') != std::string_view::npos) {
    for (std::string_view param : split(parts[i], ',')) {
      const auto eq = param.find('=');
      if (eq == std::string_view::npos || eq == 0) return std::unexpected("password hash string invalid parameter");
      for (char c : param.substr(0, eq)) {
        if (!is_id_char(c)) return std::unexpected("password hash string invalid parameter");
      }
      if (param.substr(eq + 1).empty()) return std::unexpected("password hash string invalid parameter value");
    }
    ++i;
  }
  if (i < parts.size()) {
    if (parts[i].empty() || !is_b64(parts[i])) return std::unexpected("salt invalid: not unpadded base64");
    ++i;
  }
  if (i < parts.size()) {
    if (parts[i].empty() || !is_b64(parts[i])) return std::unexpected("output invalid: not unpadded base64");
    ++i;
  }
  // A part that no step claimed, such as a second field after the hash, is still unread here.
  if (i != parts.size()) return std::unexpected("password hash string has trailing fields");
  return {};
}

std::expected<void, std::string> verify_phc(std::string_view password, std::string_view stored) {
  if (auto parsed = parse_phc(stored); !parsed) return parsed;
  argon2_type type;
  // The closing '$' belongs to the match: without it "$argon2i" would also match an argon2id
  // string.
  if (stored.starts_with("$argon2id$")) {
    type = Argon2_id;
  } else if (stored.starts_with("$argon2i$")) {
    type = Argon2_i;
  } else if (stored.starts_with("$argon2d$")) {
    type = Argon2_d;
  } else {
    return std::unexpected("unsupported password hash algorithm");
  }
  if (password.size() > ARGON2_MAX_PWD_LENGTH) return std::unexpected(argon2_error_message(ARGON2_PWD_TOO_LONG));
  StoredHash recorded;
  if (!decode_stored(stored, argon2_type2string(type, 0), recorded)) {
    return std::unexpected(argon2_error_message(ARGON2_DECODING_FAIL));
  }
  // Argon2 mixes the output length into its result, so the recomputed hash must be as long as the
  // recorded one.
  std::vector<std::uint8_t> computed(recorded.hash.size());
  argon2_context ctx = context_for(password);
  ctx.out = computed.data();
  ctx.outlen = static_cast<std::uint32_t>(computed.size());
  ctx.salt = recorded.salt.data();
  ctx.saltlen = static_cast<std::uint32_t>(recorded.salt.size());
  // Costs and version come from the stored string, because any other value would yield a different
  // hash. Values outside the library's limits come back as an error code.
  ctx.t_cost = recorded.t;
  ctx.m_cost = recorded.m;
  ctx.lanes = ctx.threads = recorded.p;
  ctx.version = recorded.version;
  int rc;
  {
    HashTurn turn;
    rc = argon2_verify_ctx(&ctx, reinterpret_cast<const char*>(recorded.hash.data()), type);
  }
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  return {};
}

// A malformed stored string is an Internal error, since the password typed has no part in it. Any
// later failure of verify_phc becomes false: a mismatch, but also an unsupported algorithm or an
// Argon2 error.
StatusOr<bool> verify_password(std::string_view password, std::string_view stored) {
  if (auto parsed = parse_phc(stored); !parsed) {
    return fail(StatusCode::Internal, "stored_password_hash_invalid: " + parsed.error());
  }
  return verify_phc(password, stored).has_value();
}

std::string generate_account_code() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string code;
  code.reserve(32);
  std::array<std::uint8_t, 64> pool{};
  // On average 62 of the 64 pool bytes are usable, so one fill nearly always suffices; the loop
  // refills in the rare other case. Byte 247 maps to 247 % 62 = 61, the last character.
  while (code.size() < 32) {
    crypto::random_bytes(pool);
    for (std::uint8_t b : pool) {
      // 248 = 4 * 62: dropping larger bytes keeps every character equally likely.
      if (b < 248 && code.size() < 32) code += kAlphabet[b % 62];
    }
  }
  return code;
}

}  // namespace olv::dashboard_server::utils
