#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/crypto/base64.h"
#include "src/commands/chat_commands.h"
#include "src/utils/os_error.h"

namespace olv::commands {
namespace {

std::string os_error(int number) { return utils::os_error_text(std::error_code(number, std::system_category())); }

// The whole file, or the system's description of why it cannot be read.
std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(os_error(EISDIR));
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(os_error(errno != 0 ? errno : EIO));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(os_error(errno != 0 ? errno : EIO));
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
