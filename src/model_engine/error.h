#pragma once

// The error of a model backend: the message callers show, and what lies under
// it (a decoder's or a server's own failure) for the log.

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace olv::model_engine {

struct Error {
  std::string message;
  // Outermost first.
  std::vector<std::string> causes;

  Error() = default;
  Error(std::string m) : message(std::move(m)) {}  // NOLINT: an error is its text
  Error(const char* m) : message(m) {}             // NOLINT
  Error(std::string m, std::vector<std::string> c) : message(std::move(m)), causes(std::move(c)) {}

  // The message followed by each cause: "outer: inner: innermost".
  std::string chain() const {
    std::string out = message;
    for (const auto& c : causes) out.append(": ").append(c);
    return out;
  }

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace olv::model_engine
