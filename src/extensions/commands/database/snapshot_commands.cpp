/*
 * Binds no commands; the table it is given stays unchanged.
 */
#include "src/extensions/commands/dispatch/families.h"

namespace olv::extensions::host {

void register_snapshot_host_commands(HostCommandTable&) {}

}  // namespace olv::extensions::host
