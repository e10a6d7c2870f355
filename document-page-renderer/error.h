#pragma once

// The failure value of the document code: an outermost message with the
// messages it wraps, outermost first. Callers show the outermost message or the
// whole chain.

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace olv::doc {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // This error wrapped in an outer context.
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }
  Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

  const std::string& message() const { return chain_.front(); }
  const std::vector<std::string>& chain() const { return chain_; }

  // "outer: inner: innermost".
  std::string full() const {
    std::string out;
    for (const auto& m : chain_) {
      if (!out.empty()) out += ": ";
      out += m;
    }
    return out;
  }

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

}  // namespace olv::doc
