#include "src/extensions/file_io.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/url/utf8.h"

namespace olv::extensions::file_io {
namespace {
std::string last_error() { return std::system_category().message(errno); }
}  // namespace

std::expected<struct stat, std::string> metadata(const std::filesystem::path& path, bool follow_links) {
  struct stat st {};
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(last_error());
  return st;
}

bool exists(const std::filesystem::path& path) { return metadata(path, true).has_value(); }

namespace {

std::expected<std::filesystem::path, std::string> resolve_each_link(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(last_error());
  return std::filesystem::path(resolved.get());
}

// The kernel's name for an open file: the canonical path, in one call instead
// of one per path component. None when /proc is not there, the name does not
// fit, or the file has been deleted.
std::optional<std::filesystem::path> kernel_name(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target || target[0] != '/') return std::nullopt;
  const std::string_view name(target, static_cast<std::size_t>(n));
  if (name.ends_with(" (deleted)")) return std::nullopt;
  return std::filesystem::path(name);
}

}  // namespace

std::expected<std::filesystem::path, std::string> canonical(const std::filesystem::path& path) {
  // O_PATH follows the links and fails where realpath would, without opening
  // the file itself (a FIFO does not block it).
  const os::UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return canonical(fd.get(), path);
}

std::expected<std::filesystem::path, std::string> canonical(int fd, const std::filesystem::path& opened_as) {
  if (auto name = kernel_name(fd)) return std::move(*name);
  return resolve_each_link(opened_as);
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::expected<os::UniqueFd, std::string> open_for_reading(const std::filesystem::path& path) {
  os::UniqueFd fd(::open(path.c_str(), kReadFlags));
  if (!fd) return std::unexpected(last_error());
  return fd;
}

std::optional<os::UniqueFd> open_for_reading_beneath(const std::filesystem::path& dir, const std::string& relative) {
  const os::UniqueFd base(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!base) return std::nullopt;
  open_how how{};
  how.flags = kReadFlags;
  how.resolve = RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, base.get(), relative.c_str(), &how, sizeof how);
  if (fd < 0) return std::nullopt;
  return os::UniqueFd(static_cast<int>(fd));
}

std::expected<std::string, std::string> read_bytes(const std::filesystem::path& path, std::size_t limit) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::system_category().message(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  const std::string too_large = "file is larger than " + std::to_string(limit) + " bytes";
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(too_large);
  // One byte beyond the limit shows a file that grew past it while read.
  std::string out(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (used > limit) return std::unexpected(too_large);
      out.resize(std::min(limit + 1, out.size() * 2));
    }
    const ssize_t n = ::read(fd->get(), out.data() + used, out.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    used += static_cast<std::size_t>(n);
  }
  if (used > limit) return std::unexpected(too_large);
  out.resize(used);
  return out;
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path, std::size_t limit) {
  auto bytes = read_bytes(path, limit);
  if (!bytes) return bytes;
  if (url::sanitize_utf8(*bytes) != *bytes) return std::unexpected("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace olv::extensions::file_io
