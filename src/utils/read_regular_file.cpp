/*
 * Opens a path, checks the opened descriptor's type and size, then reads to the end into a string
 * or a byte vector. Both public functions call one template, so the checks and error texts are the
 * same for either result type. The descriptor is closed on every return after a successful open.
 */
#include "src/utils/read_regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "src/utils/os_error.h"

namespace olv::utils {
namespace {

std::string os_text(int error) { return os_error_text(std::error_code(error, std::generic_category())); }

template <class Bytes>
std::expected<Bytes, std::string> read_into(std::string_view path_text, std::uint64_t limit) {
  // c_str() would end at an embedded NUL and so name a different, shorter path.
  if (path_text.find('\0') != std::string_view::npos) return std::unexpected(std::string(kNulInPath));
  const std::string path(path_text);
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here; O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(os_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat opened{};
  // fstat asks about the open descriptor, so the checks and the read see the same file even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &opened) != 0) return std::unexpected(os_text(errno));
  if (S_ISDIR(opened.st_mode)) return std::unexpected(os_text(EISDIR));
  if (!S_ISREG(opened.st_mode)) return std::unexpected(std::string(kNotRegularFile));
  if (static_cast<std::uint64_t>(opened.st_size) > limit) return std::unexpected(larger_than(limit));

  // To the end of the file, whatever size it reported (a /proc file reports
  // 0): one byte beyond the reported size, so that a file read whole ends on
  // a read of 0 without growing the buffer; never more than one byte beyond
  // the limit.
  Bytes content;
  content.resize(static_cast<std::size_t>(opened.st_size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == content.size()) {
      // A file that reports 0 starts with 1 byte, then gets 65537; past 131072 bytes the buffer
      // grows by half. have is at most limit here, so the cap of limit + 1 still leaves room to
      // read.
      content.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, std::max(have + 65536, have + have / 2))));
    }
    const ssize_t n = ::read(fd, content.data() + have, content.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_text(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have > limit) return std::unexpected(larger_than(limit));
  }
  content.resize(have);
  content.shrink_to_fit();
  return content;
}

}  // namespace

std::string larger_than(std::uint64_t limit) { return "file is larger than " + std::to_string(limit) + " bytes"; }

std::expected<std::string, std::string> read_regular_file(std::string_view path, std::uint64_t limit) {
  return read_into<std::string>(path, limit);
}

std::expected<std::vector<std::uint8_t>, std::string> read_regular_file_bytes(std::string_view path,
                                                                               std::uint64_t limit) {
  return read_into<std::vector<std::uint8_t>>(path, limit);
}

}  // namespace olv::utils
