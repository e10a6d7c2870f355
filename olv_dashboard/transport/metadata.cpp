/*
 * Looks fields up by linear scan over one ordered list, comparing names exactly, case included.
 * The views returned point into the stored strings, so they must not be used after the entries
 * they came from are changed or removed.
 */
#include "olv_dashboard/transport/metadata.h"

#include <algorithm>
#include <unordered_set>

namespace olv_dashboard::transport {

std::optional<std::string_view> Metadata::get(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::vector<std::string_view> Metadata::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : entries_) {
    if (n == name) out.emplace_back(v);
  }
  return out;
}

std::size_t Metadata::remove(std::string_view name) {
  return std::erase_if(entries_, [&](const HeaderField& f) { return f.first == name; });
}

// All old values go before any new one is added, so names repeated in `trailers` keep every value:
// a=1, b=2 merged with a=3, a=4 gives b=2, a=3, a=4.
void Metadata::merge(const HeaderList& trailers) {
  std::unordered_set<std::string_view> replaced;
  for (const auto& [name, value] : trailers) replaced.insert(name);
  std::erase_if(entries_, [&](const HeaderField& f) { return replaced.contains(f.first); });
  entries_.insert(entries_.end(), trailers.begin(), trailers.end());
}

bool is_reserved_response_header(std::string_view name) {
  return name == "te" || name == "content-type" || name == "grpc-message" ||
         name == "grpc-message-type" || name == "grpc-status";
}

}  // namespace olv_dashboard::transport
