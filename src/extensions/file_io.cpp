#include "src/extensions/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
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

std::expected<std::filesystem::path, std::string> canonical(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(last_error());
  return std::filesystem::path(resolved.get());
}

std::expected<std::string, std::string> read_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string out;
  struct stat st {};
  std::size_t used = 0;
  out.resize(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024);
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string error = last_error();
      ::close(fd);
      return std::unexpected(std::move(error));
    }
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  ::close(fd);
  return out;
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return bytes;
  if (url::sanitize_utf8(*bytes) != *bytes) return std::unexpected("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace olv::extensions::file_io
