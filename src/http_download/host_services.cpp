#include "src/http_download/host_services.h"

#include "kavlo-core/src/hub_address.h"

namespace olv::http_download {

std::expected<void, std::string> HostEvents::emit(std::string_view event, const json::Ordered& payload) {
  if (window_) {
    host_->emit_to(*window_, event, payload);
  } else {
    host_->emit(event, payload);
  }
  return {};
}

DownloadServices host_download_services(std::shared_ptr<state::Host> host,
                                        const download_manager::Downloads& downloads) {
  DownloadServices s;
  s.events = std::make_shared<HostEvents>(host);
  s.registry = downloads.registry;
  s.transfer.manager = downloads.manager;
  s.app_data_dir = [host] { return host->app_data_dir(); };
  s.hub_host = kavlo::hub_host();
  return s;
}

}  // namespace olv::http_download
