#include "src/dashboard_commands/token_renewal.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "olv_dashboard/olv_dashboard_client/src/add_authorization.h"
#include "platform/json/parse.h"
#include "platform/log/log.h"

namespace olv::dashboard_client {
namespace {

constexpr std::string_view kRenewalLog = "dashboard_client";

// The sign-in operations carry this placeholder; the server does not read it.
constexpr std::string_view kSignInToken = "token";

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Unpadded base64url, strict: no "=", no other alphabet, and the leftover
// low bits of the last character must be zero.
std::optional<std::string> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::expected<std::uint64_t, std::string> token_expiry(std::string_view token) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = token.find('.', start);
    segments.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (segments.size() == 1) return std::unexpected(std::string("JWT is missing a payload segment"));
  if (segments.size() == 2) return std::unexpected(std::string("JWT is missing a signature segment"));
  if (segments.size() > 3) return std::unexpected(std::string("JWT has too many segments"));
  auto payload = decode_base64url(segments[1]);
  if (!payload) return std::unexpected(std::string("Failed to decode JWT payload"));
  auto doc = json::parse(*payload);
  if (!doc) return std::unexpected(std::string("Failed to parse JWT payload JSON"));
  if (!doc->is_object()) return std::unexpected(std::string("JWT payload is missing exp claim"));
  auto exp = doc->find("exp");
  if (exp == doc->end() || !exp->is_number_unsigned()) {
    return std::unexpected(std::string("JWT payload is missing exp claim"));
  }
  return exp->get<std::uint64_t>();
}

}  // namespace

bool should_refresh_token(std::string_view token, std::chrono::system_clock::time_point now) {
  auto exp = token_expiry(token);
  if (!exp) {
    log::debug(kRenewalLog, "JWT expiry inspection failed, forcing refresh: {}", exp.error());
    return true;
  }
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) {
    log::debug(kRenewalLog, "System clock is before the Unix epoch, forcing refresh: {}",
               "second time provided was later than self");
    return true;
  }
  const auto seconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  const std::uint64_t remaining = *exp > seconds ? *exp - seconds : 0;
  return remaining < static_cast<std::uint64_t>(kRenewalThresholdSeconds);
}

bool should_refresh_token(std::string_view token) {
  return should_refresh_token(token, std::chrono::system_clock::now());
}

std::expected<std::string, json::Ordered> login_with_credentials(const std::string& username,
                                                                 const std::string& password,
                                                                 const url::Url& dashboard_url,
                                                                 const ConnectOptions& options) {
  // This holder is the call's own and ends with it.
  auto holder = DashboardClientHolder::connect(dashboard_url, options);
  if (!holder) return std::unexpected(json::Ordered{{"error", "client_connect"}, {"message", holder.error()}});
  auto request = olv_dashboard::authorized(olv_dashboard::LoginObj{username, std::nullopt, password}, kSignInToken);
  auto reply = request ? holder->client().login(std::move(*request))
                       : olv_dashboard::transport::CallResult<olv_dashboard::LoginReply>(
                             std::unexpected(std::move(request.error())));
  if (!reply) return std::unexpected(json::Ordered{{"status", "login_error"}, {"message", reply.error().message}});
  return std::move(reply->message.token);
}

std::expected<std::string, json::Ordered> jwt_check(const std::string& username, const std::string& password,
                                                    const url::Url& dashboard_url, const std::string& token,
                                                    const ConnectOptions& options) {
  if (!should_refresh_token(token)) return token;
  return login_with_credentials(username, password, dashboard_url, options);
}

}  // namespace olv::dashboard_client
