/*
 * Converts single JSON values to integers, record ids and secret texts and back, and words the
 * errors met on the way. The readers take a pointer, null for a missing key as member() answers
 * it, check the kind before the range, and write `out` only on success. Failures travel as plain
 * text, which field_error can wrap with the field and type concerned. No state is kept between
 * calls; the key for secrets comes in with the Context.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::database::codec {

namespace {
// Unsigned values are held to the signed 64-bit limit, the same cap decode_text puts on them when
// reading.
constexpr std::uint64_t kStoreMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// A missing key reads "NONE" and a JSON null "NULL". Numbers and booleans show their value, but a
// string is named by kind only, so its content stays out of error texts.
std::string found(const Value* v) {
  if (v == nullptr) return "NONE";
  switch (v->type()) {
    case Value::value_t::null: return "NULL";
    case Value::value_t::boolean: return std::string("a boolean (") + (v->get<bool>() ? "true" : "false") + ")";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "an integer (" + v->dump() + ")";
    case Value::value_t::number_float: return "a float (" + v->dump() + ")";
    case Value::value_t::string: return "a string";
    case Value::value_t::array: return "an array";
    case Value::value_t::object: return "an object";
    default: return "an unknown value";
  }
}

std::unexpected<std::string> expected_kind(std::string_view what, const Value* v) {
  return std::unexpected("Expected " + std::string(what) + ", found " + found(v));
}

std::unexpected<std::string> out_of_range(const Value& v, std::string_view type) {
  return std::unexpected("The integer " + v.dump() + " is out of range for \"" + std::string(type) + "\"");
}

std::unexpected<std::string> field_error(std::string_view op, std::string_view field, std::string_view type,
                                         const std::string& cause) {
  return std::unexpected("Failed to " + std::string(op) + " field '" + std::string(field) + "' on type '" +
                         std::string(type) + "': " + cause);
}

std::unexpected<std::string> no_variant(std::string_view enum_name) {
  return std::unexpected("Failed to decode " + std::string(enum_name) + ", no variants matched");
}

// The pointer leads into `object`, so it is good only while that value lives unchanged.
const Value* member(const Value& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Cause read_signed(const Value* v, std::int64_t min, std::int64_t max, std::string_view type, std::int64_t& out) {
  if (v == nullptr || !(v->is_number_integer())) return expected_kind("an integer", v);
  // Unsigned values are compared before the cast: 18446744073709551615 would otherwise turn into
  // -1 and could pass. `min` is not looked at here, so this branch relies on min <= 0 <= max.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) return out_of_range(*v, type);
    out = static_cast<std::int64_t>(u);
    return {};
  }
  const auto i = v->get<std::int64_t>();
  if (i < min || i > max) return out_of_range(*v, type);
  out = i;
  return {};
}

Cause read_unsigned(const Value* v, std::uint64_t max, std::string_view type, std::uint64_t& out) {
  if (v == nullptr || !v->is_number_integer()) return expected_kind("an integer", v);
  // Integers made in code are signed even when not negative; parsed ones are
  // unsigned unless negative.
  if (!v->is_number_unsigned() && v->get<std::int64_t>() < 0) return out_of_range(*v, type);
  // Negatives are already refused, so the cast from signed keeps the value.
  const auto u = v->is_number_unsigned() ? v->get<std::uint64_t>() : static_cast<std::uint64_t>(v->get<std::int64_t>());
  if (u > max) return out_of_range(*v, type);
  out = u;
  return {};
}

Cause read_record_id(const Value* v, RecordId& out) {
  if (v == nullptr || !v->is_string()) return expected_kind("a record id", v);
  auto id = RecordId::parse(v->get_ref<const std::string&>());
  if (!id) return std::unexpected(std::string("Expected a record id, found a string without a table name"));
  out = std::move(*id);
  return {};
}

Cause write_unsigned(std::uint64_t value, Value& out) {
  if (value > kStoreMax) {
    return std::unexpected("The integer " + std::to_string(value) +
                           " is too large to be stored (at most 9223372036854775807)");
  }
  out = value;
  return {};
}

Cause seal_text(const Context& ctx, std::string_view context, const std::string& plain, Value& out) {
  // Without a key the write fails instead of storing the plain text.
  if (ctx.secrets == nullptr) return std::unexpected(std::string("No server key to seal a secret with"));
  out = ctx.secrets->seal(plain, context);
  return {};
}

Cause open_text(const Context& ctx, std::string_view context, const Value* v, std::string& out) {
  if (v == nullptr || !v->is_string()) return expected_kind("a string", v);
  const std::string& stored = v->get_ref<const std::string&>();
  // Tested before the key, so unsealed text can be read even when the Context has none.
  if (!SecretBox::is_sealed(stored)) {
    out = stored;  // kept from before secrets were sealed
    return {};
  }
  if (ctx.secrets == nullptr) return std::unexpected(std::string("No server key to open a sealed secret with"));
  auto opened = ctx.secrets->open(stored, context);
  if (!opened) return std::unexpected(opened.error());
  out = std::move(*opened);
  return {};
}

Cause check_json_form(const Value* v) {
  // The object test is needed beside the size: size() is also 1 for a lone number or string.
  // {"a":1} passes, {} does not.
  if (v == nullptr || !v->is_object() || v->size() != 1) {
    return expected_kind("an object with exactly one member", v);
  }
  return {};
}

}  // namespace olv::dashboard_server::database::codec
