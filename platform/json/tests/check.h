/*
 * Picks a reader by a type name known only at run time, so that tests can be written as rows of
 * plain strings. check() finds the name in a table of check_as instantiations and passes the mode
 * and the input on; check_as<T> then takes one of two routes to the same read_json overloads. The
 * routes can give different texts for the same input, since only read_text() adds a line and
 * column to a reading failure.
 */
#pragma once

// Reads `input` as the named type, from a parsed value ("value") or straight
// from the text ("text"), and gives "OK" or the failure text.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/read.h"
#include "platform/json/tests/records.h"

namespace olv::json::testing {

// read_unit() has no output argument, so this empty type gives read<T>() something to construct
// and fill. Its read_json is found through the namespace of the argument.
struct UnitValue {};
inline Status read_json(Node n, UnitValue&) { return read_unit(n); }

// A mode other than "value" takes the text route, so a misspelt mode is not reported.
template <class T>
std::string check_as(std::string_view mode, std::string_view input) {
  // Starts as a failure because Result<T> needs some value here; both branches that reach the end
  // replace it.
  Result<T> r = std::unexpected(Error());
  if (mode == "value") {
    auto v = parse(input);
    if (!v) return v.error().message();
    r = read<T>(*v);
  } else {
    r = read_text<T>(input);
  }
  return r ? std::string("OK") : r.error().message();
}

inline std::string check(std::string_view mode, std::string_view type, std::string_view input) {
  using Fn = std::function<std::string(std::string_view, std::string_view)>;
  // Built once, on the first call. std::less<> lets find() take the string_view without making a
  // std::string.
  static const std::map<std::string, Fn, std::less<>> readers = {
      {"Value", check_as<Value>},
      {"MessageContent", check_as<Content>},
      {"ToolCallInfo", check_as<ToolCallInfo>},
      {"ToolCallStatus", check_as<ToolCallStatus>},
      {"Message", check_as<Message>},
      {"Source", check_as<Source>},
      {"ThreadSettings", check_as<ThreadSettings>},
      {"ThreadData", check_as<ThreadData>},
      {"DashboardLogin", check_as<DashboardLogin>},
      {"MemberHighLevel", check_as<MemberHighLevel>},
      {"PendingInviteHighLevel", check_as<PendingInviteHighLevel>},
      {"ArtifactHighLevel", check_as<ArtifactHighLevel>},
      {"RoleHighLevel", check_as<RoleHighLevel>},
      {"AgentHighLevel", check_as<AgentHighLevel>},
      {"ToolHighLevel", check_as<ToolHighLevel>},
      {"ServerHighLevel", check_as<ServerHighLevel>},
      {"ExtensionHighLevel", check_as<ExtensionHighLevel>},
      {"ModelType", check_as<ModelType>},
      {"ModelDownloadEntry", check_as<DownloadEntry>},
      {"LoginObj", check_as<LoginObj>},
      {"RegisterUserObj", check_as<RegisterUserObj>},
      {"ExtensionManifest", check_as<ExtensionManifest>},
      {"Strict", check_as<Strict>},
      {"WithAlias", check_as<WithAlias>},
      {"u8", check_as<std::uint8_t>},
      {"i8", check_as<std::int8_t>},
      {"u16", check_as<std::uint16_t>},
      {"i32", check_as<std::int32_t>},
      {"u32", check_as<std::uint32_t>},
      {"u64", check_as<std::uint64_t>},
      {"i64", check_as<std::int64_t>},
      {"f32", check_as<float>},
      {"f64", check_as<double>},
      {"bool", check_as<bool>},
      {"String", check_as<std::string>},
      {"Vec<String>", check_as<std::vector<std::string>>},
      {"Map", check_as<std::unordered_map<std::string, std::string>>},
      {"Pair", check_as<std::pair<std::string, std::string>>},
      {"Option<u8>", check_as<std::optional<std::uint8_t>>},
      {"Unit", check_as<UnitValue>},
  };
  auto it = readers.find(type);
  // The text differs from "OK", so a type absent from the table shows up as a failed comparison
  // and not as a pass.
  if (it == readers.end()) return "unknown type " + std::string(type);
  return it->second(mode, input);
}

}  // namespace olv::json::testing
