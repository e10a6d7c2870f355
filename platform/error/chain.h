#pragma once

// A failure as a chain of messages: the outermost first, then each message
// it wraps. Callers show the outermost message or the whole chain.

#include <string>
#include <utility>
#include <vector>

namespace olv {

class ErrorChain {
 public:
  explicit ErrorChain(std::string message) { chain_.push_back(std::move(message)); }
  // Outermost first; an empty chain is one empty message.
  static ErrorChain from_chain(std::vector<std::string> chain);

  // This failure wrapped in an outer message.
  ErrorChain context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }
  ErrorChain context(std::string outer) const& { return ErrorChain(*this).context(std::move(outer)); }

  const std::string& message() const { return chain_.front(); }
  const std::vector<std::string>& chain() const { return chain_; }
  // "outer: inner: innermost".
  std::string full() const;

 private:
  ErrorChain() = default;
  std::vector<std::string> chain_;
};

}  // namespace olv
