#pragma once

#include <memory>

#include "platform/shell/updater/feed.h"

namespace olv::shell {

// The updater's HTTP on the shared HTTP client (http and https only).
std::shared_ptr<UpdateTransport> http_update_transport();

}  // namespace olv::shell
