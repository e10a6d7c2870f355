#include "platform/browser/cdp_connection.h"

#include <fcntl.h>

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/json/parse.h"
#include "platform/json/write.h"

namespace olv::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct CdpConnection::Impl {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  std::chrono::milliseconds idle{30000};
  std::function<bool()> cancelled;
  std::uint64_t next_id = 1;

  // Runs one asynchronous step to its end, the idle limit or the cancel
  // check; the check is polled between short slices.
  template <class Start>
  beast::error_code run(Start start) {
    constexpr std::chrono::milliseconds kSlice{50};
    beast::error_code result = asio::error::would_block;
    ioc.restart();
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    const auto deadline = std::chrono::steady_clock::now() + idle;
    bool abandoned = false;
    while (result == asio::error::would_block) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      if (cancelled && cancelled()) {
        abandoned = true;
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      ioc.run_for(cancelled ? std::min(left, kSlice) : left);
      if (ioc.stopped()) ioc.restart();
    }
    if (result == asio::error::would_block) {
      beast::get_lowest_layer(ws).cancel();
      ioc.restart();
      ioc.run();
      return abandoned ? asio::error::operation_aborted : asio::error::timed_out;
    }
    return result;
  }
};

CdpConnection::CdpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CdpConnection::CdpConnection(CdpConnection&&) noexcept = default;
CdpConnection& CdpConnection::operator=(CdpConnection&&) noexcept = default;
CdpConnection::~CdpConnection() {
  if (impl_ && impl_->ws.is_open()) {
    beast::error_code ec;
    beast::get_lowest_layer(impl_->ws).socket().close(ec);
  }
}

std::expected<CdpConnection, std::string> CdpConnection::open(const std::string& host, std::uint16_t port,
                                                              const std::string& path, std::chrono::milliseconds idle,
                                                              std::function<bool()> cancelled) {
  auto impl = std::make_unique<Impl>();
  impl->idle = idle;
  impl->cancelled = std::move(cancelled);
  beast::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected("invalid browser address " + host);
  asio::ip::tcp::endpoint endpoint(address, port);
  ec = impl->run([&](auto handler) { beast::get_lowest_layer(impl->ws).async_connect(endpoint, handler); });
  if (ec) return std::unexpected("cannot connect to the browser: " + ec.message());
  // Asio opens it without close-on-exec; no program the application starts
  // may hold it.
  ::fcntl(beast::get_lowest_layer(impl->ws).socket().native_handle(), F_SETFD, FD_CLOEXEC);
  impl->ws.read_message_max(std::size_t{256} << 20);
  ec = impl->run([&](auto handler) { impl->ws.async_handshake(host + ":" + std::to_string(port), path, handler); });
  if (ec) return std::unexpected("browser WebSocket handshake failed: " + ec.message());
  return CdpConnection(std::move(impl));
}

std::expected<json::Value, std::string> CdpConnection::call(std::string_view method, const json::Value& params,
                                                            std::string_view session_id) {
  Impl& s = *impl_;
  const std::uint64_t id = s.next_id++;
  json::Value msg = {{"id", id}, {"method", std::string(method)}, {"params", params}};
  if (!session_id.empty()) msg["sessionId"] = std::string(session_id);
  std::string text = json::dump(msg);
  s.ws.text(true);
  auto ec = s.run([&](auto handler) { s.ws.async_write(asio::buffer(text), handler); });
  if (ec) return std::unexpected(std::string(method) + ": " + (ec == asio::error::timed_out ? "timed out" : ec.message()));
  for (;;) {
    beast::flat_buffer buffer;
    ec = s.run([&](auto handler) { s.ws.async_read(buffer, handler); });
    if (ec == asio::error::timed_out)
      return std::unexpected(std::string(method) + ": the browser sent nothing within the idle time-out");
    if (ec == asio::error::operation_aborted) return std::unexpected(std::string(method) + ": abandoned");
    if (ec) return std::unexpected(std::string(method) + ": connection to the browser lost: " + ec.message());
    auto reply = json::parse(beast::buffers_to_string(buffer.data()));
    if (!reply || !reply->is_object()) continue;
    auto it = reply->find("id");
    if (it == reply->end() || !it->is_number_unsigned() || it->get<std::uint64_t>() != id) continue;  // an event
    if (auto err = reply->find("error"); err != reply->end()) {
      std::string message = err->is_object() && err->contains("message") && (*err)["message"].is_string()
                                ? (*err)["message"].get<std::string>()
                                : json::dump(*err);
      return std::unexpected(std::string(method) + ": " + message);
    }
    auto result = reply->find("result");
    return result == reply->end() ? json::Value::object() : *result;
  }
}

}  // namespace olv::browser
