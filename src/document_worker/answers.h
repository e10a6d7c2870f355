#pragma once

// What the worker's operations share: their answers, and the numbers in
// requests and answers read whole.

#include <charconv>
#include <string>
#include <string_view>

#include "document-page-renderer/error.h"
#include "src/document_worker/worker.h"

namespace olv::document_worker {

inline Answer ok(Message fields) { return {true, std::move(fields)}; }
inline Answer error(const doc::Error& e) { return {false, e.chain()}; }
inline Answer error(std::string message) { return {false, {std::move(message)}}; }

// The whole of `text` as a number.
template <class T>
bool parse_whole(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace olv::document_worker
