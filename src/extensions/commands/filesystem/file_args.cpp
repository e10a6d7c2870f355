#include "src/extensions/commands/filesystem/file_args.h"

namespace olv::extensions::filesystem {

namespace {

template <class T>
json::Status read_file_ref(json::Node n, std::string_view name, T& out) {
  return json::Struct(name)
      .field("workspaceId", out.workspace_id)
      .field("fileId", out.file_id)
      .alias("artifactId")
      .field("path", out.path)
      .alias("targetPath")
      .read(n);
}

}  // namespace

json::Status read_json(json::Node n, DownloadLinkArgs& out) {
  return read_file_ref(n, "ExtensionFilesystemDownloadLinkArgs", out);
}

json::Status read_json(json::Node n, DeleteArgs& out) { return read_file_ref(n, "ExtensionFilesystemDeleteArgs", out); }

json::Status read_json(json::Node n, ListArgs& out) {
  return json::Struct("ExtensionFilesystemListArgs")
      .field("workspaceId", out.workspace_id)
      .field("path", out.path)
      .field("pathPrefix", out.path_prefix)
      .read(n);
}

}  // namespace olv::extensions::filesystem
