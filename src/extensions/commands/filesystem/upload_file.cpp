/*
 * Runs one upload command from raw arguments to the JSON reply, sending progress events on the
 * way. Arguments, content source, file name and target folders are settled first, so bad input
 * ends the call before an upload is opened on the dashboard. Then the client's write lock is
 * taken, an initialising call yields the upload id, and the content goes out in chunks read one
 * after another from the source. The dashboard's replies steer the loop: they give the next offset
 * and say when the upload is complete. A failure at any step, including a progress event that
 * can't be sent, ends the command with an error text.
 */
#include <limits>

#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard/proto/reply_body.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/extensions/commands/filesystem/dashboard_call.h"
#include "src/extensions/commands/filesystem/extension_scope.h"
#include "src/extensions/commands/filesystem/file_args.h"
#include "src/extensions/commands/filesystem/upload.h"
#include "src/extensions/commands/filesystem/workspace_paths.h"

namespace olv::extensions::filesystem {

namespace {

using dashboard_commands::answer_object;
constexpr std::string_view kCommand = "filesystem_upload_file";
constexpr std::size_t kUploadChunk = op_index("UploadChunk");

}  // namespace

// The zero test keeps the division away from an empty source. With 8388608 of 20971520 bytes
// received, progress is 40.0; a received count above the total is capped at 100.
json::Ordered upload_progress_payload(std::string_view extension_id, const std::optional<std::string>& progress_id,
                                      std::string_view file_name, std::uint64_t bytes_received,
                                      std::uint64_t total_bytes, std::string_view status) {
  double progress = 100.0;
  if (total_bytes != 0) {
    progress = static_cast<double>(bytes_received) / static_cast<double>(total_bytes) * 100.0;
    if (progress > 100.0) progress = 100.0;
  }
  // isComplete comes from the byte counts alone, not from the status text, so an empty source
  // already reports true in its "started" event. A missing progress id is sent as null rather than
  // left out.
  return answer_object({{"extensionId", std::string(extension_id)},
                        {"progressId", progress_id ? json::Ordered(*progress_id) : json::Ordered(nullptr)},
                        {"filename", std::string(file_name)},
                        {"bytesReceived", bytes_received},
                        {"totalBytes", total_bytes},
                        {"progress", progress},
                        {"status", std::string(status)},
                        {"isComplete", bytes_received >= total_bytes}});
}

HostAnswer extension_filesystem_upload_file(const HostCall& call, const WindowEmitter& emit) {
  auto args = read_args<UploadFileArgs>(call.args, kCommand);
  if (!args) return std::unexpected(std::move(args.error()));
  auto workspace = required_trimmed(args->workspace_id, "workspaceId");
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  auto token = require_dashboard_token(call.dashboard_token, kCommand);
  if (!token) return std::unexpected(std::move(token.error()));
  const std::string content_type = normalize_optional_string(args->content_type).value_or("application/octet-stream");
  const std::string visibility = normalize_optional_string(args->visibility).value_or("extension_private");
  // Everything the dashboard stores names the extension by the dashboard's id.
  const std::string scope = dashboard_extension_id(call, *workspace);
  // The assignment after the copy replaces an "extensionId" the caller put in its own metadata, so
  // the stored value is the scope computed here.
  auto metadata = args->metadata.value_or(std::map<std::string, std::string>{});
  metadata["extensionId"] = scope;
  const auto progress_id = normalize_optional_string(args->progress_id);

  auto source = resolve_extension_filesystem_upload_source(*args, call.extension_id, call.picked_files.get());
  if (!source) return std::unexpected(std::move(source.error()));
  // The first name found wins: the explicit filename, then the name of the picked file, then the
  // last segment of the path. Text sent with path "/extension/notes/a.txt" and no filename thus
  // gets "a.txt"; text with neither is refused.
  std::optional<std::string> file_name = normalize_optional_string(args->filename);
  if (!file_name) file_name = source->file_name();
  if (!file_name && args->path) file_name = get_filename_from_workspace_path(*args->path);
  if (!file_name) return std::unexpected("filename is required");
  // A path that names a file decides the final name, and file_name is only its fallback. For a
  // picked report.pdf, path "/extension/docs/q1.pdf" stores q1.pdf, "/extension/docs" stores a
  // file called docs, and no path at all gives "/extension/report.pdf".
  const std::string target = normalize_optional_string(args->path).value_or(std::string(kAliasRoot) + "/" + *file_name);

  // This must run before the write guard below is taken, because its folder calls lock the same
  // client slot themselves. Later steps use placed->file_name, not file_name, since the two can
  // differ.
  auto placed = resolve_extension_workspace_upload_path(call.dashboard_client, *token, *workspace, scope,
                                                        target, *file_name, normalize_optional_string(args->parent_id),
                                                        visibility);
  if (!placed) return std::unexpected(std::move(placed.error()));
  const std::uint64_t total = source->size();
  // Events carry call.extension_id, while stored records carry scope. The captures are references,
  // so the lambda must not outlive this call.
  auto progress = [&](std::uint64_t received, std::string_view status) -> std::expected<void, std::string> {
    auto sent = emit(kUploadProgressEvent,
                     upload_progress_payload(call.extension_id, progress_id, placed->file_name, received, total, status));
    if (!sent) return std::unexpected("filesystem_upload_file emit progress failed: " + sent.error());
    return {};
  };
  if (auto sent = progress(0, "started"); !sent) return std::unexpected(std::move(sent.error()));

  // Held from the initialising call to the last chunk: chunks of two uploads
  // never interleave.
  auto guard = call.dashboard_client->write();
  // For a target without folders, such as "/extension/a.txt", no dashboard call has been made yet,
  // so this is the first point where an absent client shows.
  if (!guard->has_value()) return std::unexpected(std::string(kNoWorkspaceClient));
  olv_dashboard::DashboardClient& client = (*guard)->client();

  olv_dashboard::InitWorkspaceFileUploadObj init;
  init.filename = placed->file_name;
  init.file_size = total;
  init.workspace_id = *workspace;
  init.parent_id = placed->parent_id;
  init.content_type = content_type;
  init.visibility = visibility;
  init.extension_id = scope;
  init.metadata.insert(metadata.begin(), metadata.end());
  auto started = call_with_token<op_index("InitWorkspaceFileUpload")>(client, *token, std::move(init));
  if (!started) {
    return std::unexpected("filesystem_upload_file init upload failed: " + olv_dashboard::status_text(started.error()));
  }
  // An empty source has no chunk to send, so the reply to the initialising call supplies the
  // result fields, and no downloadUrl is given.
  if (total == 0) {
    if (auto sent = progress(0, "complete"); !sent) return std::unexpected(std::move(sent.error()));
    return json::Value({{"status", "ok"},
                          {"result", started->result},
                          {"message", started->status},
                          {"filename", placed->file_name},
                          {"bytesReceived", 0},
                          {"isComplete", true},
                          {"artifactId", started->artifact_id},
                          {"objectKey", started->object_key}});
  }

  // One buffer for the whole upload: it travels in each request and comes
  // back once the request is framed.
  olv_dashboard::Bytes buffer(kUploadChunkBytes);
  std::uint32_t chunk_index = 0;
  std::uint64_t offset = 0;
  std::optional<olv_dashboard::UploadChunkReply> last;
  // A 20 MiB source that is read in full buffers goes out as 8, 8 and 4 MiB with indexes 0, 1, 2
  // and, if the dashboard confirms each chunk in full, offsets 0, 8388608 and 16777216.
  for (;;) {
    // The previous round may have shrunk the buffer to a short read, so it is grown back to full
    // size before it is offered to read().
    buffer.resize(kUploadChunkBytes);
    auto n = source->read(buffer.data(), buffer.size());
    if (!n) return std::unexpected("filesystem_upload_file read failed: " + n.error());
    // The source can run out before the dashboard reports completion; the reply then carries
    // isComplete false from the last chunk.
    if (*n == 0) break;
    buffer.resize(*n);
    // The request is assembled by hand, unlike the initialising one, because its message has to
    // stay reachable after encoding for the buffer to be moved back out.
    olv_dashboard::transport::Request<olv_dashboard::UploadChunkObj> chunk{
        olv_dashboard::UploadChunkObj{started->upload_id, std::move(buffer), chunk_index, offset}, {}, {}};
    auto authorized = olv_dashboard::add_authorization(chunk, *token);
    auto frame = olv_dashboard::encode_frame(chunk.message, client.limits().encoding);
    buffer = std::move(chunk.message.chunk_data);
    auto failed = [](const olv_dashboard::Status& status) {
      return std::unexpected("filesystem_upload_file upload chunk failed: " + olv_dashboard::status_text(status));
    };
    if (!authorized) return failed(authorized.error());
    if (!frame) return failed(frame.error());
    auto reply = client.call_framed<kUploadChunk>(chunk.metadata, std::move(*frame));
    if (!reply) return failed(reply.error());
    last = std::move(reply->message);
    if (auto sent = progress(last->bytes_received, last->is_complete ? "complete" : "uploading"); !sent) {
      return std::unexpected(std::move(sent.error()));
    }
    // The next offset is the dashboard's received count, not a sum of the sizes read here.
    offset = last->bytes_received;
    if (last->is_complete) break;
    // Tested before the increment, which would otherwise wrap the 32-bit index to 0 and number a
    // later chunk like the first.
    if (chunk_index == std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected("filesystem_upload_file chunk index overflow");
    }
    ++chunk_index;
  }
  // Reached without a reply when the size was not zero but the first read gave no bytes, as for a
  // file emptied after it was measured.
  if (!last) return std::unexpected("filesystem_upload_file produced no upload chunks");
  return json::Value({{"status", "ok"},
                        {"result", last->result},
                        {"message", last->status},
                        {"filename", placed->file_name},
                        {"bytesReceived", last->bytes_received},
                        {"isComplete", last->is_complete},
                        {"artifactId", last->artifact_id},
                        {"objectKey", last->object_key},
                        {"downloadUrl", last->download_url}});
}

}  // namespace olv::extensions::filesystem
