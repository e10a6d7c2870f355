#include "platform/crypto/base64.h"
#include "src/commands/chat_commands.h"
#include "src/utils/read_regular_file.h"

namespace olv::commands {

// Async commands already run on a pool worker, which may block on the read.
// Regular files of at most 256 MiB, as read_file_bytes reads them.
Answer read_file_as_base64(CommandContext&, const Args& args) {
  auto bytes = utils::read_regular_file(args.get<std::string>("filePath"));
  if (!bytes) return command_bindings::fail("Failed to read file: " + bytes.error());
  return json::Ordered(crypto::base64_encode(crypto::as_bytes(*bytes)));
}

}  // namespace olv::commands
