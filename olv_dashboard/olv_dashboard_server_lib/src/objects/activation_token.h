/*
 * Maps one activation code to and from its stored document: fields() lists the members once, and
 * value_codec.h walks that list in both directions.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// The code of an account's activation mail, table "activation_token".
struct ActivationToken {
  static constexpr std::string_view kTypeName = "ActivationToken";
  static constexpr std::string_view kTable = "activation_token";

  std::optional<RecordId> id;
  RecordId user_id;
  std::string token;  // 32 characters of [A-Za-z0-9]
  std::uint64_t last_sent = 0;

  // Self is const when encoding and mutable when decoding, so one list serves both; renaming a key
  // here makes stored records fail to decode.
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("user_id", r.user_id);
    f("token", r.token);
    f("last_sent", r.last_sent);
  }
  friend bool operator==(const ActivationToken&, const ActivationToken&) = default;
};

}  // namespace olv::dashboard_server::objects
