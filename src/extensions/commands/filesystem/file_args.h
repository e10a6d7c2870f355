#pragma once

// The argument records of the workspace file commands, read with the shared
// JSON reader: an object by key (an alias counts as its key, so both given is
// a duplicate) or an array of the values in field order.

#include <optional>
#include <string>

#include "platform/json/fields.h"

namespace olv::extensions::filesystem {

// A file named by id or path: "artifactId" also names the id, "targetPath"
// the path.
template <class Self, class F>
void file_ref_fields(Self& r, F&& f) {
  f("workspace_id", r.workspace_id);
  f("file_id", r.file_id, json::alias("artifactId"));
  f("path", r.path, json::alias("targetPath"));
}

// get_file and get_download_link_file.
struct DownloadLinkArgs {
  std::string workspace_id;
  std::optional<std::string> file_id;
  std::optional<std::string> path;

  static constexpr json::Form kJsonForm{.name = "ExtensionFilesystemDownloadLinkArgs", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    file_ref_fields(r, f);
  }
};
json::Status read_json(json::Node n, DownloadLinkArgs& out);
json::Ordered write_json(const DownloadLinkArgs& args);

struct DeleteArgs {
  std::string workspace_id;
  std::optional<std::string> file_id;
  std::optional<std::string> path;

  static constexpr json::Form kJsonForm{.name = "ExtensionFilesystemDeleteArgs", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    file_ref_fields(r, f);
  }
};
json::Status read_json(json::Node n, DeleteArgs& out);
json::Ordered write_json(const DeleteArgs& args);

struct ListArgs {
  std::string workspace_id;
  std::optional<std::string> path;
  std::optional<std::string> path_prefix;

  static constexpr json::Form kJsonForm{.name = "ExtensionFilesystemListArgs", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("workspace_id", r.workspace_id);
    f("path", r.path);
    f("path_prefix", r.path_prefix);
  }
};
json::Status read_json(json::Node n, ListArgs& out);
json::Ordered write_json(const ListArgs& args);

// The record, or "<command> invalid payload: <reader's text>".
template <class T>
std::expected<T, std::string> read_args(const json::Value& args, std::string_view command) {
  auto read = json::read<T>(json::Node(args));
  if (!read) return std::unexpected(std::string(command) + " invalid payload: " + read.error().message());
  return std::move(*read);
}

}  // namespace olv::extensions::filesystem
