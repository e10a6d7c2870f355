#include "platform/json/error.h"

#include <utility>

#include "platform/json/format.h"

namespace olv::json {
namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

}  // namespace

Error::Error(std::string reason) : message_(std::move(reason)), reason_size_(message_.size()) {}

Error::Error(std::string reason, std::size_t line, std::size_t column)
    : message_(std::move(reason)), reason_size_(message_.size()), line_(line), column_(column) {
  message_ += " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string invalid_type_text(std::string_view unexpected, std::string_view expected) {
  return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_value_text(std::string_view unexpected, std::string_view expected) {
  return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field_text(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_field_text(std::string_view key, std::span<const std::string_view> fields) {
  std::string out = "unknown field `" + clip_argument(key) + "`, ";
  if (fields.empty()) return out + "there are no fields";
  return out + "expected " + one_of(fields);
}

std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> variants) {
  std::string out = "unknown variant `" + clip_argument(name) + "`, ";
  if (variants.empty()) return out + "there are no variants";
  return out + "expected " + one_of(variants);
}

}  // namespace olv::json
