#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace olv::json {

// One reading or parsing failure. message() is the text the rest of the system
// shows, e.g. "missing field `id`" or, when the value came from text,
// "missing field `id` at line 1 column 9".
class Error {
 public:
  Error() = default;
  // A failure without a position.
  explicit Error(std::string reason);
  // A failure located in a text; line and column start at 1 and 0 like the
  // positions the texts carry.
  Error(std::string reason, std::size_t line, std::size_t column);

  const std::string& message() const noexcept { return message_; }
  // The message without its position suffix.
  std::string_view reason() const noexcept { return std::string_view(message_).substr(0, reason_size_); }
  // 0 when the failure has no position.
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::size_t reason_size_ = 0;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The message templates, for readers that build a failure themselves.
std::string invalid_type_text(std::string_view unexpected, std::string_view expected);
std::string invalid_value_text(std::string_view unexpected, std::string_view expected);
std::string invalid_length_text(std::size_t length, std::string_view expected);
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);
// "unknown field `x`, expected one of `a`, `b`, `c`" (or "expected `a`",
// "expected `a` or `b`", "there are no fields").
std::string unknown_field_text(std::string_view key, std::span<const std::string_view> fields);
// "unknown variant `x`, expected one of `a`, `b`, `c`" with the same list rules.
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> variants);

}  // namespace olv::json
