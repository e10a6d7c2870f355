#pragma once

// Passwords are stored only as Argon2id hashes in PHC string form
// ("$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>", unpadded base64), and the
// account mails carry random 32-character codes.

#include <expected>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"

namespace olv::dashboard_server::utils {

// Argon2id, version 19, m=19456 KiB, t=2, p=1, 32-byte output, a fresh 16-byte
// salt. Internal "hash_password_error: <error>" when hashing fails.
StatusOr<std::string> hash_password(std::string_view password);

// Checks that `stored` has the PHC string form; the error is the parser's text.
std::expected<void, std::string> parse_phc(std::string_view stored);

// Hashes the password again with the algorithm, version, parameters and salt
// that `stored` records (which must parse) and compares; the error is the
// verifier's text ("The password does not match the supplied hash" on a mismatch).
std::expected<void, std::string> verify_phc(std::string_view password, std::string_view stored);

// True when the password matches; every verification failure is false.
// Internal "stored_password_hash_invalid: <error>" when `stored` is no PHC string.
StatusOr<bool> verify_password(std::string_view password, std::string_view stored);

// 32 characters drawn uniformly from A-Z, a-z and 0-9 by the secure generator.
std::string generate_account_code();

}  // namespace olv::dashboard_server::utils
