#pragma once

// Type metadata made from a record's own field list (platform/json/fields.h):
//
//   describe<ModelHighLevel>(t, " Model metadata ...", "olv::high_level_objects");
//
// gives the record's name, its fields in declaration order under their
// declared names with their types, a key only where a field names its own,
// the renaming rule and whether missing fields take the record's defaults.
// A field's type is written as the table writes types: "text", "bool",
// "u8" ... "i64", "f32", "f64", "JSON value", "nullable X", "list of X",
// "map of text to X", a described record or a protocol message by its name,
// and any other type by the json_type_name(const T*) its own header declares.

#include <string>
#include <string_view>
#include <type_traits>

#include "platform/json/fields.h"
#include "src/command_bindings/table.h"

namespace olv::command_bindings {

template <class M>
std::string type_text() {
  namespace jd = json::detail;
  if constexpr (std::is_same_v<M, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<M, std::string>) {
    return "text";
  } else if constexpr (jd::json_integer<M>) {
    return std::string(json::detail::integer_name<M>());
  } else if constexpr (std::is_same_v<M, double>) {
    return "f64";
  } else if constexpr (std::is_same_v<M, float>) {
    return "f32";
  } else if constexpr (std::is_same_v<M, json::Value>) {
    return "JSON value";
  } else if constexpr (jd::is_optional<M>::value) {
    return "nullable " + type_text<typename M::value_type>();
  } else if constexpr (jd::is_vector<M>::value) {
    return "list of " + type_text<typename M::value_type>();
  } else if constexpr (jd::is_string_map<M>::value) {
    return "map of text to " + type_text<typename M::mapped_type>();
  } else if constexpr (jd::described<M>) {
    return std::string(M::kJsonForm.name);
  } else if constexpr (requires { M::kName; }) {
    return std::string(M::kName);  // a generated protocol message
  } else {
    return std::string(json_type_name(static_cast<const M*>(nullptr)));
  }
}

template <json::detail::described T>
TypeDescription description_of(std::string_view doc, std::string_view module_path) {
  TypeDescription d;
  d.name = T::kJsonForm.name;
  d.doc = doc;
  d.module_path = module_path;
  d.rename_all = T::kJsonForm.rename == json::Rename::camel_case ? "camelCase" : "";
  d.has_default = T::kJsonForm.defaults;
  T probe{};
  T::fields(probe, [&](std::string_view name, const auto& member, const auto&... opts) {
    TypeDescription::Field f{name, type_text<std::remove_cvref_t<decltype(member)>>()};
    if constexpr (json::detail::has_option<json::Key, std::remove_cvref_t<decltype(opts)>...>)
      f.key = json::detail::option<json::Key>(opts...).key;
    d.fields.push_back(std::move(f));
  });
  return d;
}

template <json::detail::described T>
void describe(Table& t, std::string_view doc, std::string_view module_path) {
  t.describe_type(description_of<T>(doc, module_path));
}

// A generated protocol message that the interface passes in its JSON form:
// its fields under their camelCase names, from the message's own field list.
template <class M>
  requires requires { M::kName; }
void describe_message(Table& t, std::string_view module_path) {
  TypeDescription d;
  d.name = M::kName;
  d.module_path = module_path;
  d.rename_all = "camelCase";
  M probe{};
  M::fields(probe, [&](std::string_view name, const auto& member) {
    d.fields.push_back({name, type_text<std::remove_cvref_t<decltype(member)>>()});
  });
  t.describe_type(std::move(d));
}

}  // namespace olv::command_bindings
