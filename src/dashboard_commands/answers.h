#pragma once

// The success answers of the dashboard commands that are not protocol
// messages as they are: each written from its field list and described to
// the command table from the same list (register.cpp). Keys that no protocol
// message fixes come in ascending byte order, as the fields are declared.

#include <cstdint>
#include <string>
#include <vector>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/fields.h"

namespace olv::dashboard_commands {

// A reply's result and status text passed on, with status "ok".
struct ReplyAnswer {
  std::string message;  // the reply's status
  std::string result;
  std::string status = "ok";

  static constexpr json::Form kJsonForm{.name = "ReplyAnswer"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("message", r.message);
    f("result", r.result);
    f("status", r.status);
  }
};

// The new object's id, under the key each command has always used.
struct CreatedIdAnswer {
  std::string created_id;
  std::string status = "ok";

  static constexpr json::Form kJsonForm{.name = "CreatedIdAnswer", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("created_id", r.created_id);
    f("status", r.status);
  }
};
struct CreatedAgentAnswer {
  std::string id;
  std::string status = "ok";

  static constexpr json::Form kJsonForm{.name = "CreatedAgentAnswer"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("status", r.status);
  }
};
struct CreatedModelAnswer {
  std::string model_id;
  std::string status = "ok";

  static constexpr json::Form kJsonForm{.name = "CreatedModelAnswer", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("model_id", r.model_id);
    f("status", r.status);
  }
};

// add_role: the new role's id with the reply's result and status text.
struct CreatedRoleAnswer {
  std::string created_id;
  std::string message;  // the reply's status
  std::string result;
  std::string status = "ok";

  static constexpr json::Form kJsonForm{.name = "CreatedRoleAnswer", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("created_id", r.created_id);
    f("message", r.message);
    f("result", r.result);
    f("status", r.status);
  }
};

// create_workspace_folder: the new folder's id with the reply's result.
struct CreatedFolderAnswer {
  std::string created_id;
  std::string result;
  std::string status = "ok";

  static constexpr json::Form kJsonForm{.name = "CreatedFolderAnswer", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("created_id", r.created_id);
    f("result", r.result);
    f("status", r.status);
  }
};

// Both download-link commands; the reply's own status is not passed on.
struct DownloadLinkAnswer {
  std::string content_type;
  std::string download_url;
  std::uint64_t expires_at_unix = 0;
  std::uint64_t file_size = 0;
  std::string filename;
  std::string result;
  std::string status = "ok";

  static constexpr json::Form kJsonForm{.name = "DownloadLinkAnswer", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("content_type", r.content_type);
    f("download_url", r.download_url);
    f("expires_at_unix", r.expires_at_unix);
    f("file_size", r.file_size);
    f("filename", r.filename);
    f("result", r.result);
    f("status", r.status);
  }
};

// init_client, once connected.
struct InitClientAnswer {
  std::string success = "all";

  static constexpr json::Form kJsonForm{.name = "InitClientAnswer"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("success", r.success);
  }
};

// list_workspace_files: the files in the reply's order.
struct WorkspaceFilesAnswer {
  std::vector<olv_dashboard::WorkspaceFileObject> files;
  std::string status = "ok";

  static constexpr json::Form kJsonForm{.name = "WorkspaceFilesAnswer"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("files", r.files);
    f("status", r.status);
  }
};

// upload_file_from_path: where the artifact's upload stands after its last
// chunk (snake_case keys, as this command has always answered).
struct ArtifactUploadAnswer {
  std::string artifact_id;
  std::uint64_t bytes_received = 0;
  std::string download_url;
  std::string file_path;
  bool is_complete = false;
  std::string object_key;
  std::string result;
  std::string status = "ok";

  static constexpr json::Form kJsonForm{.name = "ArtifactUploadAnswer"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("artifact_id", r.artifact_id);
    f("bytes_received", r.bytes_received);
    f("download_url", r.download_url);
    f("file_path", r.file_path);
    f("is_complete", r.is_complete);
    f("object_key", r.object_key);
    f("result", r.result);
    f("status", r.status);
  }
};

// upload_workspace_file_from_path and replace_workspace_file_from_path.
struct WorkspaceFileUploadAnswer {
  std::string artifact_id;
  std::uint64_t bytes_received = 0;
  bool is_complete = false;
  std::string object_key;
  std::string result;
  std::string status = "ok";

  static constexpr json::Form kJsonForm{.name = "WorkspaceFileUploadAnswer", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("artifact_id", r.artifact_id);
    f("bytes_received", r.bytes_received);
    f("is_complete", r.is_complete);
    f("object_key", r.object_key);
    f("result", r.result);
    f("status", r.status);
  }
};

json::Status read_json(json::Node n, ReplyAnswer& out);
json::Status read_json(json::Node n, CreatedIdAnswer& out);
json::Status read_json(json::Node n, CreatedAgentAnswer& out);
json::Status read_json(json::Node n, CreatedModelAnswer& out);
json::Status read_json(json::Node n, CreatedRoleAnswer& out);
json::Status read_json(json::Node n, CreatedFolderAnswer& out);
json::Status read_json(json::Node n, DownloadLinkAnswer& out);
json::Status read_json(json::Node n, InitClientAnswer& out);
json::Status read_json(json::Node n, WorkspaceFilesAnswer& out);
json::Status read_json(json::Node n, ArtifactUploadAnswer& out);
json::Status read_json(json::Node n, WorkspaceFileUploadAnswer& out);
json::Ordered write_json(const ReplyAnswer& answer);
json::Ordered write_json(const CreatedIdAnswer& answer);
json::Ordered write_json(const CreatedAgentAnswer& answer);
json::Ordered write_json(const CreatedModelAnswer& answer);
json::Ordered write_json(const CreatedRoleAnswer& answer);
json::Ordered write_json(const CreatedFolderAnswer& answer);
json::Ordered write_json(const DownloadLinkAnswer& answer);
json::Ordered write_json(const InitClientAnswer& answer);
json::Ordered write_json(const WorkspaceFilesAnswer& answer);
json::Ordered write_json(const ArtifactUploadAnswer& answer);
json::Ordered write_json(const WorkspaceFileUploadAnswer& answer);

}  // namespace olv::dashboard_commands
