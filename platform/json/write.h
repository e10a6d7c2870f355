#pragma once

// Writing records as JSON.
//
// A record gets a writer by defining, in its own namespace,
//
//   json::Ordered write_json(const ThreadSettings& s) {
//     return json::ObjectWriter()
//         .field("creativity", s.creativity)
//         .field("systemPrompt", s.system_prompt)
//         .done();
//   }
//
// json::dump(json::to_ordered(record)) then gives its compact text with the
// keys in declaration order, and json::to_value(record) the value tree (keys
// in ascending byte order) that storage keeps.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/json/detail/traits.h"
#include "platform/json/format.h"
#include "platform/json/node.h"

namespace olv::json {

// Compact text: no blanks; strings escape only '"', '\\' and control
// characters (\b \f \n \r \t, others as \u00xx), other characters unescaped;
// floating numbers by format_f64 (NaN and infinities as null). Objects in the
// order the tree holds them. Bytes that are not UTF-8 are written as U+FFFD.
std::string dump(const Value& value);
std::string dump(const Ordered& value);
// Two blanks of indentation per level, one member or element per line, ": "
// after keys, empty arrays and objects as [] and {}, no final line break.
std::string dump_pretty(const Value& value);
std::string dump_pretty(const Ordered& value);
// Appends `text` as a JSON string, escaped as dump writes strings, for
// texts built piece by piece.
void append_string(std::string& out, std::string_view text);

// A value given as its compact JSON text, for a large answer written straight
// from its records rather than built as a tree: dump copies the text as it
// is, dump_pretty lays it out. `text` must hold one JSON value written as dump
// writes; the tree sees an opaque leaf (parse the dumped text to look inside).
Ordered raw_text(std::string_view text);
bool is_raw_text(const Ordered& value);

// The JSON form of a value: strings, booleans, integers, floats (a float keeps
// its own shortest digits), std::optional (null when empty), vectors (arrays),
// string-keyed maps (objects), pairs and tuples (arrays), Value and Ordered as
// they are, and records through their write_json.
template <class T>
Ordered to_ordered(const T& v) {
  if constexpr (std::is_same_v<T, Ordered>) {
    return v;
  } else if constexpr (std::is_same_v<T, Value>) {
    return Ordered(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Ordered(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return Ordered(widen_f32(v));
  } else if constexpr (std::is_arithmetic_v<T>) {
    return Ordered(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Ordered(std::string(std::string_view(v)));
  } else if constexpr (detail::is_optional<T>::value) {
    return v ? to_ordered(*v) : Ordered(nullptr);
  } else if constexpr (detail::is_vector<T>::value) {
    Ordered out = Ordered::array();
    for (const auto& item : v) out.push_back(to_ordered(item));
    return out;
  } else if constexpr (detail::is_string_map<T>::value) {
    Ordered out = Ordered::object();
    for (const auto& [key, item] : v) out[key] = to_ordered(item);
    return out;
  } else if constexpr (detail::is_tuple_like<T>::value) {
    Ordered out = Ordered::array();
    std::apply([&](const auto&... items) { (out.push_back(to_ordered(items)), ...); }, v);
    return out;
  } else {
    return write_json(v);
  }
}

// The value tree of a value (objects sorted by key), as storage keeps it.
template <class T>
Value to_value(const T& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else {
    return Value(to_ordered(v));
  }
}

// Builds one object with its keys in the order they are added.
class ObjectWriter {
 public:
  ObjectWriter() : object_(Ordered::object()) {}

  // Always written; an empty std::optional as null.
  template <class T>
  ObjectWriter& field(std::string_view key, const T& value) {
    object_[std::string(key)] = to_ordered(value);
    return *this;
  }
  // A value built already, moved in.
  ObjectWriter& field(std::string_view key, Ordered&& value) {
    object_[std::string(key)] = std::move(value);
    return *this;
  }
  // Left out when empty.
  template <class T>
  ObjectWriter& field_if(std::string_view key, const std::optional<T>& value) {
    if (value) field(key, *value);
    return *this;
  }

  // The object built so far; the writer is left empty.
  Ordered done() { return std::move(object_); }

 private:
  Ordered object_;
};

}  // namespace olv::json
