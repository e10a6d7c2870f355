#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/read_file_bytes.h"
#include "src/utils/os_error.h"

namespace olv::dashboard_commands {

namespace {

std::string read_failure(std::string_view why) { return "Failed to read file: " + std::string(why); }

std::string os_text(int error) { return utils::os_error_text(std::error_code(error, std::generic_category())); }

}  // namespace

std::string final_component(std::string_view path) {
  // As path components go: repeated and trailing slashes and "." parts
  // name nothing; "..", the root and an empty path have no final name.
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == "..") return "unknown";
  return std::string(last);
}

std::expected<ReadFileBytesReply, std::string> read_file_bytes_at(const std::string& path) {
  struct stat meta{};
  if (::stat(path.c_str(), &meta) != 0) return std::unexpected("File does not exist: " + path);
  const std::string filename = final_component(path);

  // Non-blocking and regular files only, so that a FIFO or a device can
  // neither hold the task nor fill memory; at most kReadFileBytesLimit bytes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(read_failure(os_text(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat opened{};
  if (::fstat(fd, &opened) != 0) return std::unexpected(read_failure(os_text(errno)));
  if (S_ISDIR(opened.st_mode)) return std::unexpected(read_failure(os_text(EISDIR)));
  if (!S_ISREG(opened.st_mode)) return std::unexpected(read_failure("not a regular file"));
  const std::string too_large = read_failure("file is larger than " + std::to_string(kReadFileBytesLimit) + " bytes");
  if (static_cast<std::uint64_t>(opened.st_size) > kReadFileBytesLimit) return std::unexpected(too_large);

  // To the end of the file, whatever size it reported (a /proc file reports 0).
  // One byte beyond the reported size, so that a file read whole ends on a
  // read of 0 without growing the buffer; never more than one byte beyond
  // the limit.
  std::vector<std::uint8_t> content(static_cast<std::size_t>(opened.st_size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == content.size()) {
      content.resize(std::min<std::size_t>(kReadFileBytesLimit + 1, std::max(have + 65536, have + have / 2)));
    }
    const ssize_t n = ::read(fd, content.data() + have, content.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_failure(os_text(errno)));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have > kReadFileBytesLimit) return std::unexpected(too_large);
  }
  content.resize(have);
  content.shrink_to_fit();
  return ReadFileBytesReply{filename, std::move(content), have};
}

json::Ordered byte_values(const std::vector<std::uint8_t>& bytes) { return json::Ordered::binary(bytes); }

json::Ordered write_json(const ReadFileBytesReply& reply) { return json::write_fields(reply); }

Answer read_file_bytes(CommandContext&, const Args& args) {
  auto reply = read_file_bytes_at(args.get<std::string>("filePath"));
  if (!reply) return command_bindings::fail(std::move(reply.error()));
  return write_json(*reply);
}

}  // namespace olv::dashboard_commands
