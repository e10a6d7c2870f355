#pragma once

// The one upload loop behind the three commands that send a local file to the
// connected dashboard: the file checked and opened before the client slot is
// locked, then under the slot's write lock the initialising call, one read of
// at most 8 MiB into one reused buffer per chunk call, and after each chunk a
// progress event "onUploadProgress_<tag>" to the calling window.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_client/src/add_authorization.h"
#include "olv_dashboard/olv_dashboard_client/src/dashboard_client.h"
#include "olv_dashboard/proto/messages.h"
#include "src/command_bindings/command.h"

namespace olv::dashboard_commands {

inline constexpr std::size_t kUploadChunkSize = 8 * 1024 * 1024;

// What sets the three commands apart.
struct UploadVariant {
  // upload_file_from_path: a separate existence check ("file_not_found"),
  // fixed texts before the system's and chunk failures, eight snake_case
  // answer keys, and a chunk reply marked complete answers at once.
  bool artifact_upload = false;
  std::string_view init_error_key;
  // replace_workspace_file_from_path reports 100 for an empty file without
  // computing.
  bool empty_file_is_done = false;
};

// The initialising call, made with the client held under the lock, from the
// file's size; the command builds its own request and puts the token on it.
using InitUpload = std::function<olv_dashboard::transport::CallResult<olv_dashboard::InitUploadReply>(
    olv_dashboard::DashboardClient& client, std::uint64_t file_size)>;

// The initialising call of operation K with `message`, its file_size set to
// the size read and the token added; a token that cannot be carried fails
// the call unsent.
template <std::size_t K>
InitUpload initialising_call(typename olv_dashboard::Op<K>::Request message, std::string token) {
  return [message = std::move(message), token = std::move(token)](
             olv_dashboard::DashboardClient& client,
             std::uint64_t file_size) -> olv_dashboard::transport::CallResult<olv_dashboard::InitUploadReply> {
    auto sized = message;
    sized.file_size = file_size;
    auto request = olv_dashboard::authorized(std::move(sized), token);
    if (!request) return std::unexpected(std::move(request.error()));
    return client.template call<K>(std::move(*request));
  };
}

struct UploadRequest {
  std::string file_path;
  std::string token;
  std::string event_tag;
};

// "filePath", "token" and "eventTag" of the call.
UploadRequest upload_request(const command_bindings::Args& args);

command_bindings::Answer run_upload(command_bindings::CommandContext& ctx, const UploadVariant& variant,
                                    const UploadRequest& request, const InitUpload& init);

// The percentage an event reports after a chunk: bytes_received of the file
// size, capped at 100, 0 when both are 0.
std::uint8_t upload_percent(std::uint64_t bytes_received, std::uint64_t file_size);

}  // namespace olv::dashboard_commands
