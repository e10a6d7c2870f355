// The dashboard service as the local dashboard runs it, shared with the
// development server.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "olv_dashboard/transport/server.h"

namespace olv::local_dashboard_server {

// Serves, on the listener taken over, the reflection service (version 1) and
// then the dashboard service with 64 MiB message limits both ways, over plain
// HTTP/2. Serves until the server is stopped or dropped. The calls run on a
// worker pool bounded by the cores the process may use, storage calls take
// a bounded share of it, and the process's allocator keeps a few arenas and
// gives back what a burst of requests or replies left, so memory levels off
// under many clients. The first server of the process first removes the
// files of the local upload area that no record names (the database and the
// local artifact folder are set by then).
std::expected<std::unique_ptr<olv_dashboard::transport::Server>, std::string> start_server_from_listener(
    olv_dashboard::transport::Listener listener);

}  // namespace olv::local_dashboard_server
