#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "olv-model-server/src/server/ipc/error.h"
#include "platform/http/client.h"

namespace olv::model_server {

// The client of one local server: a fixed loopback base address and a limit
// of 180 s per request.
class HttpClient {
 public:
  static constexpr std::chrono::seconds kRequestLimit{180};

  // Without a port, one the system assigns on 127.0.0.1 just now.
  static std::expected<HttpClient, ClientError> create(std::string_view executable,
                                                       std::optional<std::string> host = std::nullopt,
                                                       std::optional<std::uint16_t> port = std::nullopt);

  // "GET" or "POST" (any other method is a programming error); the whole
  // reply body of a 2xx answer.
  std::expected<std::string, ClientError> send(std::string_view method, std::string_view path,
                                               std::optional<std::string> body = std::nullopt) const;

  const std::string& pid_id() const { return pid_id_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  const std::string& base_url() const { return base_url_; }

 private:
  HttpClient() = default;

  std::string pid_id_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string base_url_;
  http::Client agent_;
};

}  // namespace olv::model_server
