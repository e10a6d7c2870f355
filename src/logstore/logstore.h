#pragma once

// The in-memory activity log that the interface shows (not the process log on
// standard output). Never persisted: each start begins empty. Bounded: past
// its limits the oldest entries are dropped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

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

// How much the store keeps: entries, and bytes of their text (message and
// compact metadata). The newest entry is always kept.
struct LogLimits {
  std::size_t entries = 20'000;
  std::size_t bytes = std::size_t{32} << 20;
};

class LogStore {
 public:
  // Empty, with a fresh random salt.
  explicit LogStore(LogLimits limits = {});
  // Empty, with the given salt (for tests that need known fingerprints).
  explicit LogStore(const std::array<std::uint8_t, 32>& salt);

  // Appends an entry, dropping the oldest ones past the limits. Metadata that
  // is not an object becomes an empty object; its "timestamp" member is set
  // to the time of the call (RFC 3339, UTC).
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
  struct Entries {
    std::deque<LogEntry> list;
    std::deque<std::size_t> sizes;  // each entry's text bytes, in the same order
    std::size_t bytes = 0;
  };

  LogLimits limits_;
  std::shared_ptr<runtime::RwLock<Entries>> entries_;
  std::array<std::uint8_t, 32> salt_;
};

// The one process-wide store, created by its first user.
const std::shared_ptr<LogStore>& LOGSTORE();

}  // namespace olv::logstore
