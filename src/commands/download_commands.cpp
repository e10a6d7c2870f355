/*
 * Turns the arguments of the download commands into calls on the http_download engine and hands
 * its answers back unchanged. Each command builds a fresh set of services from its context, so
 * what the commands share is the host and the application's download sessions, not anything kept
 * here. Syncing models also gives the engine a way to ask the dashboard for artifact links,
 * through the shared client slot; the plain HTTP download gives it a window for its events.
 */
#include "src/commands/download_commands.h"

#include "olv_dashboard/proto/status_text.h"
#include "src/command_bindings/url_arg.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/http_download/commands.h"
#include "src/http_download/host_services.h"

namespace olv::commands {
namespace {

// The artifact link call on the shared dashboard client slot, made under its
// write lock (the connected client carries one call at a time).
class DashboardSlotLinks final : public http_download::ArtifactLinkSource {
 public:
  explicit DashboardSlotLinks(state::DashboardClientSlot slot) : slot_(std::move(slot)) {}

  std::expected<std::string, std::string> create_artifact_download_url(std::string_view token,
                                                                      std::string_view artifact_id) override {
    // Resolved at compile time, since call takes the operation's index as a template argument.
    constexpr std::size_t kOp = dashboard_commands::op_index("CreateArtifactDownloadLink");
    olv_dashboard::transport::Request<olv_dashboard::CreateArtifactDownloadLinkObj> request{
        olv_dashboard::CreateArtifactDownloadLinkObj{std::string(artifact_id)}, {}, {}};
    // Held to the end of the function, so the client tested on the next line cannot be replaced
    // before its call has answered. An empty slot gives the not-connected error before the request
    // gets its token.
    auto client = slot_->write();
    if (!*client) return std::unexpected(std::string(http_download::kDashboardNotConnected));
    if (auto added = olv_dashboard::add_authorization(request, token); !added)
      return std::unexpected(olv_dashboard::status_text(added.error()));
    auto reply = (*client)->client().template call<kOp>(std::move(request));
    if (!reply) return std::unexpected(olv_dashboard::status_text(reply.error()));
    return std::move(reply->message.download_url);
  }

 private:
  state::DashboardClientSlot slot_;
};

// Dereferences ctx.state.downloads, so that must be set before any of these commands runs.
http_download::DownloadServices services(const CommandContext& ctx) {
  return download_services(ctx.host, *ctx.state.downloads);
}

}  // namespace

http_download::DownloadServices download_services(std::shared_ptr<state::Host> host,
                                                  const download_manager::Downloads& downloads) {
  return http_download::host_download_services(std::move(host), downloads);
}

Answer pause_download(CommandContext& ctx, const Args& args) {
  return http_download::pause_download(services(ctx), args.get<std::string>("downloadId"));
}

Answer resume_download(CommandContext& ctx, const Args& args) {
  return http_download::resume_download(services(ctx), args.get<std::string>("downloadId"));
}

Answer retry_download(CommandContext& ctx, const Args& args) {
  return http_download::retry_download(services(ctx), args.get<std::string>("downloadId"));
}

Answer cancel_download(CommandContext& ctx, const Args& args) {
  return http_download::cancel_download(services(ctx), args.get<std::string>("downloadId"));
}

Answer stop_download(CommandContext& ctx, const Args& args) {
  return http_download::stop_download(services(ctx), args.get<std::string>("filename"), args.get<bool>("deleteFile"));
}

Answer list_active_downloads(CommandContext& ctx, const Args&) {
  return http_download::list_active_downloads(services(ctx));
}

Answer sync_downloadable_models(CommandContext& ctx, const Args& args) {
  http_download::ArtifactLinkSlot links;
  // With no slot, links stays empty and the engine gets no link source. A slot that exists but
  // holds no client still yields a source, whose calls fail with the not-connected text until a
  // client is put there.
  if (ctx.state.dashboard_client) links = std::make_shared<DashboardSlotLinks>(ctx.state.dashboard_client);
  return http_download::sync_downloadable_models(
      services(ctx), args.get<std::vector<objects::ModelDownloadEntry>>("models"), args.get<bool>("isAutoDownloading"),
      args.get<std::optional<download_manager::DownloadDescriptor>>("descriptor"),
      args.get<std::optional<std::string>>("dashboardToken"), std::move(links));
}

Answer http_download_command(CommandContext& ctx, const Args& args) {
  // A local of this call, so it lasts until the engine call below has returned its answer.
  http_download::HostEvents window(ctx.host, ctx.window);
  return http_download::http_download_command(
      services(ctx), args.get<std::vector<std::pair<url::Url, std::string>>>("urlAndOutputNames"),
      args.get<std::string>("persistFolder"), window);
}

}  // namespace olv::commands
