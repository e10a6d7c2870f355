#pragma once

// The stored form of the dashboard's records.
//
// A record type lists its fields once, in declared order:
//
//   struct Role {
//     static constexpr std::string_view kTypeName = "Role";
//     static constexpr std::string_view kTable = "role";   // stored records only
//     std::optional<RecordId> id;
//     std::string name;
//     template <class Self, class F>
//     static void fields(Self& r, F&& f) { f("id", r.id); f("name", r.name); }
//   };
//
// and into_value / from_value turn it into a store document and back:
// each field under its own name; an absent optional written as no key at all
// (NONE), which differs from null; record ids as their text "table:key"; unit
// enumerations as {"Variant": {}}; unsigned numbers as integers no larger than
// the store's 9223372036854775807. Decoding stops at the first bad field in
// declared order with "Failed to deserialize field 'f' on type 'T': <cause>".

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/error.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/secret_box.h"
#include "platform/docstore/filter.h"
#include "platform/docstore/record_id.h"
#include "platform/json/detail/traits.h"

namespace olv::dashboard_server::database {

using Value = docstore::Document;
using RecordId = docstore::RecordId;

// A unit enumeration (variants without data) declares its stored names here,
// in declaration order; enumerators are 0, 1, 2... in the same order.
template <class E>
struct UnitEnum;

namespace codec {

using Cause = std::expected<void, std::string>;

struct Context {
  const SecretBox* secrets = nullptr;
};

// How a found value is named in causes; null stands for a missing key (NONE).
// Strings are not quoted back, so causes never repeat stored text.
std::string found(const Value* v);
std::unexpected<std::string> expected_kind(std::string_view what, const Value* v);
std::unexpected<std::string> out_of_range(const Value& v, std::string_view type);
std::unexpected<std::string> field_error(std::string_view op, std::string_view field, std::string_view type,
                                         const std::string& cause);
std::unexpected<std::string> no_variant(std::string_view enum_name);
const Value* member(const Value& object, std::string_view key);

Cause read_signed(const Value* v, std::int64_t min, std::int64_t max, std::string_view type, std::int64_t& out);
Cause read_unsigned(const Value* v, std::uint64_t max, std::string_view type, std::uint64_t& out);
Cause read_record_id(const Value* v, RecordId& out);
Cause write_unsigned(std::uint64_t value, Value& out);
Cause seal_text(const Context& ctx, std::string_view context, const std::string& plain, Value& out);
Cause open_text(const Context& ctx, std::string_view context, const Value* v, std::string& out);

// ---- field adapters -----------------------------------------------------------

// A text (or optional text) that is stored sealed.
template <class S>
struct Sealed {
  S& value;
  std::string_view context;
};

// Any JSON value: written as it is; missing, NONE and null all read as null.
template <class J>
struct AnyJson {
  J& value;
};

// A value kept in a JSON form of its own, with the member paths that hold a
// secret: {"outer", "inner"} seals value[outer][inner] when it is a string.
template <class J>
struct JsonForm {
  J& value;
  std::string_view context;
  std::string_view secret_outer;
  std::string_view secret_inner;
};

using json::detail::is_optional;
using json::detail::is_string_map;
using json::detail::is_vector;

template <class T>
struct is_adapter : std::false_type {};
template <class S>
struct is_adapter<Sealed<S>> : std::true_type {};
template <class J>
struct is_adapter<AnyJson<J>> : std::true_type {};
template <class J>
struct is_adapter<JsonForm<J>> : std::true_type {};

template <class E>
concept unit_enum = std::is_enum_v<E> && requires { UnitEnum<E>::kName; UnitEnum<E>::kVariants; };

template <class T>
concept record = requires { T::kTypeName; };

template <class T>
concept nested_shape = record<T> && requires { T::kind_of(); };

template <class T>
std::string kind_of() {
  if constexpr (nested_shape<T>) {
    return std::string(T::kind_of());
  } else {
    return "an object";
  }
}

// ---- values -------------------------------------------------------------------

template <class T>
Cause encode(const T& v, Value& out, const Context& ctx);
template <class T>
Cause decode(const Value* v, T& out, const Context& ctx);

template <record T>
Cause encode_record(const T& r, Value& out, const Context& ctx) {
  out = Value::object();
  Cause st;
  T::fields(r, [&](std::string_view name, auto&& field) {
    if (!st) return;
    using F = std::remove_cvref_t<decltype(field)>;
    if constexpr (is_optional<F>::value) {
      if (!field) return;  // NONE: no key
      Value item;
      if (auto e = encode(*field, item, ctx); !e) {
        st = field_error("serialize", name, T::kTypeName, e.error());
        return;
      }
      out[std::string(name)] = std::move(item);
    } else {
      Value item;
      if (auto e = encode(field, item, ctx); !e) {
        st = field_error("serialize", name, T::kTypeName, e.error());
        return;
      }
      if (!item.is_discarded()) out[std::string(name)] = std::move(item);
    }
  });
  return st;
}

template <record T>
Cause decode_record(const Value* v, T& out, const Context& ctx) {
  if (v == nullptr || !v->is_object()) return expected_kind(kind_of<T>(), v);
  T r{};
  Cause st;
  T::fields(r, [&](std::string_view name, auto&& field) {
    if (!st) return;
    using F = std::remove_cvref_t<decltype(field)>;
    const Value* item = member(*v, name);
    Cause e;
    if constexpr (is_optional<F>::value) {
      if (item == nullptr) {
        field.reset();
      } else {
        typename F::value_type x{};
        e = decode(item, x, ctx);
        if (e) field = std::move(x);
      }
    } else {
      e = decode(item, field, ctx);
    }
    if (!e) st = field_error("deserialize", name, T::kTypeName, e.error());
  });
  if (st) out = std::move(r);
  return st;
}

template <class T>
Cause encode(const T& v, Value& out, const Context& ctx) {
  if constexpr (std::is_same_v<T, bool>) {
    out = v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = v;
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return write_unsigned(v, out);
  } else if constexpr (std::is_integral_v<T>) {
    out = static_cast<std::int64_t>(v);
  } else if constexpr (std::is_same_v<T, RecordId>) {
    out = v.to_string();
  } else if constexpr (unit_enum<T>) {
    const auto index = static_cast<std::size_t>(v);
    out = Value::object();
    out[std::string(UnitEnum<T>::kVariants.at(index))] = Value::object();
  } else if constexpr (is_vector<T>::value) {
    out = Value::array();
    for (const auto& item : v) {
      Value x;
      if (auto e = encode(item, x, ctx); !e) return e;
      out.push_back(std::move(x));
    }
  } else if constexpr (is_string_map<T>::value) {
    out = Value::object();
    for (const auto& [key, item] : v) {
      Value x;
      if (auto e = encode(item, x, ctx); !e) return e;
      out[key] = std::move(x);
    }
  } else if constexpr (record<T>) {
    return encode_record(v, out, ctx);
  } else if constexpr (is_adapter<T>::value) {
    return encode_adapter(v, out, ctx);
  } else {
    static_assert(sizeof(T) == 0, "no stored form for this type");
  }
  return {};
}

template <class T>
Cause decode(const Value* v, T& out, const Context& ctx) {
  if constexpr (std::is_same_v<T, bool>) {
    if (v == nullptr || !v->is_boolean()) return expected_kind("a boolean", v);
    out = v->get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v == nullptr || !v->is_string()) return expected_kind("a string", v);
    out = v->get_ref<const std::string&>();
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    // The store holds signed 64-bit integers: no u64 above their largest.
    constexpr std::uint64_t max = std::min<std::uint64_t>(std::numeric_limits<T>::max(),
                                                          std::numeric_limits<std::int64_t>::max());
    constexpr std::string_view names[] = {"u8", "u16", "u32", "u64"};
    constexpr std::string_view name = names[sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3];
    std::uint64_t x = 0;
    if (auto e = read_unsigned(v, max, name, x); !e) return e;
    out = static_cast<T>(x);
  } else if constexpr (std::is_integral_v<T>) {
    constexpr std::string_view names[] = {"i8", "i16", "i32", "i64"};
    constexpr std::string_view name = names[sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3];
    std::int64_t x = 0;
    if (auto e = read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name, x); !e) return e;
    out = static_cast<T>(x);
  } else if constexpr (std::is_same_v<T, RecordId>) {
    return read_record_id(v, out);
  } else if constexpr (unit_enum<T>) {
    // The first variant name present wins; its value is not looked at.
    if (v != nullptr && v->is_object()) {
      for (std::size_t i = 0; i < UnitEnum<T>::kVariants.size(); ++i) {
        if (member(*v, UnitEnum<T>::kVariants[i]) != nullptr) {
          out = static_cast<T>(i);
          return {};
        }
      }
    }
    return no_variant(UnitEnum<T>::kName);
  } else if constexpr (is_vector<T>::value) {
    if (v == nullptr || !v->is_array()) return expected_kind("an array", v);
    T items;
    items.reserve(v->size());
    for (const Value& item : *v) {
      typename T::value_type x{};
      if (auto e = decode(&item, x, ctx); !e) return e;
      items.push_back(std::move(x));
    }
    out = std::move(items);
  } else if constexpr (is_string_map<T>::value) {
    if (v == nullptr || !v->is_object()) return expected_kind("an object", v);
    T items;
    for (auto it = v->begin(); it != v->end(); ++it) {
      typename T::mapped_type x{};
      if (auto e = decode(&it.value(), x, ctx); !e) return e;
      items.insert_or_assign(it.key(), std::move(x));
    }
    out = std::move(items);
  } else if constexpr (record<T>) {
    return decode_record(v, out, ctx);
  } else if constexpr (is_adapter<T>::value) {
    return decode_adapter(v, out, ctx);
  } else {
    static_assert(sizeof(T) == 0, "no stored form for this type");
  }
  return {};
}

