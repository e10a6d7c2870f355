/*
 * Fills one command table from the four registration functions and hands it out read-only once it
 * and the host command table are complete.
 */
#include "src/app/bindings.h"

#include "src/command_bindings/registrations.h"
#include "src/extensions/commands/dispatch/host_command.h"

namespace olv::command_bindings {

std::expected<std::shared_ptr<const Table>, std::string> builder() {
  auto table = std::make_shared<Table>();
  register_core_commands(*table);
  register_dashboard_admin_commands(*table);
  register_dashboard_commands(*table);
  register_extension_commands(*table);
  // Meaningful only after all four registrations; the first failing check supplies the error.
  if (auto complete = table->complete(); !complete) return std::unexpected(std::move(complete.error()));
  if (auto complete = extensions::host::host_command_table().complete(); !complete)
    return std::unexpected(std::move(complete.error()));
  return table;
}

}  // namespace olv::command_bindings
