#include "src/extensions/developer_mount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "src/extensions/file_io.h"

namespace olv::extensions {
namespace fs = std::filesystem;

std::expected<void, std::string> create_developer_mount(const fs::path& source, const fs::path& mount_path) {
  auto canonical = file_io::canonical(source);
  if (!canonical) return std::unexpected(fmt::format("canonicalize developer source path failed: {}", canonical.error()));
  std::error_code ec;
  fs::create_directories(mount_path, ec);
  if (ec) return std::unexpected(fmt::format("failed to create developer extension mount directory: {}", ec.message()));
  const fs::path marker = mount_path / kDeveloperMarker;
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("failed to write developer extension source marker: {}", std::strerror(errno)));
  const std::string text = canonical->string();
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(fmt::format("failed to write developer extension source marker: {}", std::strerror(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    return std::unexpected(fmt::format("failed to write developer extension source marker: {}", std::strerror(errno)));
  }
  return {};
}

std::expected<bool, std::string> is_developer_mount_folder(const fs::path& folder) {
  auto own = file_io::metadata(folder, false);
  if (!own || !file_io::is_dir(*own)) return false;
  auto marker = file_io::metadata(folder / kDeveloperMarker, false);
  if (!marker || !file_io::is_regular(*marker)) return false;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename() != kDeveloperMarker) return false;
  }
  if (ec) return std::unexpected(ec.message());
  return true;
}

std::expected<void, std::string> remove_existing_extension_mount(const fs::path& mount_path) {
  struct stat st {};
  if (::lstat(mount_path.c_str(), &st) != 0) {
    // Only a missing entry is "nothing there"; an entry that cannot be
    // examined (no permission, a name too long) may still stand there.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return std::unexpected(fmt::format("failed to replace existing extension: {}", std::strerror(errno)));
  }
  std::error_code ec;
  if (file_io::is_link(st)) {
    fs::remove(mount_path, ec);
    if (ec) return std::unexpected(fmt::format("failed to remove existing developer mount: {}", ec.message()));
    return {};
  }
  fs::remove_all(mount_path, ec);
  if (ec) return std::unexpected(fmt::format("failed to replace existing extension: {}", ec.message()));
  return {};
}

}  // namespace olv::extensions
