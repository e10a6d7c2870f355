#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crypto/base64.h"
#include "src/commands/chat_commands.h"
#include "src/utils/os_error.h"

namespace olv::commands {
namespace {

std::string os_error(int number) { return utils::os_error_text(std::error_code(number, std::system_category())); }

// The whole file, or the system's description of why it cannot be read. Only
// regular files are read: a device such as /dev/zero never ends, and a named
// pipe would block the open (hence O_NONBLOCK) or the read.
std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

// Async commands already run on a pool worker, which may block on the read.
Answer read_file_as_base64(CommandContext&, const Args& args) {
  auto bytes = read_whole_file(args.get<std::string>("filePath"));
  if (!bytes) return command_bindings::fail("Failed to read file: " + bytes.error());
  return json::Ordered(crypto::base64_encode(crypto::as_bytes(*bytes)));
}

}  // namespace olv::commands
