/*
 * Keeps a random installation id on disk and posts it with version and system details in the
 * background. The launch path reads the id, writes a new one if there is none, then hands a
 * finished report to a spawned task. The diagnostics command reads the same file but never writes
 * an id. A blank endpoint stops both before they touch the disk. File errors reach the caller,
 * whereas a failed post only ends in the debug log.
 */
#include "src/commands/get_installation_diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/crypto/hex.h"
#include "platform/crypto/random.h"
#include "platform/http/client.h"
#include "platform/json/format.h"
#include "platform/log/log.h"
#include "platform/runtime/spawn.h"
#include "platform/url/utf8.h"
#include "src/commands/core_commands.h"
#include "src/db/store_db_utils.h"
#include "src/state/app_info.h"
#include "src/utils/os_error.h"

#ifndef OLV_INSTALLATION_REPORT_ENDPOINT
#define OLV_INSTALLATION_REPORT_ENDPOINT ""
#endif

namespace olv::commands {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "commands::get_installation_diagnostics";
constexpr std::string_view kApp = "olv-tramel";

bool blank(std::string_view text) { return db::trim_white_space(text).empty(); }

// 16 random bytes give an id of 32 hex digits.
std::string new_installation_id() {
  return crypto::to_hex(crypto::random_bytes(16));
}

// Call this right after the failing system call, before another call can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<std::string, std::error_code> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      const auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    // Zero bytes means end of file; an empty file therefore gives an empty string, not an error.
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Creates the file or replaces its content.
std::expected<void, std::error_code> write_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  while (!content.empty()) {
    // write may take only part of the content. If 20 bytes of a 32-byte id are written, the next
    // round sends the remaining 12.
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a delayed write error only on close, so its result counts as part of
  // the write.
  if (::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

// An absent value prints as bare null, so it stays distinct from a quoted text "null".
std::string debug_optional(const std::optional<std::string>& v) {
  return v ? json::debug_quoted(*v) : std::string("null");
}

}  // namespace

std::string_view installation_report_endpoint() { return OLV_INSTALLATION_REPORT_ENDPOINT; }

OLV_JSON_FIELDS_IO(InstallationSystemInfo)
OLV_JSON_FIELDS_IO(InstallationVersionReport)
OLV_JSON_FIELDS_IO(InstallationDiagnostics)

std::string debug_text(const InstallationVersionReport& r) {
  // The names are spelled out by hand, so a field added to either struct must be added here too.
  const InstallationSystemInfo& s = r.system_info;
  return "InstallationVersionReport { installation_id: " + json::debug_quoted(r.installation_id) +
         ", version: " + json::debug_quoted(r.version) + ", app: " + json::debug_quoted(r.app) +
         ", platform: " + json::debug_quoted(r.platform) + ", system_info: InstallationSystemInfo { os: " +
         json::debug_quoted(s.os) + ", os_family: " + json::debug_quoted(s.os_family) +
         ", arch: " + json::debug_quoted(s.arch) + ", os_name: " + debug_optional(s.os_name) +
         ", os_version: " + debug_optional(s.os_version) + ", long_os_version: " + debug_optional(s.long_os_version) +
         ", kernel_version: " + debug_optional(s.kernel_version) + " } }";
}

std::expected<fs::path, std::string> installation_id_path(const state::Host& host) {
  auto data_dir = host.app_data_dir();
  if (!data_dir) return std::unexpected("app data dir error: " + data_dir.error());
  std::error_code ec;
  // An existing folder is no error here, so this can run on every call, including plain reads.
  fs::create_directories(*data_dir, ec);
  if (ec) return std::unexpected("create app data dir error: " + utils::os_error_text(ec));
  return *data_dir / "installation_id";
}

std::expected<std::optional<std::string>, std::string> read_installation_id(const state::Host& host) {
  auto path = installation_id_path(host);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  (void)fs::status(*path, ec);
  // A missing file also sets ec, so it gives "no id" instead of an error.
  if (ec) return std::nullopt;
  auto text = read_file(*path);
  if (!text) return std::unexpected("read installation id error: " + utils::os_error_text(text.error()));
  // Any change made by the sanitiser means the bytes were not valid UTF-8. This is an error and
  // not "no id", so the launch path stops instead of replacing the file.
  if (url::sanitize_utf8(*text) != *text) {
    return std::unexpected(std::string("read installation id error: stream did not contain valid UTF-8"));
  }
  const std::string_view id = db::trim_white_space(*text);
  if (id.empty()) return std::nullopt;
  // The view points into the local text, so the result must be a copy.
  return std::string(id);
}

std::expected<void, std::string> report_installation_version_on_launch(const state::Host& host,
                                                                       std::string_view endpoint) {
  if (blank(endpoint)) return {};
  auto path = installation_id_path(host);
  if (!path) return std::unexpected(path.error());
  auto existing = read_installation_id(host);
  if (!existing) return std::unexpected(existing.error());
  std::string id;
  if (*existing) {
    id = std::move(**existing);
  } else {
    // Reached for a missing file and for one with only white space.
    id = new_installation_id();
    // The id is stored before anything is sent, so the next launch finds the same one. If it can't
    // be stored, no report goes out.
    if (auto written = write_file(*path, id); !written) {
      return std::unexpected("write installation id error: " + utils::os_error_text(written.error()));
    }
  }

  // Filled by position: the order must match the members of InstallationVersionReport.
  InstallationVersionReport report{std::move(id), std::string(state::kVersion), std::string(kApp),
                                   std::string(kReportPlatform), query_system_info()};
  // Must come before the spawn, which moves the report away.
  log::debug(kLog, "Sending: {}", debug_text(report));
  // The task can outlive this call, so it owns the report and a trimmed copy of the endpoint,
  // which arrives only as a view.
  runtime::spawn([report = std::move(report), endpoint = std::string(db::trim_white_space(endpoint))] {
    report_installation_version(report, endpoint);
  });
  return {};
}

void report_installation_version(const InstallationVersionReport& report, const std::string& endpoint) {
  http::Client client;
  auto response = client.send(http::Request::post(endpoint, json::dump(write_json(report)), "application/json"));
  if (!response) {
    log::debug(kLog, "installation version report failed: {}", response.error().message);
    return;
  }
  // An error status still arrives as a response, so it is checked apart from the transport failure
  // above.
  if (response->status >= 400 && response->status <= 599) {
    log::debug(kLog, "installation version report failed: HTTP status {} for url ({})", response->status, endpoint);
  }
}

std::expected<InstallationDiagnostics, std::string> installation_diagnostics(const state::Host& host,
                                                                           std::string_view endpoint) {
  InstallationDiagnostics out;
  out.version = std::string(state::kVersion);
  out.debug_reporting_enabled = !blank(endpoint);
  if (out.debug_reporting_enabled) {
    // With reporting on but no id stored yet, installation_id stays empty and this is not an
    // error. With reporting off the id is left out even if the file exists.
    auto id = read_installation_id(host);
    if (!id) return std::unexpected(id.error());
    out.installation_id = std::move(*id);
  }
  return out;
}

Answer get_installation_diagnostics(CommandContext& ctx, const Args&) {
  auto diagnostics = installation_diagnostics(*ctx.host, installation_report_endpoint());
  if (!diagnostics) return command_bindings::fail(diagnostics.error());
  return write_json(*diagnostics);
}

}  // namespace olv::commands
