/*
 * Builds chains from message lists and joins them into one line.
 */
#include "platform/error/chain.h"

namespace olv {

ErrorChain ErrorChain::from_chain(std::vector<std::string> chain) {
  ErrorChain out;
  out.chain_ = std::move(chain);
  // message() calls front(), so chain_ must hold at least one entry.
  if (out.chain_.empty()) out.chain_.emplace_back();
  return out;
}

std::string ErrorChain::full() const {
  std::string out;
  for (const auto& m : chain_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

}  // namespace olv
