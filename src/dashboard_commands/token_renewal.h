// Renewal of the user's dashboard access token: a token good for more than
// another hour is kept; otherwise the user signs in again on a connection of
// its own (never the shared client).
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/json/node.h"
#include "platform/url/url.h"
#include "src/dashboard_commands/client_holder.h"

namespace olv::dashboard_client {

// Renewed when fewer than this many seconds remain.
inline constexpr std::int64_t kRenewalThresholdSeconds = 3601;

// True when the token expires within the hour, has expired, or cannot be
// inspected (the cause is logged at debug level). Reads only the payload's
// "exp"; the signature is the dashboard's business.
bool should_refresh_token(std::string_view token);
bool should_refresh_token(std::string_view token, std::chrono::system_clock::time_point now);

// Connects to the dashboard and signs in with the user name and password.
// The new token, or {"error":"client_connect","message":...} when the
// connection fails, or {"status":"login_error","message":...} with the
// status's bare message when the sign-in fails.
std::expected<std::string, json::Ordered> login_with_credentials(const std::string& username,
                                                                 const std::string& password,
                                                                 const url::Url& dashboard_url,
                                                                 const ConnectOptions& options = {});

// The token unchanged when it is still good, else a fresh one.
std::expected<std::string, json::Ordered> jwt_check(const std::string& username, const std::string& password,
                                                    const url::Url& dashboard_url, const std::string& token,
                                                    const ConnectOptions& options = {});

}  // namespace olv::dashboard_client
