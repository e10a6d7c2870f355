// Local artifact storage for the in-process dashboard: the folder, its file
// server, and the dashboard server told where both are.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace olv::local_dashboard_server {

// Starts the file server on `folder`, then sets the folder as the local
// artifact root and the server's address as the base URL of download links.
// Yields that address. Once per process: a later call starts nothing and
// yields the first address (the dashboard server keeps one root).
std::expected<std::string, std::string> start_local_artifacts(const std::filesystem::path& folder);

}  // namespace olv::local_dashboard_server
