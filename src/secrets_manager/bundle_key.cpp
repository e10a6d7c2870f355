#include "src/secrets_manager/bundle_key.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/crypto/random.h"

namespace olv::secrets_manager {
namespace {

std::string errno_text() { return std::strerror(errno); }

bool read_all(int fd, std::uint8_t* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::expected<crypto::AeadKey, std::string> load_or_create_bundle_key(const std::filesystem::path& file) {
  crypto::AeadKey key{};
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    std::uint8_t extra = 0;
    std::size_t got = 0, more = 0;
    const bool ok = read_all(fd, key.data(), key.size(), got) && read_all(fd, &extra, 1, more);
    ::close(fd);
    if (!ok) return std::unexpected("Cannot read the secrets key " + file.string() + ": " + errno_text());
    if (got != key.size() || more != 0) {
      explicit_bzero(key.data(), key.size());
      return std::unexpected("The secrets key " + file.string() + " is not 32 bytes long");
    }
    return key;
  }
  if (errno != ENOENT) return std::unexpected("Cannot open the secrets key " + file.string() + ": " + errno_text());

  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  crypto::random_bytes(key);
  // Written under a temporary name and linked in place: a crash never leaves
  // a short key, and of two first uses at once both end with the same key.
  const std::filesystem::path temporary = file.string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(reinterpret_cast<std::uintptr_t>(&key));
  fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("Cannot create the secrets key " + file.string() + ": " + errno_text());
  const bool written = write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    return std::unexpected("Cannot write the secrets key " + file.string() + ": " + errno_text());
  }
  const int linked = ::link(temporary.c_str(), file.c_str());
  const int link_errno = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    explicit_bzero(key.data(), key.size());
    if (link_errno == EEXIST) return load_or_create_bundle_key(file);
    errno = link_errno;
    return std::unexpected("Cannot create the secrets key " + file.string() + ": " + errno_text());
  }
  return key;
}

std::expected<crypto::AeadKey, std::string> bundle_key(const state::Host& host) {
  auto folder = host.app_data_dir();
  if (!folder) return std::unexpected(folder.error());
  return load_or_create_bundle_key(*folder / kBundleKeyFile);
}

}  // namespace olv::secrets_manager
