#pragma once

// The messages between the application and a document worker: a list of
// byte strings, written as their count (u32) and, for each, its length (u64)
// and its bytes, in the machine's own byte order (both ends are one program).
// Requests name their operation first; answers begin with "ok" or "error",
// then "more" or "last" (the worker ends after a "last" answer).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olv::document_worker {

using Message = std::vector<std::string>;

inline constexpr std::size_t kMaxFields = 16;

enum class Transfer {
  done,
  closed,     // the other end closed (or reset) the connection
  timed_out,  // the deadline passed first
  too_large,  // the message is larger than the limit
  malformed,  // more fields than any message has
  failed,     // any other read or write error
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Writes the whole message; without a deadline it waits as long as it takes.
Transfer write_message(int fd, const Message& message, Deadline deadline = std::nullopt);

// Reads one whole message of at most `limit` bytes of fields.
Transfer read_message(int fd, Message& out, std::uint64_t limit, Deadline deadline = std::nullopt);

// Any number of strings in one field: each as its length in decimal, a
// colon and its bytes.
std::string pack(const std::vector<std::string>& strings);
std::optional<std::vector<std::string>> unpack(std::string_view packed);

}  // namespace olv::document_worker
