#pragma once

#include <string_view>

namespace olv::shell {

// The page side of the bridge, injected at document start into every top
// frame: window.__OLV_IPC__ with invoke(command, args) -> Promise,
// listen(event, callback) -> unlisten function, and dispatch(event, payload),
// through which the shell delivers events.
extern const std::string_view kIpcShimScript;

}  // namespace olv::shell
