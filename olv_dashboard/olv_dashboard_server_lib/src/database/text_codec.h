#pragma once

// Records decoded straight from their stored text, without building a
// document first: the store's large reads spend most of their time there.
//
// This is a shortcut, not a second format: from_text answers a record only
// when the text decodes cleanly, and then the same record as from_value
// gives for the document of that text. On anything else (malformed text, a
// value of another kind, a repeated key) it answers none, and the caller
// takes the document path, which gives the failure its usual text.

#include <algorithm>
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

// Reads into `out`, which must be freshly made: on failure it is left
// partly read, and the caller drops it. `id`, when given, is the record's id
// text, which the document path finds in front of the stored members.
// Fields whose bit is set in `absent_ok` (by declared position) keep their
// fresh value when the text lacks them: the caller fills them from elsewhere.
template <record T>
bool decode_record_text(json::Cursor& c, T& out, const Context& ctx, std::optional<std::string_view> id = std::nullopt,
                        std::uint64_t absent_ok = 0) {
  const auto& names = field_names<T>();
  if (names.size() > 64) return false;
  std::uint64_t seen = 0;
  bool ok = true;
  auto index_of = [&](std::string_view key) -> std::size_t {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), key) - names.begin());
  };
  auto take = [&](std::size_t index) {
    if (seen & (std::uint64_t{1} << index)) return false;  // a repeated key: the document path decides
    seen |= std::uint64_t{1} << index;
    return true;
  };
  if (id) {
    if (const std::size_t index = index_of("id"); index < names.size()) {
      take(index);
      with_field(out, index, [&](auto&& field) {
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
    }
  }
  if (!ok || !c.begin_object()) return false;

  // Records are stored with their members in declared order: one pass over
  // the fields takes them as they come, skipping unknown keys.
  std::string_view key;
  bool pending = c.member(key);
  std::size_t position = 0;
  T::fields(out, [&](std::string_view name, auto&& field) {
    const std::size_t index = position++;
    // Unknown keys are skipped; the expected one (the usual case) needs no search.
    while (ok && pending && key != name && index_of(key) == names.size()) {
      ok = c.skip();
      pending = ok && c.member(key);
    }
    if (!ok || !pending || key != name) return;
    if (!take(index)) {
      ok = false;
      return;
    }
    ok = decode_member(c, field, ctx);
    pending = ok && c.member(key);
  });
  // Members in another order: each found by its key.
  while (ok && pending) {
    const std::size_t index = index_of(key);
    if (index == names.size()) {
      ok = c.skip();
    } else if (!take(index)) {
      return false;
    } else {
      with_field(out, index, [&](auto&& field) { ok = decode_member(c, field, ctx); });
    }
    pending = ok && c.member(key);
  }
  if (!ok || c.failed()) return false;
  // Missing members read as the document path reads a missing key.
  position = 0;
  T::fields(out, [&](std::string_view, auto&& field) {
    const std::size_t index = position++;
    if (!ok || ((seen | absent_ok) & (std::uint64_t{1} << index))) return;
    using F = std::remove_cvref_t<decltype(field)>;
    if constexpr (is_optional<F>::value) {
      field.reset();
    } else {
      ok = decode(static_cast<const Value*>(nullptr), field, ctx).has_value();
    }
  });
  return ok;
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

// The same for a record some of whose fields (bits of `absent_ok`, by
// declared position) may be missing from its text and are then left fresh.
template <codec::record T>
std::optional<T> from_text(std::string_view id_text, std::string_view stored, std::uint64_t absent_ok,
                           const SecretBox* secrets) {
  json::Cursor c(stored);
  T out{};
  if (!codec::decode_record_text(c, out, codec::Context{secrets}, id_text, absent_ok) || !c.finish()) return std::nullopt;
  return out;
}

}  // namespace olv::dashboard_server::database
