#pragma once

// What the download engine's runs and commands work with: where events go,
// the registry of sessions, the transfer settings (with the download
// manager), the application-data folder (with the sessions' records of their
// partial files) and the model hub's host. A
// default-made one has a registry and a manager of its own; the application's
// are in its state (host_download_services).

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/download_manager/download_events.h"
#include "src/download_manager/event_sink.h"
#include "src/download_manager/partial_files.h"
#include "src/http_download/transfer.h"
#include "src/utils/huggingface_paths.h"

namespace olv::http_download {

struct DownloadServices {
  std::shared_ptr<download_manager::EventSink> events = std::make_shared<download_manager::NullEventSink>();
  std::shared_ptr<download_manager::DownloadEventRegistry> registry =
      std::make_shared<download_manager::DownloadEventRegistry>();
  TransferOptions transfer;
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  std::string hub_host = std::string(utils::kDefaultHubHost);

  // The application-data folder joined with "model" (not created here).
  std::expected<std::filesystem::path, std::string> models_folder() const {
    if (!app_data_dir) return std::unexpected(std::string("no application data folder"));
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    return *dir / "model";
  }

  // Where sessions note their temporary files: the application-data folder
  // joined with "backend/download_sessions". None without a data folder.
  std::optional<download_manager::PartialFileRecords> partial_files() const {
    if (!app_data_dir) return std::nullopt;
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return download_manager::PartialFileRecords(*dir / "backend" / "download_sessions");
  }
};

}  // namespace olv::http_download
