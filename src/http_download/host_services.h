#pragma once

// The download engine's services as the application gives them: events to
// the host's windows, its data folder, the configured hub's host.

#include <memory>
#include <optional>
#include <string>

#include "src/download_manager/downloads.h"
#include "src/download_manager/event_sink.h"
#include "src/http_download/services.h"
#include "src/state/host.h"

namespace olv::http_download {

// Events of the engine to every window, or to one window.
class HostEvents final : public download_manager::EventSink {
 public:
  explicit HostEvents(std::shared_ptr<state::Host> host, std::optional<std::string> window = std::nullopt)
      : host_(std::move(host)), window_(std::move(window)) {}

  std::expected<void, std::string> emit(std::string_view event, const json::Ordered& payload) override;

 private:
  std::shared_ptr<state::Host> host_;
  std::optional<std::string> window_;
};

// Events to every window, the host's data folder, the hub host of OLV_HUB_URL,
// and the application's registry and download manager.
DownloadServices host_download_services(std::shared_ptr<state::Host> host,
                                        const download_manager::Downloads& downloads);

}  // namespace olv::http_download
