/*
 * Sends single requests to one local server and sorts the outcomes into ClientError kinds. create
 * fixes host, port and base URL once, and send appends a path to that base for each call.
 * Transport failures and non-2xx answers come back as different kinds, which LlamaServer::start
 * uses to tell a loading server from a broken one.
 */
#include "olv-model-server/src/server/ipc/http.h"

#include "olv-model-server/src/server/ipc/port.h"
#include "olv-model-server/src/server/types/fatal.h"
#include "platform/http/status_text.h"

namespace olv::model_server {
namespace {

// A name Linux accepts as a file name: no "/", NUL or control characters,
// at most 255 bytes.
std::string sanitize_file_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would be dropped as control
    // characters without this cast.
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f) continue;
    out += c;
  }
  if (out.size() > 255) out.resize(255);
  return out;
}

ClientError from_transport(const http::Error& error) {
  switch (error.kind) {
    // The duration reported is the configured limit, not a measured time.
    case http::ErrorKind::timeout: return ClientError::timeout_after(HttpClient::kRequestLimit);
    case http::ErrorKind::invalid_url: return ClientError::setup("bad URI: " + error.message);
    case http::ErrorKind::protocol:
      return ClientError::from_io(IoError::of_kind(IoKind::invalid_data, "protocol error: " + error.message));
    // These become I/O errors, which the start loop takes as a reason to probe again.
    case http::ErrorKind::connect:
    case http::ErrorKind::tls:
    case http::ErrorKind::transfer: return ClientError::from_io(IoError::of_kind(IoKind::other, error.message));
    default: return ClientError::from_io(IoError::of_kind(IoKind::other, "http client: " + error.message));
  }
}

}  // namespace

std::expected<HttpClient, ClientError> HttpClient::create(std::string_view executable, std::optional<std::string> host,
                                                          std::optional<std::uint16_t> port) {
  HttpClient client;
  client.host_ = host.value_or("127.0.0.1");
  if (port) {
    client.port_ = *port;
  } else {
    // The reserving socket is already closed when this returns, so a server can bind the port.
    auto reserved = reserve_loopback_port();
    if (!reserved) {
      const auto& e = reserved.error();
      return std::unexpected(ClientError::setup(
          (e.stage == PortError::Stage::bind ? "failed to obtain an ephemeral port: " : "could not read local address: ") +
          e.error.to_string()));
    }
    client.port_ = *reserved;
  }
  client.agent_ = http::Client(http::ClientOptions{.connect_timeout = std::nullopt, .timeout = kRequestLimit});

  std::string id = std::string(executable) + "_http_" + client.host_ + "_" + std::to_string(client.port_);
  for (char& c : id) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  client.pid_id_ = sanitize_file_name(id);
  // The cut to 255 bytes above cannot hide an overlong id, because what remains is still over 240.
  if (client.pid_id_.size() > 240) {
    return std::unexpected(ClientError::setup("pid_id \"" + client.pid_id_ + "\" exceeds 240 characters"));
  }
  client.base_url_ = "http://" + client.host_ + ":" + std::to_string(client.port_);
  return client;
}

std::expected<std::string, ClientError> HttpClient::send(std::string_view method, std::string_view path,
                                                         std::optional<std::string> body) const {
  // The path is appended as it stands, so it must begin with "/".
  std::string url = base_url_ + std::string(path);
  http::Request request;
  if (method == "GET") {
    request = http::Request::get(url);
  } else if (method == "POST") {
    request = http::Request::post(url, body.value_or(""), "application/json");
  } else {
    fatal("internal error: entered unreachable code: unsupported verb");
  }
  // One loopback server answers at one address; a redirect is an answer.
  request.with_redirects(false);

  auto response = agent_.send(request);
  if (!response) return std::unexpected(from_transport(response.error()));
  int status = response->status;
  if (status >= 200 && status <= 299) return std::move(response->body);
  // The reply's body is dropped here; callers get the status code and a text such as "HTTP 503".
  if (status >= 400 && status <= 599) {
    return std::unexpected(ClientError::remote(static_cast<std::uint16_t>(status), "HTTP " + std::to_string(status)));
  }
  // What is left is outside 200 to 299 and 400 to 599, for instance a 302, which arrives here
  // because redirects are not followed.
  auto reason = http::reason_phrase(status);
  return std::unexpected(
      ClientError::remote(static_cast<std::uint16_t>(status), reason ? std::string(*reason) : "unknown error"));
}

}  // namespace olv::model_server
