#pragma once

// A local file's name, bytes and size for the interface.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/node.h"
#include "src/utils/read_regular_file.h"

namespace olv::dashboard_commands {

inline constexpr std::uint64_t kReadFileBytesLimit = utils::kReadFileLimit;

// Byte-level file payload returned to the dashboard UI.
struct ReadFileBytesReply {
  std::string filename;
  std::vector<std::uint8_t> content;
  std::uint64_t size = 0;  // the number of bytes in content
};

// {"filename": …, "content": [byte, …], "size": …}
json::Ordered write_json(const ReadFileBytesReply& reply);

// The last named component of a path, or "unknown" when it has none ("/",
// ".", a path ending in "..").
std::string final_component(std::string_view path);

// The error is the command's rejection text.
std::expected<ReadFileBytesReply, std::string> read_file_bytes_at(const std::string& path);

}  // namespace olv::dashboard_commands
