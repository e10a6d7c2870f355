/*
 * Turns an address into channel settings, connects, and wraps the channel in a client. Bad
 * addresses and failed connections are reported in the inner expected, a passed limit in the outer
 * one.
 */
#include "olv_dashboard/olv_dashboard_client/src/dashboard_client.h"

#include "platform/url/url.h"

namespace olv_dashboard {

Limited<std::expected<DashboardClient, Status>> DashboardClient::connect_within(std::string_view address,
                                                                                std::chrono::milliseconds limit) {
  const auto endpoint_error = [](std::string text) {
    return std::expected<DashboardClient, Status>(
        std::unexpected(Status{StatusCode::Unknown, "invalid endpoint: " + std::move(text), {}, {}}));
  };
  auto url = olv::url::parse(address);
  if (!url) return endpoint_error(std::string(url.error().message()));
  transport::ChannelSettings settings;
  settings.host = url->hostname();
  if (settings.host.empty()) return endpoint_error("host is required!");
  settings.tls = url->scheme() == "https";
  settings.port = url->port_number().value_or(settings.tls ? 443 : 80);
  auto channel = transport::Channel::create(std::move(settings));
  if (!channel) return endpoint_error(channel.error());
  bool timed_out = false;
  auto connected = (*channel)->connect_within(limit, timed_out);
  // The time-out is tested before the result, because otherwise it could be returned as an
  // ordinary connection failure.
  if (timed_out) return std::unexpected(TimedOut{});
  if (!connected) return std::expected<DashboardClient, Status>(std::unexpected(std::move(connected.error())));
  return std::expected<DashboardClient, Status>(DashboardClient(std::move(*channel), ClientLimits{}));
}

}  // namespace olv_dashboard
