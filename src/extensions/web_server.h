#pragma once

// The loopback web server of extension pages.

#include <expected>
#include <filesystem>
#include <string>

namespace olv::extensions {

// Binds 127.0.0.1 on a port the system picks, starts the serving thread
// (which runs for the life of the process) and returns the base URL
// "http://127.0.0.1:<port>"; or "server bind failed: <reason>".
//
// Requests are answered one at a time, in arrival order, on that thread;
// connections are served with time-outs and side by side, so an idle or slow
// client never holds up the others, and bounded in number, the longest idle
// closed first, so that many cannot use up the application's descriptors.
// Files are streamed from their open descriptor, never held in memory.
std::expected<std::string, std::string> start_extension_server(std::filesystem::path root);

}  // namespace olv::extensions
