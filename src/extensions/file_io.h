#pragma once

// The few file-system calls of this module, with the system's own error texts
// ("No such file or directory") that its messages quote.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/os/unique_fd.h"

namespace olv::extensions::file_io {

// The entry's metadata, following links or not.
std::expected<struct stat, std::string> metadata(const std::filesystem::path& path, bool follow_links);

inline bool is_dir(const struct stat& st) { return S_ISDIR(st.st_mode); }
inline bool is_regular(const struct stat& st) { return S_ISREG(st.st_mode); }
inline bool is_link(const struct stat& st) { return S_ISLNK(st.st_mode); }

// True when something is there, links followed.
bool exists(const std::filesystem::path& path);

// All links resolved; the path must exist.
std::expected<std::filesystem::path, std::string> canonical(const std::filesystem::path& path);
// The same for a file already open under the name `opened_as`: the path of
// the very file the descriptor holds.
std::expected<std::filesystem::path, std::string> canonical(int fd, const std::filesystem::path& opened_as);

// Opens a file for reading (never blocking, close-on-exec).
std::expected<os::UniqueFd, std::string> open_for_reading(const std::filesystem::path& path);
// Opens `relative` below the folder `dir` for reading, as long as resolving it
// never leaves that folder: no "..", no absolute link, no link that leads
// outside. None when it cannot, whatever the reason.
std::optional<os::UniqueFd> open_for_reading_beneath(const std::filesystem::path& dir, const std::string& relative);

// The most a manifest or a developer marker may hold.
inline constexpr std::size_t kMaxTextFileBytes = std::size_t{1} << 20;

// The whole file, which must be a regular file of at most `limit` bytes
// (opened without blocking, so a named pipe or a device is refused, never
// waited on or read without end).
std::expected<std::string, std::string> read_bytes(const std::filesystem::path& path,
                                                   std::size_t limit = kMaxTextFileBytes);
// The same, and the bytes must be UTF-8 text.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path,
                                                  std::size_t limit = kMaxTextFileBytes);

}  // namespace olv::extensions::file_io
