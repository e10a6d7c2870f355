#pragma once

// Installation identity and the launch report: a random id kept in the file
// "installation_id" of the data folder, sent once per launch with the version
// and the operating system to the build's report endpoint (none when blank).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/fields.h"
#include "src/state/host.h"

namespace olv::commands {

// The system this build is made for, as the report names it.
inline constexpr std::string_view kReportPlatform = "linux";
inline constexpr std::string_view kReportOsFamily = "unix";
inline constexpr std::string_view kReportArch = "x86_64";

// The endpoint fixed at build time; blank turns reporting off.
std::string_view installation_report_endpoint();

struct InstallationSystemInfo {
  std::string os;
  std::string os_family;
  std::string arch;
  std::optional<std::string> os_name;
  std::optional<std::string> os_version;
  std::optional<std::string> long_os_version;
  std::optional<std::string> kernel_version;

  static constexpr json::Form kJsonForm{.name = "InstallationSystemInfo", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("os", r.os);
    f("os_family", r.os_family);
    f("arch", r.arch);
    f("os_name", r.os_name);
    f("os_version", r.os_version);
    f("long_os_version", r.long_os_version);
    f("kernel_version", r.kernel_version);
  }
};

struct InstallationVersionReport {
  std::string installation_id;
  std::string version;
  std::string app;
  std::string platform;
  InstallationSystemInfo system_info;

  static constexpr json::Form kJsonForm{.name = "InstallationVersionReport", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("installation_id", r.installation_id);
    f("version", r.version);
    f("app", r.app);
    f("platform", r.platform);
    f("system_info", r.system_info);
  }
};

struct InstallationDiagnostics {
  std::optional<std::string> installation_id;
  std::string version;
  bool debug_reporting_enabled = false;

  static constexpr json::Form kJsonForm{.name = "InstallationDiagnostics", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("installation_id", r.installation_id);
    f("version", r.version);
    f("debug_reporting_enabled", r.debug_reporting_enabled);
  }
};

json::Status read_json(json::Node n, InstallationSystemInfo& out);
json::Status read_json(json::Node n, InstallationVersionReport& out);
json::Status read_json(json::Node n, InstallationDiagnostics& out);
json::Ordered write_json(const InstallationSystemInfo& info);
json::Ordered write_json(const InstallationVersionReport& report);
json::Ordered write_json(const InstallationDiagnostics& diagnostics);
// The report's debug form for the log, with type and field names.
std::string debug_text(const InstallationVersionReport& report);

// This machine, asked now.
InstallationSystemInfo query_system_info();

// The id file in the data folder, which is created when missing.
std::expected<std::filesystem::path, std::string> installation_id_path(const state::Host& host);
// The trimmed content of the id file; none when the file is absent or blank.
std::expected<std::optional<std::string>, std::string> read_installation_id(const state::Host& host);

// Makes sure the id exists and starts sending the report in the background.
// Does nothing when the endpoint is blank.
std::expected<void, std::string> report_installation_version_on_launch(const state::Host& host,
                                                                       std::string_view endpoint);
// Posts the report once, without time limit or retry; failures are logged at
// debug level only.
void report_installation_version(const InstallationVersionReport& report, const std::string& endpoint);

std::expected<InstallationDiagnostics, std::string> installation_diagnostics(const state::Host& host,
                                                                           std::string_view endpoint);

}  // namespace olv::commands
