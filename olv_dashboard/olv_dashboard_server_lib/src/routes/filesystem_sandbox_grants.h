#pragma once

// The sandbox grant routines that file access and grant administration share.

#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/store.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes {

using database::RecordId;
using utils::StatusOr;

// Exactly "user", "group" or "extension"; InvalidArgument otherwise.
StatusOr<objects::FilesystemSandboxSubjectType> parse_subject_type(std::string_view text);
// Exactly "read" or "read_write"; InvalidArgument otherwise.
StatusOr<objects::FilesystemSandboxAccess> parse_access(std::string_view text);
// NotFound "Filesystem sandbox grant does not exist" (or "... in workspace").
StatusOr<objects::FilesystemSandboxGrant> grant_by_id(const database::Store& store, const RecordId& workspace,
                                                      std::string_view grant_id);
olv_dashboard::FilesystemSandboxGrantObject to_proto(objects::FilesystemSandboxGrant grant);

}  // namespace olv::dashboard_server::routes
