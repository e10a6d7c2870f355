/*
 * Tests an upload's declared size, file name and metadata in that order and returns the first
 * refusal. It works on its arguments alone and keeps no state.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/upload_bounds.h"

#include <limits>

#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_access.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

utils::StatusOr<void> check_upload_request(std::string_view filename, std::uint64_t file_size,
                                           const std::unordered_map<std::string, std::string>& metadata) {
  // Compared while still unsigned: 9223372036854775807 passes, and one more is refused before it
  // could turn negative as a signed size.
  if (file_size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(StatusCode::InvalidArgument, "File size cannot be larger than 9223372036854775807 bytes");
  }
  if (auto bounded = check_file_name_bounds(filename); !bounded) return bounded;
  if (metadata.size() > kMaxMetadataEntries) {
    return fail(StatusCode::InvalidArgument, "Metadata cannot have more than 64 entries");
  }
  // The entry limits alone would admit 64 * (256 + 4096) = 278528 bytes, hence the separate total.
  // They also keep this sum far from overflow. Sixteen values of 4096 bytes reach 65536 exactly,
  // so any nonempty key then tips it over.
  std::size_t total = 0;
  for (const auto& [key, value] : metadata) {
    if (key.size() > kMaxMetadataKeyBytes) {
      return fail(StatusCode::InvalidArgument, "Metadata keys cannot be longer than 256 bytes");
    }
    if (value.size() > kMaxMetadataValueBytes) {
      return fail(StatusCode::InvalidArgument, "Metadata values cannot be longer than 4096 bytes");
    }
    total += key.size() + value.size();
  }
  if (total > kMaxMetadataBytes) {
    return fail(StatusCode::InvalidArgument, "Metadata cannot be larger than 65536 bytes in all");
  }
  return {};
}

}  // namespace olv::dashboard_server::routes
