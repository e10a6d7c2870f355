/*
 * Builds Signature Version 4 signatures in stages: the request is written as a canonical text, its
 * hash joins the time and the scope in the string to sign, and a key derived from the secret signs
 * that string. authorization() wraps the result as a header value, while presigned_query() carries
 * the same facts as query parameters. The stages are recomputed from the arguments on each call
 * and nothing is kept, so the request described here must match the one that is sent.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/sigv4.h"

#include <algorithm>
#include <cstdio>

#include "platform/crypto/hex.h"
#include "platform/crypto/hmac.h"
#include "platform/crypto/sha256.h"

namespace olv::dashboard_server::artifacts::sigv4 {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Header values are signed trimmed, inner runs of spaces folded to one.
std::string fold_spaces(std::string_view value) {
  // A blank is only remembered and is written before the next other character, provided something
  // precedes it. Leading and trailing runs therefore vanish: "  a \t b " becomes "a b".
  std::string out;
  bool space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The header lines and the signed-header list both take their order from here, so they cannot
// disagree. Names are lower-cased before sorting, and the stable sort keeps headers of equal name
// in the order given.
Pairs sorted_headers(const Pairs& headers) {
  Pairs out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) out.emplace_back(lower(name), fold_spaces(value));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::string credential_scope(const Scope& scope, Clock time) {
  return date_stamp(time) + "/" + scope.region + "/" + scope.service + "/aws4_request";
}

// The raw digest bytes, not their hex form: each step of the key derivation keys the next HMAC
// with them.
std::string as_text(const crypto::Sha256Digest& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

}  // namespace

std::string uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      // The byte is unsigned, so both halves index kHex within 0 to 15; a space (0x20) becomes
      // "%20" and 0xE9 becomes "%E9".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string amz_date(Clock time) {
  // Rounding down to the day keeps the remainder non-negative, even before 1970. For 13:05:09 on 1
  // January 2024 the result is "20240101T130509Z".
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::hh_mm_ss clock(time - day);
  char text[24];
  std::snprintf(text, sizeof text, "%sT%02d%02d%02dZ", date_stamp(time).c_str(), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return text;
}

std::string date_stamp(Clock time) {
  const std::chrono::year_month_day date(std::chrono::floor<std::chrono::days>(time));
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

std::string canonical_query(const Pairs& query) {
  Pairs encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
  // The order is that of the encoded text, so sorting must follow encoding: "a.b" precedes "a/b"
  // when raw, but "a%2Fb" precedes "a.b" once encoded.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::string signed_headers(const Request& request) {
  std::string out;
  for (const auto& [name, value] : sorted_headers(request.headers)) {
    if (!out.empty()) out += ';';
    out += name;
  }
  return out;
}

std::string canonical_request(const Request& request) {
  std::string out = request.method + "\n" + request.canonical_uri + "\n" + canonical_query(request.query) + "\n";
  for (const auto& [name, value] : sorted_headers(request.headers)) out += name + ":" + value + "\n";
  // Each header line has already ended in a newline; this extra one leaves the empty line that
  // closes the header block.
  out += "\n" + signed_headers(request) + "\n" + request.payload_hash;
  return out;
}

std::string string_to_sign(const Request& request, const Scope& scope, Clock time) {
  return "AWS4-HMAC-SHA256\n" + amz_date(time) + "\n" + credential_scope(scope, time) + "\n" +
         crypto::to_hex(crypto::sha256(canonical_request(request)));
}

std::string signature(const Credentials& credentials, const Scope& scope, Clock time, std::string_view to_sign) {
  // The secret is bound in turn to the day, the region and the service, so the signing key holds
  // for that scope only. The day must equal the one in credential_scope(), hence the same time has
  // to be passed to both.
  const auto k_date = crypto::hmac_sha256("AWS4" + credentials.secret_access_key, date_stamp(time));
  const auto k_region = crypto::hmac_sha256(as_text(k_date), scope.region);
  const auto k_service = crypto::hmac_sha256(as_text(k_region), scope.service);
  const auto k_signing = crypto::hmac_sha256(as_text(k_service), std::string_view("aws4_request"));
  return crypto::to_hex(crypto::hmac_sha256(as_text(k_signing), to_sign));
}

std::string authorization(const Credentials& credentials, const Scope& scope, const Request& request, Clock time) {
  return "AWS4-HMAC-SHA256 Credential=" + credentials.access_key_id + "/" + credential_scope(scope, time) +
         ", SignedHeaders=" + signed_headers(request) +
         ", Signature=" + signature(credentials, scope, time, string_to_sign(request, scope, time));
}

std::string presigned_query(const Credentials& credentials, const Scope& scope, Request request, Clock time,
                            std::chrono::seconds expires) {
  // The request is taken by value, so these changes stay out of the caller's copy. The parameters
  // added below are signed too and must all be in the query before string_to_sign() runs.
  request.payload_hash = std::string(kUnsignedPayload);
  request.query.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
  request.query.emplace_back("X-Amz-Credential", credentials.access_key_id + "/" + credential_scope(scope, time));
  request.query.emplace_back("X-Amz-Date", amz_date(time));
  request.query.emplace_back("X-Amz-Expires", std::to_string(expires.count()));
  request.query.emplace_back("X-Amz-SignedHeaders", signed_headers(request));
  const std::string sig = signature(credentials, scope, time, string_to_sign(request, scope, time));
  // A signature cannot cover itself, so it is appended after the sorted query instead of being
  // sorted into it; being hex, it needs no encoding.
  return canonical_query(request.query) + "&X-Amz-Signature=" + sig;
}

}  // namespace olv::dashboard_server::artifacts::sigv4
