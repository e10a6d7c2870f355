// olv-dashboard-dev --listen HOST:PORT --data-dir DIR
//
// Runs the dashboard server on its own, for development and outside checks:
// the dashboard service with the local dashboard's 64 MiB limits, beside
// server reflection, on plain HTTP/2. Port 0 picks a free port. Prints
// "listening <port>" once calls are accepted; stops cleanly on SIGTERM or
// SIGINT. Log lines go to standard error.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "olv_dashboard/proto/service/dashboard_server.h"
#include "olv_dashboard/proto/service/reflection.h"
#include "olv_dashboard/proto/service/unimplemented_dashboard.h"
#include "olv_dashboard/transport/server.h"
#include "platform/log/log.h"

namespace {

constexpr std::string_view kUsage = "usage: olv-dashboard-dev --listen HOST:PORT --data-dir DIR\n";

struct Options {
  std::string host;
  std::uint16_t port = 0;
  std::filesystem::path data_dir;
};

// "127.0.0.1:8080" or "[::1]:0".
bool parse_listen(std::string_view text, Options& out) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view port = text.substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) return false;
  out.host = host;
  out.port = static_cast<std::uint16_t>(value);
  return true;
}

std::optional<Options> parse_args(int argc, char** argv) {
  Options options;
  bool listen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    if (arg == "--listen") {
      if (!parse_listen(argv[++i], options)) return std::nullopt;
      listen = true;
    } else if (arg == "--data-dir") {
      options.data_dir = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  if (!listen || options.data_dir.empty()) return std::nullopt;
  return options;
}

// The dashboard's operations as far as they exist: Echo answers as the
// service defines it; the others answer that they are not implemented yet.
class DevelopmentRoutes final : public olv_dashboard::UnimplementedDashboard {
 public:
  olv_dashboard::CallResult<olv_dashboard::StandardReply> echo(
      olv_dashboard::Request<olv_dashboard::EchoObj> request) const override {
    return olv_dashboard::transport::reply(olv_dashboard::StandardReply{std::move(request.message.msg), "ok"});
  }
};

// The dashboard database lives in DIR/store_db_local_dashboard. Until the
// database library can open it, the folder is only made ready for it.
std::optional<std::string> open_database(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir / "store_db_local_dashboard", ec);
  if (ec) return "cannot create " + (data_dir / "store_db_local_dashboard").string() + ": " + ec.message();
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_args(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  auto log_options = olv::log::options_from_environment();
  log_options.to_stderr = true;
  olv::log::init(log_options);

  // Every thread started from here on inherits the blocked signals, so
  // only the wait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  if (auto error = open_database(options->data_dir)) {
    std::cerr << "olv-dashboard-dev: " << *error << '\n';
    return 1;
  }
  auto reflection = olv_dashboard::ReflectionService::build_default();
  if (!reflection) {
    std::cerr << "olv-dashboard-dev: " << reflection.error() << '\n';
    return 1;
  }
  olv_dashboard::transport::ServerOptions server_options;
  server_options.services.push_back(*reflection);
  server_options.services.push_back(std::make_shared<olv_dashboard::DashboardServer>(
      olv_dashboard::DashboardServer(std::make_shared<DevelopmentRoutes>())
          .with_decoding_limit(olv_dashboard::kLocalDashboardMessageLimit)
          .with_encoding_limit(olv_dashboard::kLocalDashboardMessageLimit)));

  auto listener = olv_dashboard::transport::Listener::bind(options->host, options->port);
  if (!listener) {
    std::cerr << "olv-dashboard-dev: " << listener.error() << '\n';
    return 1;
  }
  auto server = olv_dashboard::transport::Server::start(std::move(*listener), std::move(server_options));
  if (!server) {
    std::cerr << "olv-dashboard-dev: " << server.error() << '\n';
    return 1;
  }
  std::printf("listening %u\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  olv::log::info("olv_dashboard_dev", "stopping on signal {}", received);
  (*server)->stop();
  return 0;
}
