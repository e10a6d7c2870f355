// The desktop's connected dashboard: the address as the caller gave it and
// one client over a channel to it. Moved and dropped whole; dropping the
// last copy of the client closes the connection.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "olv_dashboard/olv_dashboard_client/src/dashboard_client.h"
#include "platform/url/url.h"

namespace olv::dashboard_client {

struct ConnectOptions {
  // PEM certificates trusted beside the system's roots for "https"
  // addresses. Tests set it for their own authority; the program never does.
  std::string extra_roots_pem;
};

// The address as log lines show it: a password written into it as ***.
std::string loggable_address(const url::Url& address);

class DashboardClientHolder {
 public:
  // Resolves the local alias, sets the channel up by the scheme ("https":
  // TLS, 30 s per call, 10 s to connect; else plain HTTP/2 to host and port,
  // 80 by default, without time-outs), 64 MiB both ways, then probes with
  // GetInfo and no token. The error is the text of the first failure.
  static std::expected<DashboardClientHolder, std::string> connect(const url::Url& address,
                                                                   const ConnectOptions& options = {});

  DashboardClientHolder(url::Url address, olv_dashboard::DashboardClient client)
      : address_(std::move(address)), client_(std::move(client)) {}

  const url::Url& address() const { return address_; }
  olv_dashboard::DashboardClient& client() { return client_; }
  const olv_dashboard::DashboardClient& client() const { return client_; }

 private:
  url::Url address_;
  olv_dashboard::DashboardClient client_;
};

}  // namespace olv::dashboard_client
