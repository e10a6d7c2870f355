// The loopback HTTP/1.1 server that hands out the files of the local artifact
// folder (GET and HEAD only; it never lists or writes anything).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace olv::local_dashboard_server {

// Creates `root` with its parents, binds 127.0.0.1 on a free port and serves
// for the life of the process on a thread of its own, every connection side by
// side: a client that stops reading a large file holds up nobody else. Files
// are streamed from their open descriptor. Yields the base URL
// "http://127.0.0.1:<port>" (no trailing slash).
std::expected<std::string, std::string> start_local_artifact_download_server(std::filesystem::path root);

}  // namespace olv::local_dashboard_server
