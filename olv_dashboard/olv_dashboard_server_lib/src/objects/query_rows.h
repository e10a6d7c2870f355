#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

using database::RecordId;

// Parts of "user" records that single queries need; read, never written.

struct IdRow {
  static constexpr std::string_view kTypeName = "IdRow";
  static constexpr std::string_view kTable = "user";
  std::optional<RecordId> id;
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
  }
  friend bool operator==(const IdRow&, const IdRow&) = default;
};

struct IdEmailRow {
  static constexpr std::string_view kTypeName = "IdEmailRow";
  static constexpr std::string_view kTable = "user";
  std::optional<RecordId> id;
  std::string email;
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("email", r.email);
  }
  friend bool operator==(const IdEmailRow&, const IdEmailRow&) = default;
};

struct IdUsernameRow {
  static constexpr std::string_view kTypeName = "IdUsernameRow";
  static constexpr std::string_view kTable = "user";
  std::optional<RecordId> id;
  std::string username;
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("username", r.username);
  }
  friend bool operator==(const IdUsernameRow&, const IdUsernameRow&) = default;
};

struct LoginUserRow {
  static constexpr std::string_view kTypeName = "LoginUserRow";
  static constexpr std::string_view kTable = "user";
  std::optional<RecordId> id;
  std::string full_name;
  std::string hashed_password;
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("full_name", r.full_name);
    f("hashed_password", r.hashed_password);
  }
  friend bool operator==(const LoginUserRow&, const LoginUserRow&) = default;
};

// What the resource snapshot shows of a user; read by field, so the rest of
// the record is never parsed.
struct MemberRow {
  static constexpr std::string_view kTypeName = "MemberRow";
  static constexpr std::string_view kTable = "user";
  std::optional<RecordId> id;
  std::string username;
  std::string full_name;
  std::string email;
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("username", r.username);
    f("full_name", r.full_name);
    f("email", r.email);
  }
  friend bool operator==(const MemberRow&, const MemberRow&) = default;
};

}  // namespace olv::dashboard_server::objects
