#include <string>

#include "platform/url/url.h"
#include "src/commands/core_commands.h"
#include "src/utils/detect_language.h"

namespace olv::commands {

Answer convert_to_core_url(CommandContext&, const Args& args) {
  auto url = url::parse(args.get<std::string>("url"));
  if (!url) {
    json::Ordered error = json::Ordered::object();
    error["error"] = "url_parse";
    return std::unexpected(std::move(error));
  }
  return json::Ordered(url->href());
}

Answer detect_language(CommandContext&, const Args& args) {
  return json::Ordered(std::string(utils::language_name(utils::detect_language(args.get<std::string>("text")))));
}

Answer is_debug_mode(CommandContext&, const Args&) { return json::Ordered(false); }

// Seconds after which an idle model is unloaded.
Answer get_model_unload_time(CommandContext&, const Args&) { return json::Ordered(std::uint32_t{3600}); }

// The alias of the in-process local dashboard, not its live address.
Answer get_local_dashboard_url(CommandContext&, const Args&) { return json::Ordered("local-dashboard://default"); }

}  // namespace olv::commands
