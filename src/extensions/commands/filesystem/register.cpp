#include "src/extensions/commands/dispatch/families.h"

namespace olv::extensions::host {

// The workspace file commands and send_email join here; until then they
// answer that they are not available in this build.
void register_filesystem_host_commands(HostCommandTable&) {}

}  // namespace olv::extensions::host
