#pragma once

// How many storage calls may be out at S3-compatible stores at once: in all,
// and at any one store's address. A call past either bound is refused at
// once rather than queued, so a store that never answers holds at most its
// share of the server's workers, and every other call is served as if it
// were not there. A call let in no longer holds up the calls behind it on
// its connection.

#include <cstddef>
#include <string>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"

namespace olv::dashboard_server::artifacts {

struct StorageConcurrency {
  std::size_t per_store = 16;
  std::size_t total = 32;
};

// The bounds from here on (the host sets them from its worker pool).
void set_storage_concurrency(StorageConcurrency bounds);

// A place at one store, given back when it ends.
class StorageSlot {
 public:
  StorageSlot(StorageSlot&& other) noexcept : store_(std::move(other.store_)), held_(other.held_) {
    other.held_ = false;
  }
  StorageSlot& operator=(StorageSlot&&) = delete;
  StorageSlot(const StorageSlot&) = delete;
  ~StorageSlot();

 private:
  friend utils::StatusOr<StorageSlot> enter_store(const objects::ArtifactStorageConfig& config);
  explicit StorageSlot(std::string store) : store_(std::move(store)), held_(true) {}
  std::string store_;
  bool held_ = false;
};

// A place at the store the configuration addresses (its endpoint's scheme,
// host and port, or the region's public endpoint), or Unavailable (14) when
// that store or the server is at its bound.
utils::StatusOr<StorageSlot> enter_store(const objects::ArtifactStorageConfig& config);

}  // namespace olv::dashboard_server::artifacts
