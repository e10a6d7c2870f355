#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/download_link_answer.h"

namespace olv::dashboard_commands {

Answer create_artifact_download_link(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "create_artifact_download_link_error"};
  return run_in_frame<op_index("CreateArtifactDownloadLink")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::CreateArtifactDownloadLinkObj{args.get<std::string>("artifactId")}, download_link_answer);
}

}  // namespace olv::dashboard_commands
