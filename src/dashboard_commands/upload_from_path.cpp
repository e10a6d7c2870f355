#include "src/dashboard_commands/upload_from_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

#include "olv_dashboard/olv_dashboard_client/src/add_authorization.h"
#include "olv_dashboard/proto/reply_body.h"
#include "olv_dashboard/proto/status_text.h"
#include "platform/os/unique_fd.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/utils/os_error.h"

namespace olv::dashboard_commands {

namespace {

constexpr std::size_t kUploadChunk = op_index("UploadChunk");

std::string os_text(int error) { return utils::os_error_text(std::error_code(error, std::generic_category())); }

json::Ordered local_failure(std::string_view key, std::string message) {
  return answer_object({{"error", std::string(key)}, {"message", std::move(message)}});
}

json::Ordered call_failure(std::string_view key, std::string message) {
  return answer_object({{"status", std::string(key)}, {"message", std::move(message)}});
}

// The values an answer is made of: the last chunk reply, or one made up when
// no chunk was sent.
struct Outcome {
  std::string result;
  std::uint64_t bytes_received = 0;
  bool is_complete = false;
  std::string file_path;
  std::string download_url;
  std::string artifact_id;
  std::string object_key;
};

json::Ordered success_answer(const UploadVariant& variant, const Outcome& o) {
  if (variant.artifact_upload) {
    return write_json(ArtifactUploadAnswer{.artifact_id = o.artifact_id,
                                           .bytes_received = o.bytes_received,
                                           .download_url = o.download_url,
                                           .file_path = o.file_path,
                                           .is_complete = o.is_complete,
                                           .object_key = o.object_key,
                                           .result = o.result});
  }
  return write_json(WorkspaceFileUploadAnswer{.artifact_id = o.artifact_id,
                                              .bytes_received = o.bytes_received,
                                              .is_complete = o.is_complete,
                                              .object_key = o.object_key,
                                              .result = o.result});
}

Outcome from_reply(olv_dashboard::UploadChunkReply&& r) {
  return Outcome{std::move(r.result),       r.bytes_received,          r.is_complete,
                 std::move(r.file_path),    std::move(r.download_url), std::move(r.artifact_id),
                 std::move(r.object_key)};
}

}  // namespace

UploadRequest upload_request(const command_bindings::Args& args) {
  return {args.get<std::string>("filePath"), args.get<std::string>("token"), args.get<std::string>("eventTag")};
}

std::uint8_t upload_percent(std::uint64_t bytes_received, std::uint64_t file_size) {
  double p = static_cast<double>(bytes_received) / static_cast<double>(file_size) * 100.0;
  if (std::isnan(p)) return 0;
  if (p > 100.0) p = 100.0;
  return static_cast<std::uint8_t>(p);
}

command_bindings::Answer run_upload(command_bindings::CommandContext& ctx, const UploadVariant& variant,
                                    const UploadRequest& request, const InitUpload& init) {
  const bool prefixed = variant.artifact_upload;
  auto fail_local = [&](std::string_view key, std::string_view prefix, int error) {
    return std::unexpected(local_failure(key, (prefixed ? std::string(prefix) : std::string()) + os_text(error)));
  };

  // The file, before the lock: a bad path answers the same whether or not
  // a dashboard is connected.
  struct stat meta{};
  if (variant.artifact_upload && ::stat(request.file_path.c_str(), &meta) != 0) {
    return std::unexpected(local_failure("file_not_found", "File does not exist: " + request.file_path));
  }
  if (::stat(request.file_path.c_str(), &meta) != 0) {
    return fail_local("metadata_error", "Failed to get file metadata: ", errno);
  }
  const std::uint64_t file_size = static_cast<std::uint64_t>(meta.st_size);
  // Non-blocking, so that a FIFO without a writer cannot hold the command
  // here, and only regular files: a FIFO or device read under the lock could
  // keep every dashboard command waiting for good.
  os::UniqueFd file(::open(request.file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return fail_local("open_error", "Failed to open file: ", errno);
  struct stat opened{};
  if (::fstat(file.get(), &opened) != 0) return fail_local("open_error", "Failed to open file: ", errno);
  if (!S_ISREG(opened.st_mode)) {
    return std::unexpected(
        local_failure("open_error", std::string(prefixed ? "Failed to open file: " : "") + "not a regular file"));
  }

  // The slot, held until the answer is built; released before the file
  // closes (the guard is destroyed first).
  auto slot = ctx.state.dashboard_client->write();
  if (!slot->has_value()) return std::unexpected(local_failure(kNoClientKey, std::string(kNoClientText)));
  olv_dashboard::DashboardClient& client = (*slot)->client();

  // The initialising call.
  auto started = init(client, file_size);
  if (!started) return std::unexpected(call_failure(variant.init_error_key, olv_dashboard::status_text(started.error())));
  const olv_dashboard::InitUploadReply& init_reply = started->message;

  // 4–5. The chunks. The buffer travels in each request and comes back after
  // the request is framed, so one buffer and one frame are all an upload holds.
  const std::string event = "onUploadProgress_" + request.event_tag;
  auto emit = [&](std::uint8_t percent) { return ctx.emit_to_window(event, json::Ordered(percent)); };
  olv_dashboard::Bytes buffer(kUploadChunkSize);
  std::uint32_t chunk_index = 0;
  std::uint64_t offset = 0;
  std::optional<Outcome> last;
  for (;;) {
    buffer.resize(kUploadChunkSize);
    ssize_t n;
    do {
      n = ::read(file.get(), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail_local("read_error", "Failed to read file: ", errno);
    if (n == 0) break;
    buffer.resize(static_cast<std::size_t>(n));

    olv_dashboard::transport::Request<olv_dashboard::UploadChunkObj> chunk{
        olv_dashboard::UploadChunkObj{init_reply.upload_id, std::move(buffer), chunk_index, offset}, {}, {}};
    auto chunk_failed = [&](const olv_dashboard::Status& status) {
      std::string text = olv_dashboard::status_text(status);
      if (prefixed) text = "Failed to upload chunk " + std::to_string(chunk_index) + ": " + text;
      return std::unexpected(call_failure("upload_chunk_error", std::move(text)));
    };
    auto authorized = olv_dashboard::add_authorization(chunk, request.token);
    auto frame = olv_dashboard::encode_frame(chunk.message, client.limits().encoding);
    buffer = std::move(chunk.message.chunk_data);
    if (!authorized) return chunk_failed(authorized.error());
    if (!frame) return chunk_failed(frame.error());
    auto reply = client.call_framed<kUploadChunk>(chunk.metadata, std::move(*frame));
    if (!reply) return chunk_failed(reply.error());

    last = from_reply(std::move(reply->message));
    const std::uint8_t percent = variant.empty_file_is_done && file_size == 0
                                     ? std::uint8_t{100}
                                     : upload_percent(last->bytes_received, file_size);
    if (auto sent = emit(percent); !sent) return std::unexpected(answer_object({{"error", sent.error()}}));
    if (last->is_complete) {
      if (variant.artifact_upload) return success_answer(variant, *last);
      break;
    }
    offset = last->bytes_received;
    ++chunk_index;
  }

  // The end: a final 100, then the last reply's values, or, when no chunk
  // went out, the initialising reply's ids. A file that had bytes when its
  // size was read but gave none is not reported complete.
  if (auto sent = emit(100); !sent) return std::unexpected(answer_object({{"error", sent.error()}}));
  if (!last) {
    last = Outcome{"ok", file_size, file_size == 0, "", "", init_reply.artifact_id, init_reply.object_key};
  }
  return success_answer(variant, *last);
}

}  // namespace olv::dashboard_commands
