#pragma once

// Records decoded straight from their stored text, without building a
// document first: the store's large reads spend most of their time there.
//
// This is a shortcut, not a second format: from_text answers a record only
// when the text decodes cleanly, and then the same record as from_value
// gives for the document of that text. On anything else (malformed text, a
// value of another kind, a repeated key) it answers none, and the caller
// takes the document path, which gives the failure its usual text.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"
#include "platform/json/cursor.h"

namespace olv::dashboard_server::database {

namespace codec {

template <class T>
bool decode_text(json::Cursor& c, T& out, const Context& ctx);

// The field names of a record in declared order.
template <record T>
const std::vector<std::string_view>& field_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    T probe{};
    T::fields(probe, [&](std::string_view name, auto&&) { out.push_back(name); });
    return out;
  }();
  return names;
}

// A value the text path does not take apart itself (adapters): its text is
// parsed alone and read as the document path reads it.
template <class T>
bool decode_parsed(json::Cursor& c, T& out, const Context& ctx) {
  std::string_view raw;
  if (!c.skip(&raw)) return false;
  const Value v = Value::parse(raw, nullptr, false);
  if (v.is_discarded()) return false;
  return decode(&v, out, ctx).has_value();
}

// Visits field `index` of r.
template <record T, class F>
void with_field(T& r, std::size_t index, F&& visit) {
  std::size_t i = 0;
  T::fields(r, [&](std::string_view, auto&& field) {
    if (i++ == index) visit(field);
  });
}

template <class F>
bool decode_member(json::Cursor& c, F& field, const Context& ctx) {
  if constexpr (is_optional<F>::value) {
    typename F::value_type x{};
    if (!decode_text(c, x, ctx)) return false;
    field = std::move(x);
    return true;
  } else {
    return decode_text(c, field, ctx);
  }
}

// `id`, when given, is the record's id text, which the document path finds
// in front of the stored members.
template <record T>
bool decode_record_text(json::Cursor& c, T& out, const Context& ctx, std::optional<std::string_view> id = std::nullopt) {
  const auto& names = field_names<T>();
  if (names.size() > 64) return false;
  std::uint64_t seen = 0;
  T r{};
  bool ok = true;
  auto find = [&](std::string_view key, std::size_t hint) -> std::size_t {
    // Stored members come in declared order as a rule: look after the last one first.
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::size_t at = (hint + k) % names.size();
      if (names[at] == key) return at;
    }
    return names.size();
  };
  auto take = [&](std::size_t index) {
    if (seen & (std::uint64_t{1} << index)) return false;  // a repeated key: the document path decides
    seen |= std::uint64_t{1} << index;
    return true;
  };
  std::size_t next = 0;
  if (id) {
    const std::size_t index = find("id", 0);
    if (index < names.size()) {
      take(index);
      with_field(r, index, [&](auto&& field) {
        using F = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_same_v<F, std::optional<RecordId>> || std::is_same_v<F, RecordId>) {
          auto parsed = RecordId::parse(*id);
          if (parsed) {
            field = std::move(*parsed);
          } else {
            ok = false;
          }
        } else {
          ok = false;
        }
      });
      next = index + 1;
    }
  }
  if (!ok || !c.begin_object()) return false;
  for (std::string_view key; ok && c.member(key);) {
    const std::size_t index = find(key, next);
    if (index == names.size()) {
      ok = c.skip();
      continue;
    }
    if (!take(index)) return false;
    next = index + 1;
    with_field(r, index, [&](auto&& field) { ok = decode_member(c, field, ctx); });
  }
  if (!ok || c.failed()) return false;
  // Missing members read as the document path reads a missing key.
  for (std::size_t index = 0; ok && index < names.size(); ++index) {
    if (seen & (std::uint64_t{1} << index)) continue;
    with_field(r, index, [&](auto&& field) {
      using F = std::remove_cvref_t<decltype(field)>;
      if constexpr (is_optional<F>::value) {
        field.reset();
      } else {
        ok = decode(static_cast<const Value*>(nullptr), field, ctx).has_value();
      }
    });
  }
  if (!ok) return false;
  out = std::move(r);
  return true;
}

template <class T>
bool decode_text(json::Cursor& c, T& out, const Context& ctx) {
  if constexpr (std::is_same_v<T, bool>) {
    return c.boolean(out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    std::string_view s;
    if (!c.string(s)) return false;
    out.assign(s);
    return true;
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    constexpr std::uint64_t max =
        std::min<std::uint64_t>(std::numeric_limits<T>::max(), std::numeric_limits<std::int64_t>::max());
    std::uint64_t x = 0;
    if (!c.unsigned_integer(x) || x > max) return false;
    out = static_cast<T>(x);
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    std::int64_t x = 0;
    if (!c.signed_integer(x) || x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(x);
    return true;
  } else if constexpr (std::is_same_v<T, RecordId>) {
    std::string_view s;
    if (!c.string(s)) return false;
    auto id = RecordId::parse(s);
    if (!id) return false;
    out = std::move(*id);
    return true;
  } else if constexpr (unit_enum<T>) {
    // The first variant name present (in declared order) wins.
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::size_t best = none;
    if (!c.begin_object()) return false;
    for (std::string_view key; c.member(key);) {
      for (std::size_t i = 0; i < UnitEnum<T>::kVariants.size() && i < best; ++i) {
        if (UnitEnum<T>::kVariants[i] == key) best = i;
      }
      if (!c.skip()) return false;
    }
    if (c.failed() || best == none) return false;
    out = static_cast<T>(best);
    return true;
  } else if constexpr (is_vector<T>::value) {
    T items;
    if (!c.begin_array()) return false;
    while (c.element()) {
      typename T::value_type x{};
      if (!decode_text(c, x, ctx)) return false;
      items.push_back(std::move(x));
    }
    if (c.failed()) return false;
    out = std::move(items);
    return true;
  } else if constexpr (is_string_map<T>::value) {
    T items;
    if (!c.begin_object()) return false;
    for (std::string_view k; c.member(k);) {
      std::string key(k);  // the key's view may not outlive the value's reading
      typename T::mapped_type x{};
      if (!decode_text(c, x, ctx)) return false;
      items.insert_or_assign(std::move(key), std::move(x));
    }
    if (c.failed()) return false;
    out = std::move(items);
    return true;
  } else if constexpr (record<T>) {
    return decode_record_text(c, out, ctx);
  } else {
    return decode_parsed(c, out, ctx);
  }
}

}  // namespace codec

// The record stored under `id_text` ("table:key") with this text, when it
// decodes cleanly; none sends the caller to from_value.
template <codec::record T>
std::optional<T> from_text(std::string_view id_text, std::string_view stored, const SecretBox* secrets = nullptr) {
  json::Cursor c(stored);
  T out{};
  if (!codec::decode_record_text(c, out, codec::Context{secrets}, id_text) || !c.finish()) return std::nullopt;
  return out;
}

}  // namespace olv::dashboard_server::database
