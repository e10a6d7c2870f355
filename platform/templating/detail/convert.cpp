/*
 * Copies JSON data into the template engine's values, so that templates can use it as variables.
 * set_all takes the members of the top-level object one at a time and to_value converts each
 * recursively. One template serves both JSON types, and errors leave as std::runtime_error.
 */
#include "platform/templating/detail/convert.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace olv::templating::detail {
namespace {

// The engine's values are walked recursively; deeper input would overflow the
// stack, so it is refused at the engine's own limit.
template <class Json>
jinja::value to_value(const Json& json, int depth) {
  // Scalars return from inside the switch; only arrays and objects go on to the depth check.
  switch (json.type()) {
    case Json::value_t::null:
      return jinja::mk_val<jinja::value_none>();
    case Json::value_t::boolean:
      return jinja::mk_val<jinja::value_bool>(json.template get<bool>());
    case Json::value_t::number_integer:
      return jinja::mk_val<jinja::value_int>(json.template get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      // Beyond the engine's 64-bit signed integers a float keeps the magnitude.
      const auto number = json.template get<std::uint64_t>();
      // 9223372036854775807 still becomes an integer, while 9223372036854775808 becomes a float,
      // which may lose the lowest digits of larger numbers.
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return jinja::mk_val<jinja::value_float>(static_cast<double>(number));
      }
      return jinja::mk_val<jinja::value_int>(static_cast<std::int64_t>(number));
    }
    case Json::value_t::number_float:
      return jinja::mk_val<jinja::value_float>(json.template get<double>());
    case Json::value_t::string:
      return jinja::mk_val<jinja::value_string>(json.template get_ref<const std::string&>());
    case Json::value_t::array:
    case Json::value_t::object:
      break;
    default:
      throw std::runtime_error("unsupported JSON value in the template context");
  }
  // Counts containers only: a scalar at the limit is still converted, an array or object there is
  // refused, even an empty one.
  if (depth >= JINJA_RECURSIVE_LIMIT) {
    throw std::runtime_error("template context is nested more than " +
                             std::to_string(JINJA_RECURSIVE_LIMIT) + " levels deep");
  }
  if (json.is_array()) {
    auto array = jinja::mk_val<jinja::value_array>();
    for (const auto& item : json) array->push_back(to_value(item, depth + 1));
    return array;
  }
  auto object = jinja::mk_val<jinja::value_object>();
  for (const auto& [key, item] : json.items()) object->insert(key, to_value(item, depth + 1));
  return object;
}

template <class Json>
void set_all(jinja::context& ctx, const Json& variables) {
  // Null means no variables and leaves the context as it was.
  if (variables.is_null()) return;
  if (!variables.is_object()) throw std::runtime_error("the template context must be a JSON object");
  // Members start at depth 1 because the top-level object is the outermost level. Each is set as
  // soon as it is converted, so if a later one throws, the earlier ones are already in the
  // context.
  for (const auto& [key, item] : variables.items()) ctx.set_val(key, to_value(item, 1));
}

}  // namespace

// These overloads instantiate the template for the two JSON types; a further type needs its own
// overload here.
void set_variables(jinja::context& ctx, const json::Value& variables) { set_all(ctx, variables); }
void set_variables(jinja::context& ctx, const json::Ordered& variables) { set_all(ctx, variables); }

}  // namespace olv::templating::detail
