#pragma once

// The few file-system calls of this module, with the system's own error texts
// ("No such file or directory") that its messages quote.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>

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

// The whole file as bytes.
std::expected<std::string, std::string> read_bytes(const std::filesystem::path& path);
// The whole file, which must be UTF-8 text.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path);

}  // namespace olv::extensions::file_io
