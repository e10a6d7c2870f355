#include "src/dashboard_commands/client_holder.h"

#include "olv_dashboard/proto/status_text.h"
#include "platform/log/log.h"
#include "src/local_dashboard_server/url.h"

namespace olv::dashboard_client {
namespace {

constexpr std::string_view kLog = "dashboard_client";

}  // namespace

std::string loggable_address(const url::Url& address) {
  std::string text = address.href();
  if (address.password().empty()) return text;
  const std::string secret = ":" + address.password() + "@";
  if (auto at = text.find(secret); at != std::string::npos) text.replace(at, secret.size(), ":***@");
  return text;
}

std::expected<DashboardClientHolder, std::string> DashboardClientHolder::connect(const url::Url& address,
                                                                                 const ConnectOptions& options) {
  auto resolved = local_dashboard_server::resolve_local_dashboard_url(address);
  if (!resolved) return std::unexpected(resolved.error());
  log::debug(kLog, "Connect to {}", loggable_address(*resolved));

  olv_dashboard::transport::ChannelSettings settings;
  settings.host = resolved->hostname();
  if (settings.host.empty()) return std::unexpected(std::string("host is required!"));
  if (resolved->scheme() == "https") {
    settings.tls = true;
    settings.port = resolved->port_number().value_or(443);
    settings.extra_roots_pem = options.extra_roots_pem;
  } else {
    settings.port = resolved->port_number().value_or(80);
  }
  // Whatever the scheme (the local dashboard speaks plain HTTP/2), a server
  // that accepts and never answers fails the call instead of holding the
  // slot's lock for good.
  settings.call_deadline = std::chrono::seconds(30);
  settings.connect_timeout = std::chrono::seconds(10);
  auto channel = olv_dashboard::transport::Channel::create(std::move(settings));
  if (!channel) return std::unexpected(channel.error());
  olv_dashboard::DashboardClient client(
      std::move(*channel),
      olv_dashboard::ClientLimits{olv_dashboard::kClientMessageLimit, olv_dashboard::kClientMessageLimit});

  auto probe = client.get_info(olv_dashboard::GetInfoObj{});
  if (!probe) return std::unexpected(olv_dashboard::status_text(probe.error()));
  log::debug(kLog, "Connection done: {}", olv_dashboard::to_text(probe->message));
  return DashboardClientHolder(address, std::move(client));
}

}  // namespace olv::dashboard_client
