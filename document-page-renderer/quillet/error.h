#pragma once

#include <expected>
#include <string>

namespace quillet::error {

// The converter's one failure. Each kind has a fixed display text; `Io` keeps
// its cause for the log but never shows it.
struct ParsingError {
  enum class Kind { FileUnavailable, Io, Archive, UnsupportedFormat, Parse };
  Kind kind;
  std::string payload;

  static ParsingError file_unavailable(std::string path) { return {Kind::FileUnavailable, std::move(path)}; }
  static ParsingError io(std::string cause) { return {Kind::Io, std::move(cause)}; }
  static ParsingError archive(std::string message) { return {Kind::Archive, std::move(message)}; }
  static ParsingError unsupported(std::string message) { return {Kind::UnsupportedFormat, std::move(message)}; }
  static ParsingError parse(std::string message) { return {Kind::Parse, std::move(message)}; }

  std::string text() const;
};

}  // namespace quillet::error

namespace quillet {

using error::ParsingError;
template <class T>
using Result = std::expected<T, ParsingError>;

}  // namespace quillet
