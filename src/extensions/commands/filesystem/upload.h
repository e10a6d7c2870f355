#pragma once

// The pieces of filesystem_upload_file: its arguments, the content source,
// the folders of the target path, and the progress event.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/fields.h"
#include "platform/os/unique_fd.h"
#include "src/extensions/commands/filesystem/filesystem.h"

namespace olv::extensions::filesystem {

inline constexpr std::size_t kUploadChunkBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kUploadProgressEvent = "extension-filesystem-upload-progress";

struct UploadFileArgs {
  std::string workspace_id;
  std::optional<std::string> file_path;
  std::optional<std::string> text;
  std::optional<std::string> bytes_base64;
  std::optional<std::string> parent_id;
  std::optional<std::string> path;  // also "targetPath"
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::optional<std::string> visibility;
  std::optional<std::map<std::string, std::string>> metadata;
  std::optional<std::string> progress_id;

  static constexpr json::Form kJsonForm{.name = "ExtensionFilesystemUploadFileArgs", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("workspace_id", r.workspace_id);
    f("file_path", r.file_path);
    f("text", r.text);
    f("bytes_base64", r.bytes_base64);
    f("parent_id", r.parent_id);
    f("path", r.path, json::alias("targetPath"));
    f("filename", r.filename);
    f("content_type", r.content_type);
    f("visibility", r.visibility);
    f("metadata", r.metadata);
    f("progress_id", r.progress_id);
  }
};
json::Status read_json(json::Node n, UploadFileArgs& out);
json::Ordered write_json(const UploadFileArgs& args);

// The content: an open regular file read in place, or bytes held in memory.
class UploadSource {
 public:
  static UploadSource of_file(int fd, std::uint64_t size, std::optional<std::string> file_name);
  static UploadSource of_bytes(std::vector<std::uint8_t> bytes);
  UploadSource(UploadSource&& other) noexcept = default;
  UploadSource& operator=(UploadSource&&) = delete;

  // Up to out.size() bytes; 0 at the end; the system's error text on failure.
  std::expected<std::size_t, std::string> read(std::uint8_t* out, std::size_t capacity);
  std::uint64_t size() const { return size_; }
  const std::optional<std::string>& file_name() const { return file_name_; }

 private:
  UploadSource() = default;
  os::UniqueFd fd_;
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::uint64_t size_ = 0;
  std::optional<std::string> file_name_;
};

// Exactly one of the three sources. A file must be one the user picked for
// this extension (in `picked`; none: nothing was picked); it is not touched
// otherwise.
std::expected<UploadSource, std::string> resolve_extension_filesystem_upload_source(const UploadFileArgs& args,
                                                                                    std::string_view extension_id,
                                                                                    const host::PickedFiles* picked);

struct UploadTarget {
  std::string file_name;
  std::optional<std::string> parent_id;
};

// Looks every folder of the target path up, one level at a time, creating
// the missing ones; gives the final name and the file's parent.
std::expected<UploadTarget, std::string> resolve_extension_workspace_upload_path(
    const state::DashboardClientSlot& slot, std::string_view token, std::string_view workspace_id,
    std::string_view extension_id, std::string_view target_path, const std::string& file_name,
    std::optional<std::string> parent_id, const std::string& visibility);

// The progress object; "progress" is 100 for an empty source and never above.
json::Ordered upload_progress_payload(std::string_view extension_id, const std::optional<std::string>& progress_id,
                                      std::string_view file_name, std::uint64_t bytes_received,
                                      std::uint64_t total_bytes, std::string_view status);

}  // namespace olv::extensions::filesystem
