// The loopback HTTP/1.1 server that hands out the files of the local artifact
// folder (GET and HEAD only; it never lists or writes anything).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace olv::local_dashboard_server {

// Creates `root` with its parents, binds 127.0.0.1 on a free port and serves
// for the life of the process: connections are read on one thread, requests
// answered one at a time on another. Yields the base URL
// "http://127.0.0.1:<port>" (no trailing slash).
std::expected<std::string, std::string> start_local_artifact_download_server(std::filesystem::path root);

}  // namespace olv::local_dashboard_server
