#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// The code of a password-reset mail, table "password_reset".
struct PasswordReset {
  static constexpr std::string_view kTypeName = "PasswordReset";
  static constexpr std::string_view kTable = "password_reset";

  std::optional<RecordId> id;
  RecordId user_id;
  std::string token;  // 32 characters of [A-Za-z0-9]
  std::uint64_t expiration = 0;  // creation time + 3600, in seconds

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("user_id", r.user_id);
    f("token", r.token);
    f("expiration", r.expiration);
  }
  friend bool operator==(const PasswordReset&, const PasswordReset&) = default;
};

}  // namespace olv::dashboard_server::objects
