#include "src/local_dashboard_server/dashboard_server.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage_gate.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/olv_dashboard_routes.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/remove_unnamed_uploads.h"
#include "olv_dashboard/proto/service/dashboard_server.h"
#include "olv_dashboard/proto/service/reflection.h"
#include "platform/os/cpu_cores.h"
#include "platform/runtime/timer.h"

namespace olv::local_dashboard_server {

namespace {

using os::usable_cores;

std::size_t call_pool_size() { return std::clamp<std::size_t>(4 * usable_cores(), 8, 256); }

// The dashboard's calls run on a pool of their own, bounded by what the
// machine runs: a call is short work on the store, so four workers a core
// leave room for calls waiting on the store's write lock or on a storage
// endpoint, and more calls queue instead of each getting a thread. Never
// destroyed, like the process-wide pool: a call may still end while the
// process exits.
runtime::ThreadPool& call_pool() {
  static runtime::ThreadPool* pool = [] {
    const std::size_t cores = usable_cores();
    return new runtime::ThreadPool({.core_threads = cores, .max_threads = call_pool_size()});
  }();
  return *pool;
}

// The allocator gives each thread that allocates at once an arena of its
// own, up to eight a core, and keeps what an arena once held: under many
// concurrent calls that is most of the memory, never returned. One arena for
// two cores, at most eight, serves the pool about as fast (fewer cost
// throughput to lock contention) and lets freed memory be taken again. An
// explicit MALLOC_ARENA_MAX stays as given.
void bound_allocator_arenas() {
  if (const char* given = std::getenv("MALLOC_ARENA_MAX"); given && *given) return;
  ::mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<std::size_t>(usable_cores() / 2, 2, 8)));
}

// Storage calls may wait up to their deadline on a store that never
// answers: those of one store take at most a quarter of the call pool and
// all of them together half, so the other calls always find workers.
void bound_storage_calls() {
  const std::size_t pool = call_pool_size();
  dashboard_server::artifacts::set_storage_concurrency({std::max<std::size_t>(pool / 4, 2), std::max<std::size_t>(pool / 2, 2)});
}

// Once the requests and replies a burst held are gone, what the allocator
// kept of them goes back to the system: soon after, once, for a whole burst.
void give_back_freed_memory() {
  static std::atomic<bool> scheduled{false};
  if (scheduled.exchange(true)) return;
  runtime::run_after(std::chrono::milliseconds(200), [] {
    scheduled = false;
    ::malloc_trim(0);
  });
}

// A process that ended under upload traffic may have left files in the
// upload area that no record names: they go before the first call is
// served, and only then (later servers of the process share the area while
// calls run).
void clear_upload_area_once() {
  static std::once_flag once;
  std::call_once(once, [] { (void)dashboard_server::utils::remove_unnamed_uploads(); });
}

}  // namespace

std::expected<std::unique_ptr<olv_dashboard::transport::Server>, std::string> start_server_from_listener(
    olv_dashboard::transport::Listener listener) {
  auto reflection = olv_dashboard::ReflectionService::build_default();
  if (!reflection) return std::unexpected(reflection.error());
  bound_allocator_arenas();
  bound_storage_calls();
  clear_upload_area_once();
  olv_dashboard::transport::ServerOptions options;
  options.memory_drained = give_back_freed_memory;
  options.services.push_back(*reflection);
  options.services.push_back(std::make_shared<olv_dashboard::DashboardServer>(
      olv_dashboard::DashboardServer(std::make_shared<dashboard_server::routes::OlvDashboardRoutes>(), call_pool())
          .with_decoding_limit(olv_dashboard::kLocalDashboardMessageLimit)
          .with_encoding_limit(olv_dashboard::kLocalDashboardMessageLimit)));
  return olv_dashboard::transport::Server::start(std::move(listener), std::move(options));
}

}  // namespace olv::local_dashboard_server
