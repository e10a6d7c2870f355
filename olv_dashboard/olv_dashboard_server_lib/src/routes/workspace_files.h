#pragma once

// The workspace file operations of the dashboard service, one module each:
// listing and counting, folders, rename and move, deletion, uploads and
// content replacement, download links, folder-to-group links and the sandbox
// grants. Each takes the caller's record id (from check_auth) and the decoded
// request; who may act is decided by the caller's file access (sandbox grants
// and the full-administrator rule), the grant administration by
// manage_workspace.

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes {

namespace pb = olv_dashboard;
using database::RecordId;
using utils::StatusOr;

// Listing and counting.
StatusOr<pb::ListWorkspaceFilesReply> list_workspace_files(const RecordId& caller, const pb::ListWorkspaceFilesObj& request);
StatusOr<pb::CountWorkspaceFilesReply> count_workspace_files(const RecordId& caller, const pb::ListWorkspaceFilesObj& request);
StatusOr<pb::ListWorkspaceFilesReply> list_dir(const RecordId& caller, const pb::ListDirObj& request);
StatusOr<pb::CountWorkspaceFilesReply> count_files(const RecordId& caller, const pb::ListDirObj& request);

// Folders, rename, move and deletion.
StatusOr<pb::ObjectAddedReply> create_workspace_folder(const RecordId& caller, const pb::CreateWorkspaceFolderObj& request);
StatusOr<pb::ObjectAddedReply> create_folder(const RecordId& caller, const pb::CreateFolderObj& request);
StatusOr<pb::StandardReply> rename_workspace_file(const RecordId& caller, const pb::RenameWorkspaceFileObj& request);
StatusOr<pb::StandardReply> move_workspace_file(const RecordId& caller, const pb::MoveWorkspaceFileObj& request);
StatusOr<pb::StandardReply> delete_workspace_file(const RecordId& caller, const pb::DeleteWorkspaceFileObj& request);
StatusOr<pb::StandardReply> delete_file(const RecordId& caller, const pb::DeleteFileObj& request);

// Content: uploads, chunks and download links.
StatusOr<pb::InitUploadReply> init_workspace_file_upload(const RecordId& caller, const pb::InitWorkspaceFileUploadObj& request);
StatusOr<pb::InitUploadReply> init_workspace_file_replacement(const RecordId& caller,
                                                              const pb::InitWorkspaceFileReplacementObj& request);
StatusOr<pb::UploadChunkReply> upload_chunk(const RecordId& caller, const pb::UploadChunkObj& request);
StatusOr<pb::CreateArtifactDownloadLinkReply> create_workspace_file_download_link(
    const RecordId& caller, const pb::CreateWorkspaceFileDownloadLinkObj& request);
StatusOr<pb::CreateArtifactDownloadLinkReply> create_file_download_link(const RecordId& caller,
                                                                        const pb::CreateFileDownloadLinkObj& request);

// Folder-to-group links and the retired per-file permissions.
StatusOr<pb::StandardReply> link_workspace_folder_to_group(const RecordId& caller,
                                                           const pb::LinkWorkspaceFolderToGroupObj& request);
StatusOr<pb::StandardReply> unlink_workspace_folder_from_group(const RecordId& caller,
                                                               const pb::UnlinkWorkspaceFolderFromGroupObj& request);
StatusOr<pb::StandardReply> update_workspace_file_permissions(const RecordId& caller,
                                                              const pb::UpdateWorkspaceFilePermissionsObj& request);

// Sandbox grants.
StatusOr<pb::ListFilesystemSandboxGrantsReply> list_filesystem_sandbox_grants(
    const RecordId& caller, const pb::ListFilesystemSandboxGrantsObj& request);
StatusOr<pb::ObjectAddedReply> add_filesystem_sandbox_grant(const RecordId& caller,
                                                            const pb::AddFilesystemSandboxGrantObj& request);
StatusOr<pb::StandardReply> update_filesystem_sandbox_grant(const RecordId& caller,
                                                            const pb::UpdateFilesystemSandboxGrantObj& request);
StatusOr<pb::StandardReply> delete_filesystem_sandbox_grant(const RecordId& caller,
                                                            const pb::DeleteFilesystemSandboxGrantObj& request);

}  // namespace olv::dashboard_server::routes
