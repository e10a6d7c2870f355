/*
 * Collects the system part of an installation report from three sources: build constants for
 * platform, family and architecture, uname for the kernel, and os-release for the distribution. A
 * source that cannot be read leaves its fields empty or at a fallback, so the query itself does
 * not fail.
 */
#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <string>

#include "src/commands/get_installation_diagnostics.h"

namespace olv::commands {
namespace {

// KEY=value lines of os-release, values unquoted.
std::map<std::string, std::string> read_os_release() {
  std::map<std::string, std::string> fields;
  std::ifstream in("/etc/os-release");
  if (!in) in.open("/usr/lib/os-release");
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    // Skips comments and lines without an equals sign; a repeated key keeps its last value.
    if (eq == std::string::npos || line.starts_with('#')) continue;
    std::string value = line.substr(eq + 1);
    // VERSION_ID="12" yields 12. The size check keeps a lone quote, which is front and back at
    // once, from being taken for a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    fields[line.substr(0, eq)] = value;
  }
  return fields;
}

std::optional<std::string> field(const std::map<std::string, std::string>& fields, const char* key) {
  auto it = fields.find(key);
  // An empty value counts as absent, like a missing key.
  if (it == fields.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace

InstallationSystemInfo query_system_info() {
  InstallationSystemInfo info{std::string(kReportPlatform), std::string(kReportOsFamily), std::string(kReportArch),
                              {}, {}, {}, {}};
  struct utsname names {};
  if (::uname(&names) == 0) {
    info.os_name = names.sysname;
    info.kernel_version = names.release;
  } else {
    info.os_name = "Linux";
  }
  const auto os_release = read_os_release();
  info.os_version = field(os_release, "VERSION_ID");
  // Product name, version and release name, e.g. "Debian GNU/Linux 12 (bookworm)".
  info.long_os_version = field(os_release, "PRETTY_NAME");
  return info;
}

}  // namespace olv::commands