// ---- adapters -----------------------------------------------------------------

template <class S>
Cause encode_adapter(const Sealed<S>& s, Value& out, const Context& ctx) {
  if constexpr (is_optional<std::remove_const_t<S>>::value) {
    if (!s.value) {
      out = Value(Value::value_t::discarded);  // NONE
      return {};
    }
    return seal_text(ctx, s.context, *s.value, out);
  } else {
    return seal_text(ctx, s.context, s.value, out);
  }
}

template <class S>
Cause decode_adapter(const Value* v, Sealed<S>& s, const Context& ctx) {
  if constexpr (is_optional<S>::value) {
    if (v == nullptr) {
      s.value.reset();
      return {};
    }
    std::string x;
    if (auto e = open_text(ctx, s.context, v, x); !e) return e;
    s.value = std::move(x);
    return {};
  } else {
    return open_text(ctx, s.context, v, s.value);
  }
}

template <class J>
Cause encode_adapter(const AnyJson<J>& j, Value& out, const Context&) {
  out = Value(j.value);
  return {};
}

template <class J>
Cause decode_adapter(const Value* v, AnyJson<J>& j, const Context&) {
  j.value = v == nullptr ? J(nullptr) : J(*v);
  return {};
}

Cause check_json_form(const Value* v);

template <class J>
Cause encode_adapter(const JsonForm<J>& j, Value& out, const Context& ctx) {
  out = Value(j.value);
  if (!out.is_object()) return {};
  auto outer = out.find(std::string(j.secret_outer));
  if (outer == out.end() || !outer->is_object()) return {};
  auto inner = outer->find(std::string(j.secret_inner));
  if (inner == outer->end() || !inner->is_string()) return {};
  Value sealed;
  if (auto e = seal_text(ctx, j.context, inner->template get_ref<const std::string&>(), sealed); !e) return e;
  *inner = std::move(sealed);
  return {};
}

