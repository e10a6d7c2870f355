#pragma once

// A DevTools protocol connection to a browser over its WebSocket: commands
// with ids, replies matched by id, events in between passed over.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json/node.h"

namespace olv::browser {

class CdpConnection {
 public:
  // ws://host:port<path>; every later wait for a message gives up after
  // `idle`, or soon after `cancelled` (when set) turns true.
  static std::expected<CdpConnection, std::string> open(const std::string& host, std::uint16_t port,
                                                        const std::string& path, std::chrono::milliseconds idle,
                                                        std::function<bool()> cancelled = {});

  CdpConnection(CdpConnection&&) noexcept;
  CdpConnection& operator=(CdpConnection&&) noexcept;
  ~CdpConnection();

  // The command's "result", or its error message. A session id addresses an
  // attached target.
  std::expected<json::Value, std::string> call(std::string_view method, const json::Value& params,
                                               std::string_view session_id = {});

 private:
  struct Impl;
  explicit CdpConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace olv::browser
