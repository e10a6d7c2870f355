#pragma once

// Reading a whole file that a user or a caller named: the path may not hold
// NUL, the file is opened without blocking and must be a regular file (a
// named pipe would block the open or the read, a device such as /dev/zero
// never ends), and at most `limit` bytes are read.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace olv::utils {

// The cap of read_file_bytes, read_file_as_base64 and the text documents.
inline constexpr std::uint64_t kReadFileLimit = std::uint64_t{256} << 20;

// The reasons, shown after the caller's own words ("Failed to read file: ").
inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
// "file is larger than {limit} bytes"
std::string larger_than(std::uint64_t limit);

// The file's bytes, or why they cannot be read: the system's message with
// its number ("No such file or directory (os error 2)", "Is a directory (os
// error 21)"), kNotRegularFile, kNulInPath or larger_than(limit).
std::expected<std::string, std::string> read_regular_file(std::string_view path, std::uint64_t limit = kReadFileLimit);
std::expected<std::vector<std::uint8_t>, std::string> read_regular_file_bytes(std::string_view path,
                                                                               std::uint64_t limit = kReadFileLimit);

}  // namespace olv::utils
