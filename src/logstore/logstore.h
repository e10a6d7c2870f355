#pragma once

// The in-memory activity log that the interface shows (not the process log on
// standard output). Unbounded and never persisted: each start begins empty.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/node.h"
#include "platform/runtime/rw_lock.h"
#include "platform/time/timestamp.h"

namespace olv::logstore {

using TimePoint = timestamps::TimePoint;

struct LogEntry {
  std::string message;
  // Always an object holding "timestamp" once added through LogStore::add.
  json::Value metadata;
  TimePoint time_added;
};

class LogStore {
 public:
  // Empty, with a fresh random salt.
  LogStore();
  // Empty, with the given salt (for tests that need known fingerprints).
  explicit LogStore(const std::array<std::uint8_t, 32>& salt);

  // Appends an entry. Metadata that is not an object becomes an empty object;
  // its "timestamp" member is set to the time of the call (RFC 3339, UTC).
  void add(std::string message, json::Value metadata);

  // The whole log as text: per entry "[YYYY-MM-DD HH:MM:SS] message\n", then
  // "  Metadata: {compact JSON, keys sorted}\n" when the metadata has members.
  std::string get_all() const;

  void clear();

  // An 8-digit hex fingerprint of the content, to log in place of user content:
  // the first 4 bytes of BLAKE3(salt || content). Stable for the life of the
  // process (clear keeps the salt), different after a restart.
  std::string anonymize_content(std::string_view content) const;

 private:
  std::shared_ptr<runtime::RwLock<std::vector<LogEntry>>> entries_;
  std::array<std::uint8_t, 32> salt_;
};

// The one process-wide store, created by its first user.
const std::shared_ptr<LogStore>& LOGSTORE();

}  // namespace olv::logstore
