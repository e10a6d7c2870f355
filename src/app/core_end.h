#pragma once

// The end of the core, before its program ends: what can stop is stopped and
// the commands still running get a bounded time to end. Whatever runs past
// that ends with the process, which therefore ends through os::end_process,
// never through the static destructors.

#include <chrono>

#include "src/command_bindings/dispatcher.h"

namespace olv::app {

inline constexpr std::chrono::milliseconds kCoreEndBound{5'000};

// Stops every answer a model is streaming (as stop_generation stops one),
// then waits up to `bound` for the dispatcher's tasks. True when none runs.
bool end_core(const command_bindings::Dispatcher& dispatcher, std::chrono::milliseconds bound = kCoreEndBound);

}  // namespace olv::app
