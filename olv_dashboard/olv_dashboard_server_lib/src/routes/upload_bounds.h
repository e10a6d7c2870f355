#pragma once

// The bounds of what starting an upload stores, checked before anything is
// read or touched: the file name as the artifact keeps it, the declared size
// (the store holds signed 64-bit sizes) and the metadata, whose size every
// later listing of the workspace's artifacts carries. Over a bound the answer
// is InvalidArgument naming it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"

namespace olv::dashboard_server::routes {

inline constexpr std::size_t kMaxMetadataEntries = 64;
inline constexpr std::size_t kMaxMetadataKeyBytes = 256;
inline constexpr std::size_t kMaxMetadataValueBytes = 4096;
inline constexpr std::size_t kMaxMetadataBytes = 65536;

utils::StatusOr<void> check_upload_request(std::string_view filename, std::uint64_t file_size,
                                           const std::unordered_map<std::string, std::string>& metadata);

}  // namespace olv::dashboard_server::routes
