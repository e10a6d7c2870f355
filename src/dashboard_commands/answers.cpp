#include "src/dashboard_commands/answers.h"

#include "olv_dashboard/proto/messages_json.h"

namespace olv::dashboard_commands {

OLV_JSON_FIELDS_IO(ReplyAnswer)
OLV_JSON_FIELDS_IO(CreatedIdAnswer)
OLV_JSON_FIELDS_IO(CreatedAgentAnswer)
OLV_JSON_FIELDS_IO(CreatedModelAnswer)
OLV_JSON_FIELDS_IO(CreatedRoleAnswer)
OLV_JSON_FIELDS_IO(CreatedFolderAnswer)
OLV_JSON_FIELDS_IO(DownloadLinkAnswer)
OLV_JSON_FIELDS_IO(InitClientAnswer)
OLV_JSON_FIELDS_IO(WorkspaceFilesAnswer)
OLV_JSON_FIELDS_IO(ArtifactUploadAnswer)
OLV_JSON_FIELDS_IO(WorkspaceFileUploadAnswer)

}  // namespace olv::dashboard_commands
