#pragma once

// Typed reading of JSON values into plain records.
//
// A record gets a reader by defining, in its own namespace,
//
//   json::Status read_json(json::Node n, ThreadSettings& out) {
//     return json::Struct("ThreadSettings")
//         .field("creativity", out.creativity)
//         .field("systemPrompt", out.system_prompt)
//         .read(n);
//   }
//
// and is then read with json::read<ThreadSettings>(value), or as a field,
// element or map value of another record. Failures are the texts the rest of
// the system shows: "invalid type: integer `5`, expected a string",
// "missing field `id`", "invalid length 2, expected struct X with 3 elements",
// "unknown variant `Text`, expected one of `text`, `reasoning`".

#include <cstdint>
#include <functional>
#include <limits>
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
#include "platform/json/error.h"
#include "platform/json/node.h"
#include "platform/json/parse.h"

namespace olv::json {

// ---- Built-in readers --------------------------------------------------------
// Each fails with "invalid type: <found>, expected <what>" where <what> is
// "a boolean", "a string", "u8" ... "i64", "f32", "f64", "a sequence", "a map".
// Integers out of range fail with "invalid value: integer `300`, expected u8";
// a number with a fraction is never an integer.

Status read_json(Node n, bool& out);
Status read_json(Node n, std::string& out);
Status read_json(Node n, double& out);
Status read_json(Node n, float& out);
// Any JSON value, null included, taken as it is; one nested deeper than
// kMaxNesting fails as check_nesting() says.
Status read_json(Node n, Value& out);
// Fails with "recursion limit exceeded" when arrays and objects nest deeper
// than kMaxNesting, as text that deep fails to parse.
Status check_nesting(Node n);
// JSON null only ("expected unit"); inside an internally tagged enum an empty
// object too.
Status read_unit(Node n);

namespace detail {
Status read_unsigned(Node n, std::uint64_t max, std::string_view name, std::uint64_t& out);
Status read_signed(Node n, std::int64_t min, std::int64_t max, std::string_view name, std::int64_t& out);

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

template <detail::json_integer I>
Status read_json(Node n, I& out) {
  if constexpr (std::is_signed_v<I>) {
    std::int64_t v = 0;
    auto st = detail::read_signed(n, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                  detail::integer_name<I>(), v);
    if (st) out = static_cast<I>(v);
    return st;
  } else {
    std::uint64_t v = 0;
    auto st = detail::read_unsigned(n, std::numeric_limits<I>::max(), detail::integer_name<I>(), v);
    if (st) out = static_cast<I>(v);
    return st;
  }
}

// null gives none; anything else is read as T.
template <class T>
Status read_json(Node n, std::optional<T>& out) {
  if (n.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  auto st = read_json(n, value);
  if (st) out = std::move(value);
  return st;
}

template <class T>
Status read_json(Node n, std::vector<T>& out) {
  if (!n.is_array()) return std::unexpected(n.invalid_type("a sequence"));
  std::vector<T> items;
  items.reserve(n.size());
  for (std::size_t i = 0; i < n.size(); ++i) {
    T item{};
    if (auto st = read_json(n[i], item); !st) return st;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

namespace detail {
template <class M>
Status read_string_map(Node n, M& out) {
  if (!n.is_object()) return std::unexpected(n.invalid_type("a map"));
  M items;
  for (const Member& m : n.members()) {
    typename M::mapped_type item{};
    if (auto st = read_json(m.value, item); !st) return st;
    items.insert_or_assign(std::string(m.key), std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class Tuple, std::size_t... I>
Status read_tuple(Node n, Tuple& out, std::index_sequence<I...>) {
  constexpr std::size_t count = sizeof...(I);
  const std::string expected = "a tuple of size " + std::to_string(count);
  if (!n.is_array()) return std::unexpected(n.invalid_type(expected));
  Tuple items{};
  Status st;
  auto one = [&](auto index, auto& item) {
    if (!st) return;
    if (index >= n.size()) {
      st = std::unexpected(n.invalid_length(index, expected));
      return;
    }
    st = read_json(n[index], item);
  };
  (one(I, std::get<I>(items)), ...);
  if (!st) return st;
  if (n.size() > count) return std::unexpected(n.too_long(count));
  out = std::move(items);
  return {};
}
}  // namespace detail

// Object keys become the map keys; of a key repeated in a text the last counts.
template <class T>
Status read_json(Node n, std::map<std::string, T>& out) {
  return detail::read_string_map(n, out);
}
template <class T>
Status read_json(Node n, std::unordered_map<std::string, T>& out) {
  return detail::read_string_map(n, out);
}

// An array of exactly the tuple's size ("expected a tuple of size 2").
template <class A, class B>
Status read_json(Node n, std::pair<A, B>& out) {
  return detail::read_tuple(n, out, std::index_sequence_for<A, B>{});
}
template <class... T>
Status read_json(Node n, std::tuple<T...>& out) {
  return detail::read_tuple(n, out, std::index_sequence_for<T...>{});
}

// ---- Records ----------------------------------------------------------------

// Reads a record from an object (members by key, unknown keys ignored) or
// from an array of its field values in declaration order.
//
// Object: members are visited in reading order (Node::members()); the first
// value that fails ends the reading; afterwards the first missing field in
// declaration order fails with "missing field `key`" unless it is defaulted
// or an optional (std::optional member: a missing key and null both give
// none). A key met twice (possible in text, or as a key and its alias) fails
// with "duplicate field `key`". Members are set as they are read; read<T>()
// keeps a failed read from leaving a partial record behind.
// Array: element i is field i; an array that ends before a field that is not
// defaulted fails with "invalid length i, expected struct X with N elements";
// an array longer than the record fails once all fields are read
// (Node::too_long).
// Any other value fails with "invalid type: <found>, expected struct X".
class Struct {
 public:
  // Expecting "struct <name>". The name must outlive the Struct (a literal,
  // as a rule): the text is made only when a read fails.
  explicit Struct(std::string_view name);
  // Expecting "struct variant <Enum::Variant>", for variant bodies.
  static Struct variant(std::string_view qualified_name);

  // Room for `count` fields, for a caller that knows how many it adds.
  Struct& reserve(std::size_t count);

  // Reads the member with read_json(Node, T&); std::optional<T> members read
  // null as none. The key must outlive the Struct (a literal, as a rule).
  template <class T>
  Struct& field(std::string_view key, T& member) {
    return field(key, member, [](Node n, auto& out) { return read_json(n, out); });
  }

  // As above with a reader of its own: Status(Node, T&), or, for a
  // std::optional<T> member, Status(Node, T&) for the value that is present.
  template <class T, class R>
  Struct& field(std::string_view key, T& member, R reader) {
    Field f;
    f.key = key;
    if constexpr (detail::is_optional<T>::value) {
      f.read = [&member, reader](Node n) -> Status {
        if (n.is_null()) {
          member.reset();
          return {};
        }
        typename T::value_type value{};
        auto st = reader(n, value);
        if (st) member = std::move(value);
        return st;
      };
      f.clear = [&member] { member.reset(); };
    } else {
      f.read = [&member, reader](Node n) -> Status { return reader(n, member); };
    }
    fields_.push_back(std::move(f));
    return *this;
  }

  // The field added last keeps the member's current value when its key or
  // element is missing (set the default before reading).
  Struct& defaulted();
  // The field added last is also read under this key; meeting both is a
  // duplicate, reported under the main key.
  Struct& alias(std::string_view key);
  // Every field keeps its current value when missing (a record with a
  // default value for the whole).
  Struct& defaults();
  // Unknown keys fail with "unknown field `x`, expected one of `a`, `b`".
  Struct& deny_unknown_fields();

  Status read(Node n) const;

 private:
  struct Field {
    std::string_view key;
    std::vector<std::string_view> aliases;
    std::function<Status(Node)> read;
    std::function<void()> clear;  // set for optional members
    bool defaulted = false;
  };
  Struct() = default;
  Status read_object(Node n) const;
  Status read_array(Node n) const;
  int find(std::string_view key) const;
  std::string expecting() const;

  std::string_view name_;
  bool variant_ = false;
  std::vector<Field> fields_;
  bool defaults_ = false;
  bool deny_unknown_ = false;
};

// ---- Enumerations -------------------------------------------------------------

// The variants of one enumeration, read either externally tagged ("calling",
// {"calling": null}, {"normalHttp": {...}}) or internally tagged
// ({"type": "text", "content": "..."} or ["text", "..."]). Names are matched
// exactly; another name fails with
// "unknown variant `x`, expected one of `a`, `b`, `c`". Tags must outlive the
// Variants (literals, as a rule).
class Variants {
 public:
  explicit Variants(std::string_view enum_name);

  // A variant without data.
  Variants& unit(std::string_view tag, std::function<void()> select);
  template <class E>
  Variants& unit(std::string_view tag, E& out, E value) {
    return unit(tag, [&out, value] { out = value; });
  }
  // A variant with named fields: the reader gets the body (use Struct::variant).
  Variants& fields(std::string_view tag, std::function<Status(Node)> read);
  // Reads the body as Alt (its read_json) and stores it in out.
  template <class Alt, class Out>
  Variants& fields(std::string_view tag, Out& out) {
    return fields(tag, [&out](Node body) { return read_alternative<Alt>(body, out); });
  }
  // A variant holding one value of any kind.
  Variants& newtype(std::string_view tag, std::function<Status(Node)> read);
  template <class Alt, class Out>
  Variants& newtype(std::string_view tag, Out& out) {
    return newtype(tag, [&out](Node body) { return read_alternative<Alt>(body, out); });
  }

  // A string naming a unit variant, or an object with exactly one member whose
  // key names the variant and whose value is its body (null for a unit).
  // Failures: "invalid type: <found>, expected string or map",
  // "invalid value: map, expected map with a single key",
  // "invalid type: unit variant, expected struct variant",
  // "invalid type: <found>, expected unit".
  Status read_external(Node n) const;
  // An object whose tag_key member names the variant (the other members form
  // the body), or an array whose first element does (the rest is the body).
  // Failures: "invalid type: <found>, expected internally tagged enum <Name>",
  // "missing field `<tag_key>`", "invalid type: <found>, expected variant
  // identifier".
  Status read_internal(Node n, std::string_view tag_key) const;

 private:
  enum class Shape { unit, fields, newtype };
  struct Variant {
    std::string_view tag;
    Shape shape;
    std::function<void()> select;
    std::function<Status(Node)> read;
  };
  template <class Alt, class Out>
  static Status read_alternative(Node body, Out& out) {
    Alt alt{};
    auto st = read_json(body, alt);
    if (st) out = std::move(alt);
    return st;
  }
  const Variant* find(std::string_view tag) const;
  std::string unknown(std::string_view tag) const;
  Status read_body(const Variant& v, Node body) const;

  std::string name_;
  std::vector<Variant> variants_;
};

// ---- Entry points ---------------------------------------------------------------

// Reads a T (default-constructed first) from a value; nothing partial escapes.
template <class T>
Result<T> read(Node n) {
  T out{};
  if (auto st = read_json(n, out); !st) return std::unexpected(st.error());
  return out;
}

// Reads a T straight from JSON text: syntax errors and reading failures carry
// their line and column, members are visited in the text's order, and a key
// that a record meets twice fails with "duplicate field `key`".
template <class T>
Result<T> read_text(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  return read<T>(doc->root());
}

}  // namespace olv::json
