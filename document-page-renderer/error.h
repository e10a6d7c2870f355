#pragma once

// The failure value of the document code: a chain of messages, outermost
// first. Callers show the outermost message or the whole chain.

#include <expected>
#include <string>
#include <utility>

#include "platform/error/chain.h"

namespace olv::doc {

using Error = ErrorChain;

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

}  // namespace olv::doc
