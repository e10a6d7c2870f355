#pragma once

// Running out of memory on a large or hostile file fails the one call that
// met it, not the process.

#include <new>
#include <string>
#include <utility>

#include "document-page-renderer/error.h"

namespace olv::page_renderer {

// `work()`, or `fail(out_of_memory)` when it runs out of memory.
template <class Work>
auto within_memory(Work&& work, std::string out_of_memory) -> decltype(work()) {
  try {
    return std::forward<Work>(work)();
  } catch (const std::bad_alloc&) {
    return doc::fail(std::move(out_of_memory));
  }
}

}  // namespace olv::page_renderer
