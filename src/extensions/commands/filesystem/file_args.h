#pragma once

// The argument records of the workspace file commands, read with the shared
// JSON reader: an object by key (an alias counts as its key, so both given is
// a duplicate) or an array of the values in field order.

#include <optional>
#include <string>

#include "platform/json/read.h"

namespace olv::extensions::filesystem {

// get_file and get_download_link_file.
struct DownloadLinkArgs {
  std::string workspace_id;
  std::optional<std::string> file_id;  // also "artifactId"
  std::optional<std::string> path;     // also "targetPath"
};
json::Status read_json(json::Node n, DownloadLinkArgs& out);

struct DeleteArgs {
  std::string workspace_id;
  std::optional<std::string> file_id;
  std::optional<std::string> path;
};
json::Status read_json(json::Node n, DeleteArgs& out);

struct ListArgs {
  std::string workspace_id;
  std::optional<std::string> path;
  std::optional<std::string> path_prefix;
};
json::Status read_json(json::Node n, ListArgs& out);

// The record, or "<command> invalid payload: <reader's text>".
template <class T>
std::expected<T, std::string> read_args(const json::Value& args, std::string_view command) {
  auto read = json::read<T>(json::Node(args));
  if (!read) return std::unexpected(std::string(command) + " invalid payload: " + read.error().message());
  return std::move(*read);
}

}  // namespace olv::extensions::filesystem
