// olv-dashboard-dev --listen HOST:PORT --data-dir DIR [--jwt-key-file FILE]
//                   [--base-url URL] [--download-url URL] [--mail-dir DIR]
//                   [--public-workspace-email-domain DOMAIN]
//                   [--public-model-base-url URL]
//
// Runs the dashboard server on its own, for development and outside checks:
// the dashboard service with the local dashboard's 64 MiB limits, beside
// server reflection, on plain HTTP/2, with its database in
// DIR/store_db_local_dashboard and the objects of "local" artifact storage
// endpoints in DIR/dashboard_artifacts, which a loopback file server hands
// out (its address goes to the log). Port 0 picks a free port. Prints
// "listening <port>" once calls are accepted; stops cleanly on SIGTERM or
// SIGINT. Log lines go to standard error.
//
// Login tokens are signed with the bytes of the key file (at least 32), or
// with the file named by OLV_DASHBOARD_JWT_KEY_FILE; without either, with a
// random key drawn at start, so tokens do not outlive the process. The key is
// never printed.
//
// With --mail-dir, every mail handed to the mailer is also written there as
// one JSON file ("mail-<n>.json": to, cc, subject, from, reply_to, html), so
// outside checks can read what would have been sent. Those files hold the
// account codes of the mails: point it at a throw-away folder.
//
// With --public-model-base-url (an absolute URL ending in "/models/") every
// resource snapshot offers the built-in public model; with
// --public-workspace-email-domain too, activated users of that (lower-case)
// domain also receive the public workspace.
#include <atomic>
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/mailer.h"
#include "olv_dashboard/transport/server.h"
#include "platform/json/write.h"
#include "platform/log/log.h"
#include "platform/os/process_end.h"
#include "platform/os/sigpipe.h"
#include "platform/url/url.h"
#include "src/local_dashboard_server/dashboard_server.h"
#include "src/local_dashboard_server/local_artifacts.h"

namespace {

constexpr std::string_view kUsage =
    "usage: olv-dashboard-dev --listen HOST:PORT --data-dir DIR [--jwt-key-file FILE] [--base-url URL] "
    "[--download-url URL] [--mail-dir DIR] [--public-workspace-email-domain DOMAIN] [--public-model-base-url URL]\n";

struct Options {
  std::string host;
  std::uint16_t port = 0;
  std::filesystem::path data_dir;
  std::filesystem::path jwt_key_file;
  std::optional<std::string> base_url;
  std::optional<std::string> download_url;
  std::filesystem::path mail_dir;
  std::optional<std::string> public_workspace_email_domain;
  std::optional<std::string> public_model_base_url;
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
    } else if (arg == "--jwt-key-file") {
      options.jwt_key_file = argv[++i];
    } else if (arg == "--base-url") {
      options.base_url = argv[++i];
    } else if (arg == "--download-url") {
      options.download_url = argv[++i];
    } else if (arg == "--mail-dir") {
      options.mail_dir = argv[++i];
    } else if (arg == "--public-workspace-email-domain") {
      options.public_workspace_email_domain = argv[++i];
    } else if (arg == "--public-model-base-url") {
      options.public_model_base_url = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  if (!listen || options.data_dir.empty()) return std::nullopt;
  return options;
}

// The configuration with the defaults, the settings given and the key.
std::expected<void, std::string> install_config(const Options& options) {
  auto config = olv::dashboard_server::objects::ServerConfig::default_config();
  std::filesystem::path key_file = options.jwt_key_file;
  if (key_file.empty()) {
    if (const char* env = std::getenv("OLV_DASHBOARD_JWT_KEY_FILE"); env && *env) key_file = env;
  }
  if (!key_file.empty()) {
    std::ifstream in(key_file, std::ios::binary);
    if (!in) return std::unexpected("cannot read the key file " + key_file.string());
    config.jwt_key.assign(std::istreambuf_iterator<char>(in), {});
    if (config.jwt_key.size() < 32) {
      return std::unexpected("the key file " + key_file.string() + " holds fewer than 32 bytes");
    }
  }
  if (options.base_url) config.base_url = *options.base_url;
  if (options.download_url) config.download_url = *options.download_url;
  if (options.public_model_base_url) {
    if (!olv::url::parse(*options.public_model_base_url)) {
      return std::unexpected("the public model base URL is not an absolute URL: " + *options.public_model_base_url);
    }
    config.public_model_base_url = *options.public_model_base_url;
  }
  config.public_workspace_email_domain = options.public_workspace_email_domain;
  if (auto r = config.init_templates(); !r) return std::unexpected("mail templates: " + r.error().message);
  return olv::dashboard_server::objects::load_global(std::move(config));
}

// Each mail as one JSON file in the folder, numbered in sending order.
std::expected<void, std::string> write_mails_to(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create the mail folder " + dir.string() + ": " + ec.message());
  auto counter = std::make_shared<std::atomic<unsigned>>(0);
  const bool set = olv::dashboard_server::utils::set_mail_observer(
      [dir, counter](const olv::dashboard_server::utils::OutgoingMail& mail) {
        olv::json::Value doc{{"to", mail.to},
                             {"cc", mail.cc},
                             {"subject", mail.subject},
                             {"from", mail.from ? olv::json::Value(*mail.from) : olv::json::Value()},
                             {"reply_to", mail.reply_to ? olv::json::Value(*mail.reply_to) : olv::json::Value()},
                             {"html", mail.html}};
        const auto name = dir / ("mail-" + std::to_string(counter->fetch_add(1) + 1) + ".json");
        const auto temporary = name.string() + ".tmp";
        {
          std::ofstream out(temporary, std::ios::binary);
          out << olv::json::dump(doc);
        }
        std::error_code rename_error;
        std::filesystem::rename(temporary, name, rename_error);
        if (rename_error) {
          olv::log::error("olv_dashboard_dev", "cannot write {}: {}", name.string(), rename_error.message());
        }
      });
  if (!set) return std::unexpected("a mail observer is set already");
  return {};
}

int serve(int argc, char** argv) {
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

  if (!options->mail_dir.empty()) {
    if (auto watching = write_mails_to(options->mail_dir); !watching) {
      std::cerr << "olv-dashboard-dev: " << watching.error() << '\n';
      return 1;
    }
  }
  if (auto installed = install_config(*options); !installed) {
    std::cerr << "olv-dashboard-dev: " << installed.error() << '\n';
    return 1;
  }
  if (auto opened = olv::dashboard_server::database::init_local_dashboard_db(options->data_dir); !opened) {
    std::cerr << "olv-dashboard-dev: " << opened.error().message << '\n';
    return 1;
  }
  // Artifacts of "local" endpoints are files under DIR/dashboard_artifacts,
  // handed out by the loopback file server.
  auto artifacts = olv::local_dashboard_server::start_local_artifacts(options->data_dir / "dashboard_artifacts");
  if (!artifacts) {
    std::cerr << "olv-dashboard-dev: " << artifacts.error() << '\n';
    return 1;
  }
  olv::log::info("olv_dashboard_dev", "local artifact file server at {}", *artifacts);

  auto listener = olv_dashboard::transport::Listener::bind(options->host, options->port);
  if (!listener) {
    std::cerr << "olv-dashboard-dev: " << listener.error() << '\n';
    return 1;
  }
  auto server = olv::local_dashboard_server::start_server_from_listener(std::move(*listener));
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

}  // namespace

int main(int argc, char** argv) {
  olv::os::ignore_sigpipe();
  // Calls may still end on their pool and the file server keeps serving: no
  // static destructor may meet them.
  olv::os::end_process(serve(argc, argv));
}
