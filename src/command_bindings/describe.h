#pragma once

// Type metadata made from a record's own field list (platform/json/fields.h):
//
//   describe<ModelHighLevel>(t, " Model metadata ...", "olv::high_level_objects");
//
// gives the record's name, its fields in declaration order under their
// declared names with their types, a key only where a field names its own,
// which fields keep their default when missing, the renaming rule and
// whether missing fields take the record's defaults;
// an enumeration gives its words, a tagged union its tags (and tag key) with
// the fields of each alternative. A type that has a reader is checked by it
// where a command takes it.
// A field's type is written as the table writes types: "text", "bool",
// "u8" ... "i64", "f32", "f64", "JSON value", "nullable X", "list of X",
// "map of text to X", a described record or a protocol message by its name,
// and any other type by the json_type_name(const T*) its own header declares.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/fields.h"
#include "src/command_bindings/table.h"
#include "src/command_bindings/url_arg.h"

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
  } else if constexpr (jd::worded<M>) {
    return std::string(jd::words_of<M>().name);
  } else if constexpr (jd::tagged<M>) {
    return std::string(jd::tags_of<M>().name);
  } else if constexpr (requires { M::kName; }) {
    return std::string(M::kName);  // a generated protocol message
  } else {
    return std::string(json_type_name(static_cast<const M*>(nullptr)));
  }
}

namespace detail {
template <class T>
std::vector<TypeDescription::Field> fields_of() {
  std::vector<TypeDescription::Field> fields;
  T probe{};
  T::fields(probe, [&](std::string_view name, const auto& member, const auto&... opts) {
    TypeDescription::Field f{name, type_text<std::remove_cvref_t<decltype(member)>>()};
    if constexpr (json::detail::has_option<json::Key, std::remove_cvref_t<decltype(opts)>...>)
      f.key = json::detail::option<json::Key>(opts...).key;
    f.defaulted = json::detail::has_option<json::Defaulted, std::remove_cvref_t<decltype(opts)>...>;
    fields.push_back(std::move(f));
  });
  return fields;
}

template <class V, std::size_t... I>
void describe_alternatives(TypeDescription& d, std::index_sequence<I...>) {
  constexpr auto form = json::detail::tags_of<V>();
  (d.variants.push_back({form.tags[I], fields_of<std::variant_alternative_t<I, V>>()}), ...);
  using First = std::variant_alternative_t<0, V>;
  d.rename_all = First::kJsonForm.rename == json::Rename::camel_case ? "camelCase" : "";
}
}  // namespace detail

// A described record, an enumeration with its words or a tagged union with
// its tags.
template <class T>
  requires json::detail::described<T> || json::detail::worded<T> || json::detail::tagged<T>
TypeDescription description_of(std::string_view doc, std::string_view module_path) {
  TypeDescription d;
  d.doc = doc;
  d.module_path = module_path;
  if constexpr (json::detail::worded<T>) {
    constexpr auto form = json::detail::words_of<T>();
    d.name = form.name;
    d.shape = TypeDescription::Shape::words;
    for (std::string_view word : form.words) d.variants.push_back({word, {}});
  } else if constexpr (json::detail::tagged<T>) {
    constexpr auto form = json::detail::tags_of<T>();
    d.name = form.name;
    d.shape = TypeDescription::Shape::tagged_union;
    d.tag_key = form.tag_key;
    detail::describe_alternatives<T>(d, std::make_index_sequence<std::variant_size_v<T>>{});
  } else if constexpr (T::kJsonForm.transparent) {
    T probe{};
    T::fields(probe, [&](std::string_view, const auto& member, const auto&...) {
      d = description_of<std::remove_cvref_t<decltype(member)>>(doc, module_path);
    });
    d.name = T::kJsonForm.name;
  } else {
    d.name = T::kJsonForm.name;
    d.rename_all = T::kJsonForm.rename == json::Rename::camel_case ? "camelCase" : "";
    d.has_default = T::kJsonForm.defaults;
    d.fields = detail::fields_of<T>();
  }
  return d;
}

// Describes T to the table and, when T has a reader, checks the parameters
// named after it with that reader.
template <class T>
void describe(Table& t, std::string_view doc, std::string_view module_path) {
  TypeDescription d = description_of<T>(doc, module_path);
  if constexpr (requires(json::Node n, T& out) { read_json(n, out); }) t.type<T>(d.name);
  t.describe_type(std::move(d));
}

// A generated protocol message that the interface passes in its JSON form:
// its fields under their camelCase names, from the message's own field list;
// checked by its reader where a command takes it.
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
  if constexpr (requires(json::Node n, M& out) { read_json(n, out); }) t.type<M>(M::kName);
  t.describe_type(std::move(d));
}

}  // namespace olv::command_bindings
