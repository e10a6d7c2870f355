#include <limits>

#include "olv-model-server/src/gguf.h"
#include "src/commands/model_library_commands.h"

namespace olv::commands {

OLV_JSON_FIELDS_IO(NCtxTrainFound)
OLV_JSON_FIELDS_IO(NCtxTrainMissing)

// The answer carries a 32-bit count; a larger value counts as unreadable
// rather than being cut.
Answer extract_n_ctx_train_from_gguf_command(CommandContext&, const Args& args) {
  auto n = model_server::extract_n_ctx_train_from_gguf(args.get<std::string>("modelPath"));
  if (n && *n <= std::numeric_limits<std::uint32_t>::max()) {
    return write_json(NCtxTrainFound{.n_ctx_train = static_cast<std::uint32_t>(*n)});
  }
  return write_json(NCtxTrainMissing{.error = "n_ctx_train not found in GGUF file or error parsing file"});
}

}  // namespace olv::commands