template <class J>
Cause decode_adapter(const Value* v, JsonForm<J>& j, const Context& ctx) {
  if (auto e = check_json_form(v); !e) return e;
  Value copy = *v;
  auto outer = copy.find(std::string(j.secret_outer));
  if (outer != copy.end() && outer->is_object()) {
    auto inner = outer->find(std::string(j.secret_inner));
    if (inner != outer->end() && inner->is_string()) {
      std::string plain;
      if (auto e = open_text(ctx, j.context, &*inner, plain); !e) return e;
      *inner = std::move(plain);
    }
  }
  j.value = J(std::move(copy));
  return {};
}

}  // namespace codec

template <class S>
codec::Sealed<S> sealed(S& value, std::string_view context) {
  return {value, context};
}
template <class J>
codec::AnyJson<J> any_json(J& value) {
  return {value};
}
// A value in a JSON form of its own whose value[outer][inner], when a string,
// is a secret stored sealed.
template <class J>
codec::JsonForm<J> json_form(J& value, std::string_view context, std::string_view outer, std::string_view inner) {
  return {value, context, outer, inner};
}

// A record as a store document (keys in declared order). Fails only for a
// value the store cannot keep (a u64 above 9223372036854775807) or a secret
// without a key to seal it; such a record is never written.
template <codec::record T>
DbResult<Value> into_value(const T& record, const SecretBox* secrets = nullptr) {
  Value out;
  if (auto e = codec::encode_record(record, out, codec::Context{secrets}); !e) {
    return db_fail(DbErrorKind::invalid_argument, e.error());
  }
  return out;
}

// A store document as a record; nothing partly decoded is returned.
template <codec::record T>
DbResult<T> from_value(const Value& value, const SecretBox* secrets = nullptr) {
  T out{};
  if (auto e = codec::decode_record(&value, out, codec::Context{secrets}); !e) {
    return db_fail(DbErrorKind::decode, e.error());
  }
  return out;
}

}  // namespace olv::dashboard_server::database
