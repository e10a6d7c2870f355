/*
 * Counts the storage calls that are out, in all and per store address, and refuses one that would
 * pass either bound. enter_store() raises both counts under one lock and hands out a StorageSlot,
 * whose destructor lowers them again.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage_gate.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/s3_storage.h"
#include "olv_dashboard/transport/waiting_outside.h"
#include "platform/log/log.h"

namespace olv::dashboard_server::artifacts {

namespace {

struct Gate {
  std::mutex mutex;
  StorageConcurrency bounds;
  std::size_t total = 0;
  std::unordered_map<std::string, std::size_t> at_store;
};

Gate& gate() {
  static Gate* g = new Gate;  // calls may still end while the process exits
  return *g;
}

}  // namespace

void set_storage_concurrency(StorageConcurrency bounds) {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  // Zero is raised to one, since a bound of zero would refuse every call. Lowering a bound leaves
  // running calls alone; new ones are refused until the counts have fallen below it.
  g.bounds = {std::max<std::size_t>(bounds.per_store, 1), std::max<std::size_t>(bounds.total, 1)};
}

StorageSlot::~StorageSlot() {
  // A slot that was moved from holds nothing, so each place is given back once.
  if (!held_) return;
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  --g.total;
  auto it = g.at_store.find(store_);
  if (it != g.at_store.end() && --it->second == 0) g.at_store.erase(it);
}

utils::StatusOr<StorageSlot> enter_store(const objects::ArtifactStorageConfig& config) {
  std::string store = client(config).store_address();
  Gate& g = gate();
  bool taken = false;
  {
    std::lock_guard lock(g.mutex);
    // Looking up an unknown address inserts a zero count, which the refusal branch below erases
    // again so that idle stores leave no entries.
    std::size_t& here = g.at_store[store];
    if (here < g.bounds.per_store && g.total < g.bounds.total) {
      ++here;
      ++g.total;
      taken = true;
    } else if (here == 0) {
      g.at_store.erase(store);
    }
  }
  if (taken) {
    // The store may keep the call until its deadline: the calls behind it
    // on its connection go on meanwhile.
    olv_dashboard::transport::this_call_waits_outside();
    return StorageSlot(std::move(store));
  }
  olv::log::debug(kLogTarget, "artifact storage call refused: too many calls are out at {} or in all", store);
  return utils::fail(utils::StatusCode::Unavailable, "Artifact storage is busy; try again later");
}

}  // namespace olv::dashboard_server::artifacts
