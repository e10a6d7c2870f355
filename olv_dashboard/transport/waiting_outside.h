// For work that a dashboard call does on a worker: a call about to wait on
// something outside the server says so, and the calls behind it on its
// connection go on meanwhile.
#pragma once

namespace olv_dashboard::transport {

// No-op outside a call's operation, and after the first time in one call.
void this_call_waits_outside();

}  // namespace olv_dashboard::transport
