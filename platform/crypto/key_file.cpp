/*
 * Reads a 32-byte key from its file, or creates the file when there is none. A new key is written
 * and synced under a temporary name, then hard-linked to the final one; if another caller linked
 * first, the function starts over and reads that key. Failures come back as text naming the key
 * and its path.
 */
#include "platform/crypto/key_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/crypto/random.h"

namespace olv::crypto {
namespace {

std::string errno_text() { return std::strerror(errno); }

// Reads or writes all bytes, going on after interruptions.
bool read_all(int fd, std::uint8_t* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of file still counts as success; callers learn from `got` that fewer bytes came.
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

std::expected<AeadKey, std::string> load_or_create_key_file(const std::filesystem::path& file, std::string_view name) {
  const std::string what = std::string(name) + " " + file.string();
  AeadKey key{};
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    // 077 covers the group and other bits: mode 0644 is narrowed, 0600 and 0400 stay as they are.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    std::uint8_t extra = 0;
    std::size_t got = 0, more = 0;
    // Tries one byte beyond the key to notice a file that is too long: 33 bytes give more == 1.
    const bool ok = read_all(fd, key.data(), key.size(), got) && read_all(fd, &extra, 1, more);
    ::close(fd);
    if (!ok) return std::unexpected("Cannot read the " + what + ": " + errno_text());
    if (got != key.size() || more != 0) {
      // A plain memset() before the variable goes away could be optimised out; this call is not.
      explicit_bzero(key.data(), key.size());
      return std::unexpected("The " + what + " is not 32 bytes long");
    }
    return key;
  }
  // Only a missing file leads to a new key. Other failures, such as a denied permission, are
  // reported.
  if (errno != ENOENT) return std::unexpected("Cannot open the " + what + ": " + errno_text());

  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  random_bytes(key);
  // Written under a temporary name and linked in place: a crash never leaves
  // a short key, and of two first uses at once the later one reads the key
  // the earlier one linked.
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the counter separates calls within one. The name stays
  // in the key's directory because link() cannot cross file systems.
  const std::filesystem::path temporary =
      file.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("Cannot create the " + what + ": " + errno_text());
  // Synced before linking, so that the final name does not appear ahead of the key's bytes on
  // disk.
  const bool written = write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    return std::unexpected("Cannot write the " + what + ": " + errno_text());
  }
  // Unlike rename(), link() fails with EEXIST instead of replacing a file that is already there.
  const int linked = ::link(temporary.c_str(), file.c_str());
  // Kept because the unlink() that follows may overwrite errno.
  const int link_errno = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    explicit_bzero(key.data(), key.size());
    if (link_errno == EEXIST) return load_or_create_key_file(file, name);
    errno = link_errno;
    return std::unexpected("Cannot create the " + what + ": " + errno_text());
  }
  return key;
}

}  // namespace olv::crypto
