/*
 * Runs the folder check on the "path" argument and answers with its report, problems included, as
 * JSON.
 */
#include "platform/json/write.h"
#include "src/extensions/commands.h"
#include "src/extensions/validate_extension.h"

namespace olv::extensions::commands {

Answer validate_extension(CommandContext&, const Args& args) {
  // Qualified, because the bare name would find this command itself.
  return json::to_ordered(extensions::validate_extension(args.get<std::string>("path")));
}

}  // namespace olv::extensions::commands
