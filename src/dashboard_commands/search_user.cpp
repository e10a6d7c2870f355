#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

// The interface's user search answers no users; no dashboard is asked.
Answer search_user(CommandContext&, const Args&) {
  json::Ordered out = json::Ordered::object();
  out["users"] = json::Ordered::array();
  return out;
}

}  // namespace olv::dashboard_commands
