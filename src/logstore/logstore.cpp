/*
 * Keeps log entries in memory behind one read-write lock, and renders them as text on request. The
 * entries, their sizes and the byte total change together under the write lock, so trimming can
 * subtract exactly what was added. Fingerprints read only the salt, which is set at construction,
 * and so take no lock.
 */
#include "src/logstore/logstore.h"

#include <span>

#include "platform/crypto/blake3.h"
#include "platform/crypto/hex.h"
#include "platform/crypto/random.h"
#include "platform/json/write.h"

namespace olv::logstore {

LogStore::LogStore(LogLimits limits)
    : limits_(limits), entries_(std::make_shared<runtime::RwLock<Entries>>()) {
  crypto::random_bytes(std::span<std::uint8_t>(salt_));
}

LogStore::LogStore(const std::array<std::uint8_t, 32>& salt)
    : entries_(std::make_shared<runtime::RwLock<Entries>>()), salt_(salt) {}

void LogStore::add(std::string message, json::Value metadata) {
  if (!metadata.is_object()) metadata = json::Value::object();
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  metadata["timestamp"] = timestamps::rfc3339_utc(now);
  // Measured before the moves below take the message and metadata away, and outside the lock, so
  // that writing the JSON does not hold up other threads.
  const std::size_t size = message.size() + json::dump(metadata).size();
  LogEntry entry{std::move(message), std::move(metadata), now};
  auto entries = entries_->write();
  entries->list.push_back(std::move(entry));
  entries->sizes.push_back(size);
  entries->bytes += size;
  // The size test keeps the newest entry even when it alone is over the byte limit. With a limit
  // of 400 and entries of 150 bytes, the third makes 450, so the oldest goes and 300 remain.
  while (entries->list.size() > 1 &&
         (entries->list.size() > limits_.entries || entries->bytes > limits_.bytes)) {
    entries->bytes -= entries->sizes.front();
    entries->sizes.pop_front();
    entries->list.pop_front();
  }
}

std::string LogStore::get_all() const {
  auto entries = entries_->read();
  std::string text;
  for (const LogEntry& entry : entries->list) {
    text += "[";
    text += timestamps::log_line_time(entry.time_added);
    text += "] ";
    text += entry.message;
    text += "\n";
    if (entry.metadata.is_object() && !entry.metadata.empty()) {
      text += "  Metadata: ";
      // A json::Value keeps object keys in ascending byte order at every level.
      text += json::dump(entry.metadata);
      text += "\n";
    }
  }
  return text;
}

void LogStore::clear() {
  auto entries = entries_->write();
  entries->list.clear();
  entries->sizes.clear();
  entries->bytes = 0;
}

std::string LogStore::anonymize_content(std::string_view content) const {
  crypto::Blake3Hasher hasher;
  hasher.update(crypto::ByteView(salt_));
  hasher.update(content);
  const crypto::Blake3Digest digest = hasher.finalize();
  return crypto::to_hex(crypto::ByteView(digest.data(), 4));
}

const std::shared_ptr<LogStore>& LOGSTORE() {
  static const std::shared_ptr<LogStore> store = std::make_shared<LogStore>();
  return store;
}

}  // namespace olv::logstore
